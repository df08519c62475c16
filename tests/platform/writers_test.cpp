// Telling a file still being written from a quiet one: whether anyone holds it open for writing,
// and its size and modification time, before and after a write.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "support/test_support.h"

namespace lumcrest::platform {
namespace {

#ifdef _WIN32
constexpr int kNoSuchFile = 2;  // ERROR_FILE_NOT_FOUND
#else
constexpr int kNoSuchFile = ENOENT;
#endif

Writers writersNow(const char* path) {
  Result<Writers> w = writersOf(path);
  EXPECT_FALSE(w.error) << w.error.text;
  return w.value;
}

TEST(WritersTest, OnlyAnOpenForWritingCountsAsAWriter) {
  testing::ScratchDir dir;
  testing::writeFile("app.log", "line 1\n");
  EXPECT_EQ(writersNow("app.log"), Writers::none);
  {
    // Readers, this one included, are no writers.
    Result<InputFile> reader = InputFile::open("app.log");
    ASSERT_FALSE(reader.error) << reader.error.text;
    std::ifstream other("app.log", std::ios::binary);
    ASSERT_TRUE(other.is_open());
    EXPECT_EQ(writersNow("app.log"), Writers::none);
  }
  {
    std::ofstream appender("app.log", std::ios::binary | std::ios::app);
    ASSERT_TRUE(appender.is_open());
    EXPECT_EQ(writersNow("app.log"), Writers::some);
    // Asking disturbs no writer: it goes on writing, and the file can still be read.
    appender << "line 2\n" << std::flush;
    EXPECT_TRUE(appender.good());
    EXPECT_EQ(testing::readFile("app.log"), "line 1\nline 2\n");
    EXPECT_EQ(writersNow("app.log"), Writers::some);
  }
  EXPECT_EQ(writersNow("app.log"), Writers::none);
  {
    Result<OutputFile> copy = OutputFile::create("copy.log", OutputFile::Mode::truncate, 0644);
    ASSERT_FALSE(copy.error) << copy.error.text;
    EXPECT_EQ(writersNow("copy.log"), Writers::some);
  }
  EXPECT_EQ(writersNow("copy.log"), Writers::none);

  Result<Writers> missing = writersOf("gone.log");
  EXPECT_EQ(missing.error.text, "open gone.log: " + systemReason(kNoSuchFile));
}

TEST(WritersTest, ASnapshotChangesWithEveryAppendAndKeepsOtherwise) {
  testing::ScratchDir dir;
  testing::writeFile("app.log", "line 1\n");
  Result<InputFile> in = InputFile::open("app.log");
  ASSERT_FALSE(in.error) << in.error.text;
  Result<FileSnapshot> atOpen = snapshotPath("app.log");
  ASSERT_FALSE(atOpen.error) << atOpen.error.text;
  EXPECT_EQ(in.value.snapshot(), atOpen.value);
  EXPECT_EQ(in.value.snapshot().size, 7u);

  // Reading leaves it as it was.
  char buf[16];
  ASSERT_FALSE(in.value.read(buf, sizeof buf).error);
  EXPECT_EQ(snapshotPath("app.log").value, atOpen.value);

  // An append changes the size, and after a clock tick, the time too.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ofstream("app.log", std::ios::binary | std::ios::app) << "line 2\n";
  Result<FileSnapshot> later = snapshotPath("app.log");
  ASSERT_FALSE(later.error) << later.error.text;
  EXPECT_EQ(later.value.size, 14u);
  EXPECT_GT(later.value.modified, atOpen.value.modified);
  EXPECT_EQ(in.value.snapshot(), atOpen.value);  // the open file's stays as it was at opening

  EXPECT_EQ(snapshotPath("gone.log").error.text, "stat gone.log: " + systemReason(kNoSuchFile));
}

}  // namespace
}  // namespace lumcrest::platform
