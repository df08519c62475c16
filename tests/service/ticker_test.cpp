// The service's two threads together: passes on this thread while another reads the status
// as the status printer does. Built with the thread sanitizer by `make test`, this is where a
// status text shared without its lock would show.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "console/status.h"
#include "service.h"
#include "support/test_support.h"

namespace lumcrest::service {
namespace {

using testing::writeFile;

TEST(TickerTest, PassesAndTheStatusReaderShareOnlyWholeTexts) {
  testing::ScratchDir dir;
  console::setStatus("");
  writeFile("rules.txt", "t | in/*.log | out | phone\n");
  std::set<std::string> possible = {"", std::string(kWaitingStatus)};
  for (int i = 0; i < 50; ++i) {
    const std::string name = std::to_string(i) + ".log";
    writeFile("in/" + name, std::string(1000 + i * 97, 'x') + "\n13812345678\n");
    possible.insert("Processing [t]: " + name);
    possible.insert("Success [t]: " + name + " Done");
  }
  std::filesystem::create_directories("in/z.log");  // one error among them
  possible.insert("Processing [t]: z.log");
  const std::string failed =
      "Error [t]: open " + testing::nativePath("in/z.log") + ": is a directory";
  possible.insert(failed);

  std::atomic<bool> done{false};
  std::set<std::string> seen;
  std::thread printer([&] {
    while (!done) seen.insert(console::formatStatusLine(console::currentStatus()));
  });
  for (int pass = 0; pass < 3; ++pass) runPass();
  done = true;
  printer.join();

  std::set<std::string> lines;
  for (const std::string& text : possible) lines.insert(console::formatStatusLine(text));
  for (const std::string& line : seen) EXPECT_TRUE(lines.count(line)) << "torn status: " << line;
  EXPECT_EQ(console::currentStatus(), failed);
}

}  // namespace
}  // namespace lumcrest::service
