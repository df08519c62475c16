/*
 * Keeps the latest status text under a mutex and redraws it in place on one console line at each
 * tick.
 */
#include "console/status.h"

#include "platform/platform.h"
#include "platform/utf8.h"

namespace lumcrest::console {

std::mutex lastStatusLock;
std::string lastStatus;

void setStatus(std::string_view text) {
  std::lock_guard<std::mutex> lock(lastStatusLock);
  lastStatus.assign(text);
}

std::string currentStatus() {
  std::lock_guard<std::mutex> lock(lastStatusLock);
  return lastStatus;
}

namespace {

// Length of the UTF-8 sequence at the front of `s` when it is valid, otherwise 1.
size_t charLen(std::string_view s) {
  char32_t cp = 0;
  const int len = utf8::decode(reinterpret_cast<const unsigned char*>(s.data()), s.size(), cp);
  // Never 0, or the counting loop in formatStatusLine() would not advance.
  return len == 0 ? 1 : static_cast<size_t>(len);
}

}  // namespace

std::string formatStatusLine(std::string_view text) {
  int count = 0;
  for (std::string_view rest = text; !rest.empty(); ++count) rest.remove_prefix(charLen(rest));
  std::string line = "\r[Status] ";
  line += text;
  // The blanks cover what a longer earlier text left on the line: 10 code points get 50 blanks.
  if (count < kStatusWidth) line.append(static_cast<size_t>(kStatusWidth - count), ' ');
  return line;
}

// Works on a copy, so the lock is already released during the console write and setStatus() need
// not wait for it.
void printStatus() { platform::writeStdout(formatStatusLine(currentStatus())); }

void statusTicker() {
  while (true) {
    printStatus();
    platform::sleepMillis(kStatusPeriodMillis);
  }
}

}  // namespace lumcrest::console
