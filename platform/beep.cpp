// The beep service: a square wave on ALSA's default device, or a silent wait of the same length.
#include "platform/platform.h"

#include <chrono>
#include <thread>
#include <type_traits>
#include <vector>

#ifdef TALVO_HAVE_ALSA
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#endif

namespace talvo::platform {

namespace {

std::function<void(std::uint32_t, std::uint32_t)>& beepSink()
{
    static auto* sink = new std::function<void(std::uint32_t, std::uint32_t)>;
    return *sink;
}

#ifdef TALVO_HAVE_ALSA
void quietAlsa(const char*, int, const char*, int, const char*, ...)
{
}

// The ALSA library is opened at the first beep, not at program start: loading it with the program
// costs every start-up one to two milliseconds, and most runs never beep.
struct Alsa {
    decltype(&snd_lib_error_set_handler) setErrorHandler = nullptr;
    decltype(&snd_pcm_open) open = nullptr;
    decltype(&snd_pcm_nonblock) nonblock = nullptr;
    decltype(&snd_pcm_set_params) setParams = nullptr;
    decltype(&snd_pcm_writei) writei = nullptr;
    decltype(&snd_pcm_recover) recover = nullptr;
    decltype(&snd_pcm_drain) drain = nullptr;
    decltype(&snd_pcm_close) close = nullptr;
};

// The library's functions, or nullptr when it is not installed (then every beep is a silent wait).
// The library stays loaded for the rest of the run.
const Alsa* alsa()
{
    static const Alsa* const loaded = []() -> const Alsa* {
        void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return nullptr;
        static Alsa functions;
        auto resolve = [library](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
            return function != nullptr;
        };
        if (!resolve(functions.setErrorHandler, "snd_lib_error_set_handler") || !resolve(functions.open, "snd_pcm_open")
            || !resolve(functions.nonblock, "snd_pcm_nonblock") || !resolve(functions.setParams, "snd_pcm_set_params")
            || !resolve(functions.writei, "snd_pcm_writei") || !resolve(functions.recover, "snd_pcm_recover")
            || !resolve(functions.drain, "snd_pcm_drain") || !resolve(functions.close, "snd_pcm_close"))
            return nullptr;
        return &functions;
    }();
    return loaded;
}

// Plays the tone; false when no device opens (nothing has been played then).
bool playOnAlsa(std::uint32_t frequency, std::uint32_t durationMs)
{
    constexpr unsigned Rate = 44100;
    const Alsa* const snd = alsa();
    if (snd == nullptr)
        return false;
    snd->setErrorHandler(quietAlsa);  // a machine without sound is no error worth printing
    snd_pcm_t* pcm = nullptr;
    // Opened without blocking, so a device busy elsewhere fails at once instead of hanging.
    if (snd->open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return false;
    if (snd->nonblock(pcm, 0) < 0
        || snd->setParams(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, Rate, 1, 50000) < 0) {
        snd->close(pcm);
        return false;
    }
    auto frames = static_cast<std::size_t>(static_cast<std::uint64_t>(Rate) * durationMs / 1000);
    std::vector<std::int16_t> samples(frames, 0);
    if (frequency > 0 && frequency < Rate / 2) {
        for (std::size_t i = 0; i < frames; ++i) {
            // Position inside the period, in units of half a period: first half high, second low.
            std::uint64_t phase = (static_cast<std::uint64_t>(i) * frequency * 2 / Rate) % 2;
            samples[i] = phase == 0 ? 6000 : -6000;
        }
    }
    std::size_t done = 0;
    while (done < frames) {
        snd_pcm_sframes_t n = snd->writei(pcm, samples.data() + done, frames - done);
        if (n < 0)
            n = snd->recover(pcm, static_cast<int>(n), 1);
        if (n < 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    snd->drain(pcm);
    snd->close(pcm);
    return true;
}
#endif

}  // namespace

void beep(std::uint32_t frequency, std::uint32_t durationMs)
{
    if (beepSink())
        return beepSink()(frequency, durationMs);
#ifdef TALVO_HAVE_ALSA
    if (playOnAlsa(frequency, durationMs))
        return;
#endif
    std::this_thread::sleep_for(std::chrono::milliseconds(durationMs));
}

void setBeepSink(std::function<void(std::uint32_t, std::uint32_t)> sink)
{
    beepSink() = std::move(sink);
}

}  // namespace talvo::platform
