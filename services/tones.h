// Timed waiting and signal tones (unit rout).
#pragma once

#include <cstdint>

namespace talvo {

// Returns once at least ms milliseconds have passed, processing window messages at least once.
void WaitMilliseconds(std::int32_t ms);
void PortWrite(std::uint16_t port, std::uint16_t value);
std::uint8_t PortRead(std::uint16_t port);
void SpeakerOn(std::uint16_t frequency);
void SpeakerOff();
void PlayTone(std::int32_t frequency, std::int32_t durationMs);
void PlayToneIfEnabled(std::int32_t frequency, std::int32_t durationMs, std::uint8_t force);
void PlaySignal(bool shortSignal);

}  // namespace talvo
