// The beep service: a square wave on ALSA's default device, or a silent wait of the same length.
#include "platform/platform.h"

#include <chrono>
#include <thread>
#include <vector>

#ifdef TALVO_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace talvo::platform {

namespace {

std::function<void(std::uint32_t, std::uint32_t)>& beepSink()
{
    static auto* sink = new std::function<void(std::uint32_t, std::uint32_t)>;
    return *sink;
}

#ifdef TALVO_HAVE_ALSA
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Plays the tone; false when no device opens (nothing has been played then).
bool playOnAlsa(std::uint32_t frequency, std::uint32_t durationMs)
{
    constexpr unsigned Rate = 44100;
    snd_lib_error_set_handler(quietAlsa);  // a machine without sound is no error worth printing
    snd_pcm_t* pcm = nullptr;
    // Opened without blocking, so a device busy elsewhere fails at once instead of hanging.
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
    if (snd_pcm_nonblock(pcm, 0) < 0 ||
        snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, Rate, 1, 50000) < 0) {
        snd_pcm_close(pcm);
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
        snd_pcm_sframes_t n = snd_pcm_writei(pcm, samples.data() + done, frames - done);
        if (n < 0) n = snd_pcm_recover(pcm, static_cast<int>(n), 1);
        if (n < 0) break;
        done += static_cast<std::size_t>(n);
    }
    snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
    return true;
}
#endif

}  // namespace

void beep(std::uint32_t frequency, std::uint32_t durationMs)
{
    if (beepSink()) return beepSink()(frequency, durationMs);
#ifdef TALVO_HAVE_ALSA
    if (playOnAlsa(frequency, durationMs)) return;
#endif
    std::this_thread::sleep_for(std::chrono::milliseconds(durationMs));
}

void setBeepSink(std::function<void(std::uint32_t, std::uint32_t)> sink) { beepSink() = std::move(sink); }

}  // namespace talvo::platform
