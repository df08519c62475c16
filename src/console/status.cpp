#include "console/status.h"

#include "platform/platform.h"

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
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned c = p[0];
  auto cont = [&](size_t i) { return i < s.size() && (p[i] & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 1;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 1;
    if (c == 0xE0 && p[1] < 0xA0) return 1;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 1;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 1;
    if (c == 0xF0 && p[1] < 0x90) return 1;   // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 1;  // past U+10FFFF
    return 4;
  }
  return 1;
}

}  // namespace

std::string formatStatusLine(std::string_view text) {
  int count = 0;
  for (std::string_view rest = text; !rest.empty(); ++count) rest.remove_prefix(charLen(rest));
  std::string line = "\r[Status] ";
  line += text;
  if (count < kStatusWidth) line.append(static_cast<size_t>(kStatusWidth - count), ' ');
  return line;
}

void printStatus() { platform::writeStdout(formatStatusLine(currentStatus())); }

void statusTicker() {
  while (true) {
    printStatus();
    platform::sleepMillis(kStatusPeriodMillis);
  }
}

}  // namespace lumcrest::console
