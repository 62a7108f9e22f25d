/*
 * Plays signal tones in one of two ways: on the NT family through the system's beep, elsewhere by
 * programming the timer and speaker ports directly. On the port path a tone lasts until
 * SpeakerOff(), and the wait between keeps processing window messages.
 */
#include "services/tones.h"

#include "global/global.h"
#include "platform/platform.h"

#include <QCoreApplication>

namespace talvo {

namespace {

constexpr std::uint32_t TimerClock = 1193181;
constexpr std::uint16_t SpeakerPort = 0x61;
constexpr std::uint16_t TimerModePort = 0x43;
constexpr std::uint16_t TimerDataPort = 0x42;
constexpr std::uint8_t SquareWaveMode = 0xB6;
constexpr int NtFamily = 2;

void processPendingMessages()
{
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace

void WaitMilliseconds(std::int32_t ms)
{
    const std::uint32_t start = platform::tickCount();
    for (;;) {
        processPendingMessages();
        const std::uint32_t elapsed = platform::tickCount() - start;  // unsigned: a wrap is harmless
        if (ms <= 0 || elapsed >= static_cast<std::uint32_t>(ms))
            return;
    }
}

void PortWrite(std::uint16_t port, std::uint16_t value)
{
    platform::portOut(port, static_cast<std::uint8_t>(value & 0xFF));
}

std::uint8_t PortRead(std::uint16_t port)
{
    return platform::portIn(port);
}

void SpeakerOn(std::uint16_t frequency)
{
    // At 18 the divisor would be 66287, too large for the two bytes sent below; 19 gives 62799,
    // which fits.
    if (frequency <= 18)
        return;
    const std::uint32_t divisor = TimerClock / frequency;
    const std::uint8_t status = PortRead(SpeakerPort);
    if ((status & 3) == 0) {
        PortWrite(SpeakerPort, status | 3);
        PortWrite(TimerModePort, SquareWaveMode);
    }
    // Low byte first, then high: 300 gives divisor 3977 (0x0F89), sent as 0x89 and 0x0F.
    PortWrite(TimerDataPort, divisor & 0xFF);
    PortWrite(TimerDataPort, divisor >> 8);
}

void SpeakerOff()
{
    if (platform::platformId() == NtFamily)
        return;
    const std::uint8_t status = PortRead(SpeakerPort);
    PortWrite(SpeakerPort, status & 0xFC);
}

void PlayTone(std::int32_t frequency, std::int32_t durationMs)
{
    if (platform::platformId() == NtFamily) {
        platform::beep(static_cast<std::uint32_t>(frequency), static_cast<std::uint32_t>(durationMs));
        return;
    }
    // A tone started here still sounds on return; the caller has to end it with SpeakerOff().
    SpeakerOn(static_cast<std::uint16_t>(frequency & 0xFFFF));
    WaitMilliseconds(durationMs);
}

void PlayToneIfEnabled(std::int32_t frequency, std::int32_t durationMs, std::uint8_t force)
{
    if (force != 0 || MasterRecord[MasterField::SignalTones] != 0)
        PlayTone(frequency, durationMs);
}

void PlaySignal(bool shortSignal)
{
    if (shortSignal) {
        PlayToneIfEnabled(300, 100, 0);
    } else {
        // Five rising steps from 100 to 500, 300 ms each, about 1.5 seconds together.
        for (int i = 1; i <= 5; ++i)
            PlayToneIfEnabled(i * 100, 300, 0);
    }
    // One call is enough for the whole signal, since each step just loads a new divisor over the
    // last.
    SpeakerOff();
}

}  // namespace talvo
