// Length-prefixed texts of a fixed maximum, in the Windows ANSI code page (CP1252).
//
// Every text of the program (paths, names, messages) is one of these. Assigning a longer
// text cuts it silently to the maximum, as the program's texts always did. Texts built on
// the way (concatenations) are plain std::string holding CP1252 bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace talvo {

template <std::size_t N> class PString {
    static_assert(N >= 1 && N <= 255, "a length-prefixed text holds 1 to 255 characters");

public:
    static constexpr std::size_t capacity = N;

    PString() = default;
    PString(std::string_view cp1252) { assign(cp1252); }  // NOLINT: implicit on purpose
    PString(const char* cp1252) { assign(std::string_view(cp1252)); }  // NOLINT
    template <std::size_t M> PString(const PString<M>& other) { assign(other.view()); }  // NOLINT

    PString& operator=(std::string_view cp1252)
    {
        assign(cp1252);
        return *this;
    }
    PString& operator=(const char* cp1252)
    {
        assign(std::string_view(cp1252));
        return *this;
    }
    template <std::size_t M> PString& operator=(const PString<M>& other)
    {
        assign(other.view());
        return *this;
    }

    void assign(std::string_view cp1252)
    {
        m_length = static_cast<std::uint8_t>(std::min(cp1252.size(), N));
        std::copy_n(cp1252.data(), m_length, m_chars.begin());
    }
    void clear() { m_length = 0; }

    std::size_t length() const { return m_length; }
    bool empty() const { return m_length == 0; }
    std::string_view view() const { return {m_chars.data(), m_length}; }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const { return view(); }  // NOLINT

    // 0-based access to the characters in use.
    char operator[](std::size_t i) const { return m_chars[i]; }
    char& operator[](std::size_t i) { return m_chars[i]; }

    friend bool operator==(const PString& a, std::string_view b) { return a.view() == b; }
    template <std::size_t M> friend bool operator==(const PString& a, const PString<M>& b)
    {
        return a.view() == b.view();
    }

private:
    std::uint8_t m_length = 0;
    std::array<char, N> m_chars{};
};

template <std::size_t N> std::string operator+(const PString<N>& a, std::string_view b)
{
    return a.str().append(b);
}
template <std::size_t N> std::string operator+(std::string_view a, const PString<N>& b)
{
    return std::string(a).append(b.view());
}
template <std::size_t N, std::size_t M> std::string operator+(const PString<N>& a, const PString<M>& b)
{
    return a.str().append(b.view());
}

// Cuts a text to its first n characters (the program's "first n characters used").
inline std::string firstChars(std::string_view s, std::size_t n)
{
    return std::string(s.substr(0, n));
}

}  // namespace talvo
