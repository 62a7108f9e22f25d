// Writes a minimal one-page PDF handbook from a UTF-8 text file:
//   makepdf SOURCE.txt OUTPUT.pdf
// The first line of SOURCE is the title, the further lines the body (a blank line separates
// paragraphs; long lines are wrapped). Text is set in Helvetica with WinAnsiEncoding, so every
// character must exist in CP1252. No dates or IDs go into the file: the same source gives the
// same bytes.

#include "platform/cp1252.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int PageWidth = 595;  // A4 in points
constexpr int PageHeight = 842;
constexpr int Margin = 56;
constexpr int TitleSize = 18;
constexpr int BodySize = 11;
constexpr int Leading = 15;
constexpr std::size_t WrapColumn = 88;
// Whole lines only: (842 - 112 - 36) / 15 = 694 / 15 gives 46. The first body baseline is at y =
// 732, so the 46th is at 732 - 45 * 15 = 57, just above the bottom margin of 56.
constexpr std::size_t MaxBodyLines = (PageHeight - 2 * Margin - 2 * TitleSize) / Leading;

// A PDF literal string; bytes outside printable ASCII as octal escapes, so the file stays ASCII.
std::string pdfString(const std::string& cp1252)
{
    std::string out = "(";
    for (const char c : cp1252) {
        // Compared as unsigned, because where char is signed the bytes from 0x80 up would be
        // negative and count as control characters.
        const auto b = static_cast<unsigned char>(c);
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b >= 0x7F) {
            // Three octal digits in every case, so a digit that follows in the text is not read as
            // part of the escape: 0xFC becomes \374. The fifth byte holds the terminating zero.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\%03o", b);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + ")";
}

// Fills each line greedily with whole words. Runs of white space shrink to one space, a word
// longer than WrapColumn stays whole on a line of its own, and a paragraph without words gives no
// line at all.
std::vector<std::string> wrap(const std::string& paragraph)
{
    std::vector<std::string> lines;
    std::istringstream words(paragraph);
    std::string word, line;
    while (words >> word) {
        if (!line.empty() && line.size() + 1 + word.size() > WrapColumn) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: makepdf SOURCE.txt OUTPUT.pdf\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << argv[1] << ": cannot open\n";
        return 1;
    }
    std::string utf8((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool ok = true;
    // Converted before wrapping, so that one byte is one character and WrapColumn counts
    // characters.
    const std::string text = talvo::toCp1252(utf8, &ok);
    if (!ok) {
        std::cerr << argv[1] << ": holds characters that WinAnsiEncoding (CP1252) cannot show\n";
        return 1;
    }

    std::istringstream source(text);
    std::string title, raw;
    std::getline(source, title);
    std::vector<std::string> body;
    while (std::getline(source, raw)) {
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        // Kept as an empty entry, since wrap() would return nothing and the gap between paragraphs
        // would vanish.
        if (raw.find_first_not_of(' ') == std::string::npos) {
            body.emplace_back();
            continue;
        }
        for (std::string& line : wrap(raw))
            body.push_back(std::move(line));
    }
    if (body.size() > MaxBodyLines) {
        std::cerr << argv[1] << ": " << body.size() << " lines, at most " << MaxBodyLines << " fit one page\n";
        return 1;
    }

    std::string content = "BT\n/F2 " + std::to_string(TitleSize) + " Tf\n" + std::to_string(Margin) + " "
        + std::to_string(PageHeight - Margin - TitleSize) + " Td\n" + pdfString(title) + " Tj\n";
    // Td moves relative to the start of the current line, so 36 points down from the title at 768
    // gives 732. TL sets the step that each T* below takes.
    content += "/F1 " + std::to_string(BodySize) + " Tf\n" + std::to_string(Leading) + " TL\n0 "
        + std::to_string(-2 * TitleSize) + " Td\n";
    for (const std::string& line : body)
        content += (line.empty() ? std::string() : pdfString(line) + " Tj ") + "T*\n";
    content += "ET\n";

    // The position fixes the object number (index + 1), and the references such as "4 0 R" are
    // written out by hand, so inserting or reordering entries means renumbering them.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(PageWidth) + " " + std::to_string(PageHeight)
            + "] /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended: the cross-reference table needs the byte position
        // where "N 0 obj" begins.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        // A cross-reference entry must be exactly 20 bytes, hence the space before the line feed:
        // 10 + 1 + 5 + 1 + 1 + 2, plus the terminating zero.
        char entry[21];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + std::to_string(xref) + "\n%%EOF\n";

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << pdf;
    // Closed before the test, so that an error while flushing the last bytes is noticed too.
    out.close();
    if (!out) {
        std::cerr << argv[2] << ": cannot write\n";
        return 1;
    }
    return 0;
}
