// The status line: the one running report. The polling loop sets `lastStatus`; the status
// printer rewrites one console line with it twice a second. The two threads share nothing
// else, and every read and write of the text holds `lastStatusLock`, so the printer always sees
// one whole text.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace lumcrest::console {

inline constexpr int kStatusWidth = 60;  // code points the text is padded to
inline constexpr int kStatusPeriodMillis = 500;

extern std::mutex lastStatusLock;
extern std::string lastStatus;  // empty at start; guarded by lastStatusLock

// Replaces the status text.
void setStatus(std::string_view text);

// A copy of the status text.
std::string currentStatus();

// The bytes written for one status text: "\r[Status] " and the text padded on the right with
// blanks to 60 code points (a longer text is written whole). Code points are counted as
// UTF-8 is decoded; a byte that does not begin a valid sequence counts as one.
std::string formatStatusLine(std::string_view text);

// Writes the current status line once.
void printStatus();

// The status printer: writes the status line at once and then every 500 ms, for ever.
[[noreturn]] void statusTicker();

}  // namespace lumcrest::console
