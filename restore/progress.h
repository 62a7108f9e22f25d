// The percentage the restore window shows while the records of a set are written.
#pragma once

#include <algorithm>
#include <cstdint>

namespace talvo {

// Records written so far, divided by the set's records per percent (at least 1), rounded down:
// the bar reaches 1 % only when the first percent of the records is in, and 100 % no earlier than
// the last record (the final step after success shows 100 on its own). Never above 100.
constexpr std::int32_t restorePercent(std::int32_t count, std::int32_t recordsPerPercent)
{
    return std::min(count / std::max(recordsPerPercent, std::int32_t{1}), std::int32_t{100});
}

}  // namespace talvo
