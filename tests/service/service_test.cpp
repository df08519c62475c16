#include "service.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "console/status.h"
#include "masking/line_reader.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "tasks/tasks.h"

namespace lumcrest::service {
namespace {

namespace fs = std::filesystem;
using testing::listNames;
using testing::readFile;
using testing::writeFile;

std::string today() { return tasks::resolveMacros("{yyyymmdd}"); }

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { console::setStatus(""); }
  testing::ScratchDir dir_;
};

TEST_F(ServiceTest, BannerIsExact) {
  EXPECT_EQ(bannerText(), "lumcrest v1.1.0 | 高性能日志脱敏 | https://lumcrest.example.com\n" +
                              std::string(50, '-') + "\n");
}

TEST_F(ServiceTest, NoTaskFileOrNoTaskLinesReportsNoTasks) {
  runPass();
  EXPECT_EQ(console::currentStatus(), "rules.txt 中没有任务");
  writeFile("rules.txt", "# only a comment\nnot | a task\n");
  console::setStatus("");
  runPass();
  EXPECT_EQ(console::currentStatus(), "rules.txt 中没有任务");
}

TEST_F(ServiceTest, MissingDatedFolderWaitsThenProcessesOnceItAppears) {
  writeFile("rules.txt", "app | logs/{yyyymmdd}/*.log | out | \n");
  runPass();
  EXPECT_EQ(console::currentStatus(), "Scanning logs... Waiting for new files.");

  writeFile("logs/" + today() + "/b.log", "b\n");
  writeFile("logs/" + today() + "/a.log", "a\n");
  runPass();
  EXPECT_EQ(console::currentStatus(), "Success [app]: b.log Done");  // byte order: a, then b
  EXPECT_EQ(readFile("out/a.log.masked"), "a\n");
  EXPECT_EQ(readFile("out/b.log.masked"), "b\n");

  runPass();  // both are marked done now
  EXPECT_EQ(console::currentStatus(), "Scanning logs... Waiting for new files.");
}

TEST_F(ServiceTest, SkipsPathsHoldingTheDoneMarkerCaseSensitively) {
  writeFile("rules.txt", "t | in/*/*.log* | out | \n");
  writeFile("in/d/a.log.101010.maskok", "done before\n");
  writeFile("in/x.maskok.d/b.log", "folder holds the marker\n");
  writeFile("in/d/c.log.101010.MASKOK", "upper case is no marker\n");
  runPass();
  EXPECT_EQ(listNames("out"), "c.log.101010.MASKOK.masked");
  EXPECT_EQ(readFile("in/d/a.log.101010.maskok"), "done before\n");
  EXPECT_EQ(listNames("in/x.maskok.d"), "b.log");
}

TEST_F(ServiceTest, AFailingFileDoesNotStopThePass) {
  writeFile("rules.txt", "t | in/*.log | out | \n");
  fs::create_directories("in/a.log");  // a directory that the pattern names
  writeFile("in/b.log", "b\n");
  runPass();
  EXPECT_EQ(console::currentStatus(), "Success [t]: b.log Done");
  EXPECT_EQ(readFile("out/b.log.masked"), "b\n");

  writeFile("in/c.log", "c\n");
  fs::create_directories("in/z.log");
  runPass();
  EXPECT_EQ(console::currentStatus(),
            "Error [t]: open " + testing::nativePath("in/z.log") + ": is a directory");
  EXPECT_EQ(readFile("out/c.log.masked"), "c\n");
}

TEST_F(ServiceTest, LastTaskDecidesTheStatusThatStays) {
  writeFile("rules.txt", "first | in/*.log | out | \nsecond | none/*.log | out | \n");
  writeFile("in/a.log", "a\n");
  runPass();
  EXPECT_EQ(readFile("out/a.log.masked"), "a\n");
  EXPECT_EQ(console::currentStatus(), "Scanning logs... Waiting for new files.");
}

TEST_F(ServiceTest, TaskNamesAreShownAsText) {
  writeFile("rules.txt", "%s %n 任务 | in/*.log | out | \n");
  writeFile("in/%d.log", "x\n");
  runPass();
  EXPECT_EQ(console::currentStatus(), "Success [%s %n 任务]: %d.log Done");
}

TEST_F(ServiceTest, CopiesInAFolderThePatternReachesComeBackAsInputs) {
  writeFile("rules.txt", "t | data/* | data | \n");
  writeFile("data/a", "x\n");
  runPass();
  EXPECT_EQ(readFile("data/a.masked"), "x\n");
  runPass();
  EXPECT_EQ(readFile("data/a.masked.masked"), "x\n");
}

// A file refused for a line over the bound is not opened again while its size and modification
// time stay as they were; a change of either, or a pass that did not list it, brings it back.
// A failure armed for the pass's second open (the first is the task file's) shows whether the
// pass opened the file.
TEST_F(ServiceTest, AFileWithAnOverLongLineIsReadAgainOnlyOnceItChanged) {
  writeFile("rules.txt", "t | in/*.log | out | phone\n");
  const std::string overLong = std::string(masking::kMaxLineBytes + 1, 'x') + "\n";
  writeFile("in/big.log", "13812345678\n" + overLong);
  const std::string refused =
      "Error [t]: read " + testing::nativePath("in/big.log") + ": line longer than 16777216 bytes";
  const auto passOpeningNothing = [] {
    platform::injectFault(platform::Op::open, 2, EACCES);
    runPass();
    const bool opened = platform::takeFault(platform::Op::open) == 0;
    platform::clearFaults();
    return !opened;
  };
  runPass();
  EXPECT_EQ(console::currentStatus(), refused);
  EXPECT_TRUE(passOpeningNothing());
  EXPECT_EQ(console::currentStatus(), refused + " (skipped until the file changes)");
  EXPECT_TRUE(passOpeningNothing());
  EXPECT_EQ(console::currentStatus(), refused + " (skipped until the file changes)");

  // A later modification time, the same size: read again, refused again.
  fs::last_write_time("in/big.log", fs::last_write_time("in/big.log") + std::chrono::seconds(5));
  EXPECT_FALSE(passOpeningNothing());
  runPass();
  EXPECT_EQ(console::currentStatus(), refused);

  // Moved away for a pass and back with its stamp: forgotten, so read again.
  fs::rename("in/big.log", "big.keep");
  runPass();
  EXPECT_EQ(console::currentStatus(), "Scanning logs... Waiting for new files.");
  fs::rename("big.keep", "in/big.log");
  EXPECT_FALSE(passOpeningNothing());

  // Another size: the line over the bound is gone, and the file is masked.
  runPass();
  EXPECT_TRUE(passOpeningNothing());
  writeFile("in/big.log", "13812345678\n");
  runPass();
  EXPECT_EQ(console::currentStatus(), "Success [t]: big.log Done");
  EXPECT_EQ(readFile("out/big.log.masked"), "138****5678\n");
}

}  // namespace
}  // namespace lumcrest::service
