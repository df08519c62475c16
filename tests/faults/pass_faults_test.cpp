// Faults met by a running service, provoked for real where the machine allows it (a full or
// read-only file system mounted for the test, FIFOs, symbolic links, edits of the task file)
// and injected at the platform layer where it does not. Each test runs passes as the service
// does and checks the status text and the files afterwards: an input either ends masked and
// marked, or keeps its name with no copy and no temporary file left, and a later pass masks it
// once the fault is gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <optional>
#include <regex>
#include <thread>

#include "console/status.h"
#include "masking/line_reader.h"
#include "platform/platform.h"
#include "service.h"
#include "support/test_support.h"
#include "tasks/tasks.h"

namespace lumcrest {
namespace {

namespace fs = std::filesystem;
using testing::listNames;
using testing::readFile;
using testing::writeFile;

// A tmpfs mounted over `at` for the life of the object, when the machine lets the test mount.
class TmpfsMount {
 public:
  TmpfsMount(const fs::path& at, const std::string& options, unsigned long flags = 0) {
    fs::create_directories(at);
    at_ = fs::absolute(at);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", flags, options.c_str()) == 0;
    if (!mounted_) {
      std::cout << "[   NOTE   ] cannot mount tmpfs here (" << std::strerror(errno)
                << "): the fault is injected instead\n";
    }
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// Lines that no rule changes, so the copy must equal the input.
std::string plainLines(size_t bytes) {
  std::string s;
  for (size_t i = 0; s.size() < bytes; ++i) {
    s += "plain log line number " + std::string(1 + i % 40, 'a' + i % 26) + "\n";
  }
  return s;
}

// The one done-marker name of `name` in `dir`, or "".
std::string markedName(const fs::path& dir, const std::string& name) {
  const std::string names = listNames(dir);
  std::smatch m;
  const std::regex marker("(^| )(" + std::regex_replace(name, std::regex(R"([.])"), R"(\.)") +
                          R"(\.\d{6}\.maskok)( |$))");
  return std::regex_search(names, m, marker) ? m[2].str() : "";
}

class PassFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    console::setStatus("");
  }
  void TearDown() override { platform::clearFaults(); }
  static std::string status() { return console::currentStatus(); }
  testing::ScratchDir dir_;
};

TEST_F(PassFaultTest, DiskFullLeavesNoCopyAndALaterPassMasksTheInputOnceSpaceIsBack) {
  writeFile("rules.txt", "t | in/*.log | out | phone,email,secret\n");
  const std::string content = plainLines(1 << 20);
  writeFile("in/a.log", content);
  TmpfsMount disk("out", "size=2m");
  if (disk.mounted()) {
    writeFile("out/filler", std::string(1800 << 10, 'f'));  // leaves about 200 KB free
  } else {
    platform::injectFault(platform::Op::write, 1, platform::diskFullCode());
  }

  service::runPass();
  EXPECT_EQ(status(), "Error [t]: write out/a.log.masked: No space left on device");
  EXPECT_EQ(listNames("in"), "a.log");
  EXPECT_EQ(readFile("in/a.log"), content);
  EXPECT_EQ(listNames("out"), disk.mounted() ? "filler" : "");  // no copy, no temporary file

  if (disk.mounted()) fs::remove("out/filler");
  service::runPass();
  EXPECT_EQ(status(), "Success [t]: a.log Done");
  EXPECT_EQ(readFile("out/a.log.masked"), content);
  EXPECT_NE(markedName("in", "a.log"), "") << listNames("in");
}

TEST_F(PassFaultTest, ReadOnlyOutputIsReportedAndTheInputMaskedOnceWritable) {
  struct Case {
    const char* label;
    std::string output;
    std::string wantError;
  };
  // A folder that cannot be created shows as the copy that cannot be created in it, under the
  // temporary name it is written under.
  const Case cases[] = {
      {"output folder read-only", "ro", "open ro/.a.log.mask~: Read-only file system"},
      {"output folder cannot be created", "ro/sub/{yyyy}",
       "open ro/sub/" + tasks::resolveMacros("{yyyy}") +
           "/.a.log.mask~: No such file or directory"},
  };
  for (const Case& c : cases) {
    testing::ScratchDir local;
    console::setStatus("");
    writeFile("rules.txt", "t | in/*.log | " + c.output + " | phone\n");
    writeFile("in/a.log", "a\n");
    std::optional<TmpfsMount> readOnly;
    readOnly.emplace("ro", "size=1m", MS_RDONLY);
    if (!readOnly->mounted()) {
      // Open number 1 is the task file, number 2 the input, number 3 the copy.
      platform::injectFault(platform::Op::mkdir, 1, EROFS);
      platform::injectFault(platform::Op::open, 3, c.output == "ro" ? EROFS : ENOENT);
    }
    service::runPass();
    EXPECT_EQ(status(), "Error [t]: " + c.wantError) << c.label;
    EXPECT_EQ(listNames("in"), "a.log") << c.label;
    EXPECT_EQ(listNames("ro"), "") << c.label;

    readOnly.reset();
    platform::clearFaults();
    service::runPass();
    EXPECT_EQ(status(), "Success [t]: a.log Done") << c.label;
    EXPECT_EQ(readFile(tasks::resolveMacros(c.output) + "/a.log.masked"), "a\n") << c.label;
    EXPECT_NE(markedName("in", "a.log"), "") << c.label;
  }
}

TEST_F(PassFaultTest, OutputFolderBlockedByAFileIsReportedUntilTheFileGoes) {
  writeFile("rules.txt", "t | in/*.log | out/masked | \n");
  writeFile("in/a.log", "a\n");
  writeFile("out", "a file where the output folder's parent should be");
  service::runPass();
  EXPECT_EQ(status(), "Error [t]: open out/masked/.a.log.mask~: Not a directory");
  EXPECT_EQ(listNames("in"), "a.log");

  fs::remove("out");
  service::runPass();
  EXPECT_EQ(readFile("out/masked/a.log.masked"), "a\n");
  EXPECT_NE(markedName("in", "a.log"), "");
}

// Opens any FIFO named `path` for writing after a while, so that a reader stuck in open()
// is released; records whether it had to.
class FifoWatchdog {
 public:
  explicit FifoWatchdog(std::string path)
      : thread_([this, path] {
          for (int i = 0; i < 300 && !done_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          while (!done_) {
            int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
              released_ = true;
              ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  ~FifoWatchdog() { stop(); }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool released() const { return released_; }

 private:
  std::atomic<bool> done_{false}, released_{false};
  std::thread thread_;
};

// A matched path that is no readable file is reported, keeps its name and kind, leaves no
// copy, and does not stop the pass: the file before it is masked. The pass must not wait on
// anything either.
TEST_F(PassFaultTest, MatchedPathsThatCannotBeReadAreReportedWithoutStoppingThePass) {
  struct Case {
    const char* label;
    std::function<void()> make;  // creates in/z.log
    std::string wantError;
    bool retried;  // the fault passes, and the next pass masks in/z.log
  };
  const Case cases[] = {
      {"directory", [] { fs::create_directories("in/z.log/inner"); },
       "open in/z.log: is a directory", false},
      {"symbolic link to a directory",
       [] {
         fs::create_directories("elsewhere");
         fs::create_directory_symlink("../elsewhere", "in/z.log");
       },
       "open in/z.log: is a directory", false},
      {"FIFO", [] { ASSERT_EQ(::mkfifo("in/z.log", 0644), 0); },
       "open in/z.log: not a regular file", false},
      {"dangling symbolic link", [] { fs::create_symlink("gone.log", "in/z.log"); },
       "open in/z.log: No such file or directory", false},
      {"symbolic link loop", [] { fs::create_symlink("z.log", "in/z.log"); },
       "open in/z.log: Too many levels of symbolic links", false},
      {"unreadable",
       [] {
         writeFile("in/z.log", "z\n");
         // Root reads everything: the denial is injected. Opens: the task file, b.log, its
         // copy, z.log.
         platform::injectFault(platform::Op::open, 4, EACCES);
       },
       "open in/z.log: Permission denied", true},
      {"vanished between the match and the open",
       [] {
         writeFile("in/z.log", "z\n");
         platform::injectFault(platform::Op::open, 4, ENOENT);
       },
       "open in/z.log: No such file or directory", true},
  };
  for (const Case& c : cases) {
    testing::ScratchDir local;
    console::setStatus("");
    writeFile("rules.txt", "t | in/*.log | out | phone,email\n");
    writeFile("in/b.log", "b\n");
    c.make();
    const auto kindBefore = fs::symlink_status("in/z.log").type();
    const auto pass = [&] {
      FifoWatchdog watchdog("in/z.log");
      service::runPass();
      watchdog.stop();
      EXPECT_FALSE(watchdog.released()) << c.label << ": the pass waited on the path";
    };
    pass();
    EXPECT_EQ(status(), "Error [t]: " + c.wantError) << c.label;
    EXPECT_EQ(readFile("out/b.log.masked"), "b\n") << c.label;
    EXPECT_EQ(listNames("out"), "b.log.masked") << c.label;
    EXPECT_EQ(fs::symlink_status("in/z.log").type(), kindBefore) << c.label;

    platform::clearFaults();
    pass();
    if (c.retried) {
      EXPECT_EQ(status(), "Success [t]: z.log Done") << c.label;
      EXPECT_EQ(readFile("out/z.log.masked"), "z\n") << c.label;
      EXPECT_NE(markedName("in", "z.log"), "") << c.label;
    } else {
      EXPECT_EQ(status(), "Error [t]: " + c.wantError) << c.label << " (second pass)";
    }
  }
}

// The task file edited between passes of a running service. Each edit comes with a new input;
// whether the edit still names the task decides whether the input is masked.
TEST_F(PassFaultTest, TaskFileEditsTakeEffectAtTheNextPass) {
  const std::string task = "t | in/*.log | out | phone,email\n";
  struct Edit {
    const char* label;
    std::optional<std::string> content;  // nullopt: the file is deleted
    std::string wantStatus;              // after the pass, with "%s" for the new input's name
  };
  const char garbageBytes[] = "\x00\xff\xfe|\x01\x02\n\x80\x81|\x00|\n\xc3\x28\xa0\xa1\n";
  const std::string garbage(garbageBytes, sizeof garbageBytes - 1);
  const std::string longLine(masking::kMaxLineBytes + 1, 'x');
  const Edit edits[] = {
      {"valid", task, "Success [t]: %s Done"},
      {"deleted", std::nullopt, "rules.txt 中没有任务"},
      {"emptied", "", "rules.txt 中没有任务"},
      {"garbled", garbage, "rules.txt 中没有任务"},
      {"garbled but for one line", garbage + task + garbage, "Success [t]: %s Done"},
      {"byte-order mark before the task", "\xEF\xBB\xBF" + task,
       "Success [\xEF\xBB\xBFt]: %s Done"},
      // The mark makes the first character something other than "#": a task, not a comment.
      {"byte-order mark before a comment", "\xEF\xBB\xBF# c | in/*.log | out | \n",
       "Success [\xEF\xBB\xBF# c]: %s Done"},
      {"carriage returns before the line feeds", "# tasks\r\nt | in/*.log | out | phone\r\n",
       "Success [t]: %s Done"},
      {"over-long line before the task", longLine + "\n" + task, "rules.txt 中没有任务"},
      {"over-long line after the task", task + longLine + "\nu | in/*.log | else | \n",
       "Success [t]: %s Done"},
  };
  for (size_t i = 0; i < std::size(edits); ++i) {
    const Edit& e = edits[i];
    const std::string name = "f" + std::to_string(i) + ".log";
    writeFile("in/" + name, name + "\n");
    if (e.content) {
      writeFile("rules.txt", *e.content);
    } else {
      fs::remove("rules.txt");
    }
    service::runPass();
    const std::string want = std::regex_replace(e.wantStatus, std::regex("%s"), name);
    EXPECT_EQ(status(), want) << e.label;
    const bool masked = want.starts_with("Success");
    EXPECT_EQ(readFile("out/" + name + ".masked"), masked ? name + "\n" : "<missing>") << e.label;
    EXPECT_EQ(markedName("in", name) != "", masked) << e.label;
  }
  EXPECT_FALSE(fs::exists("else"));  // the task behind the over-long line was never read

  // The inputs that waited while the file named no task were masked by the next pass with one.
  for (size_t i = 0; i < std::size(edits); ++i) {
    EXPECT_NE(markedName("in", "f" + std::to_string(i) + ".log"), "") << listNames("in");
  }
  EXPECT_EQ(listNames("out"),
            "f0.log.masked f1.log.masked f2.log.masked f3.log.masked f4.log.masked "
            "f5.log.masked f6.log.masked f7.log.masked f8.log.masked f9.log.masked");
}

}  // namespace
}  // namespace lumcrest
