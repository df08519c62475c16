/*
 * Checks that a status line is a carriage return, a prefix and the text padded with blanks to 60
 * code points, and that a status read while another thread replaces it is one whole text.
 */
#include "console/status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lumcrest::console {
namespace {

TEST(StatusTest, PadsTheTextTo60CodePoints) {
  struct Case {
    const char* label;
    std::string text;
    std::string want;
  };
  const std::string sixty(60, 'x');
  // The Chinese case has 10 ASCII characters and 5 Chinese ones, so 45 blanks follow; the cut-off
  // \xe4\xb8 counts as two, 4 with a and \xff, leaving 56.
  const Case cases[] = {
      {"empty status", "", "\r[Status] " + std::string(60, ' ')},
      {"short ASCII", "Scanning", "\r[Status] Scanning" + std::string(52, ' ')},
      {"exactly 60", sixty, "\r[Status] " + sixty},
      {"longer than 60 is written whole", sixty + "yz", "\r[Status] " + sixty + "yz"},
      {"Chinese counts code points, not bytes", "rules.txt 中没有任务",
       "\r[Status] rules.txt 中没有任务" + std::string(45, ' ')},
      {"an invalid byte counts as one", "a\xff\xe4\xb8",
       "\r[Status] a\xff\xe4\xb8" + std::string(56, ' ')},
      {"percent signs are text", "Error [%s%n]: %d",
       "\r[Status] Error [%s%n]: %d" + std::string(44, ' ')},
  };
  for (const Case& c : cases) EXPECT_EQ(formatStatusLine(c.text), c.want) << c.label;
}

TEST(StatusTest, ReaderAlwaysSeesOneWholeText) {
  const std::string a(1000, 'a'), b(3, 'b');
  // Set before the writer starts, or the first read could return an earlier text and count as
  // torn.
  setStatus(a);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) setStatus(i % 2 ? a : b);
    done = true;
  });
  int torn = 0;
  while (!done) {
    std::string s = currentStatus();
    if (s != a && s != b) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace lumcrest::console
