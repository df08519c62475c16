// End to end: the real binary in a scratch working directory, its standard output captured,
// stopped once the first pass has done its work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <thread>

#include "support/exec_service.h"
#include "support/test_support.h"

namespace lumcrest {
namespace {

namespace fs = std::filesystem;
using testing::listNames;
using testing::readFile;
using testing::writeFile;

const std::string kBanner = "lumcrest v1.1.0 | 高性能日志脱敏 | https://lumcrest.example.com\n" +
                            std::string(50, '-') + "\n";

// The status line for a valid UTF-8 text: padded to 60 code points.
std::string statusLine(const std::string& text) {
  size_t codePoints = 0;
  for (unsigned char c : text) codePoints += (c & 0xC0) != 0x80;
  return "\r[Status] " + text + std::string(codePoints < 60 ? 60 - codePoints : 0, ' ');
}

std::string today() {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char buf[16];
  strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}

// Runs the service in the working directory until `done` holds for its output (or 20 s pass),
// then stops it and returns what it wrote to standard output.
std::string runService(const std::function<bool(const std::string&)>& done) {
  const fs::path out = fs::temp_directory_path() / ("lumcrest-e2e-" + std::to_string(getpid()));
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    testing::execService("ignored-argument");
    _exit(127);
  }
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    text = readFile(out);
    if (done(text)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One more status period, so the line after the last change is written too.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  text = readFile(out);
  fs::remove(out);
  return text;
}

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

TEST(EndToEndTest, FirstStartWritesTheDefaultTaskFileAndWaits) {
  testing::ScratchDir dir;
  const std::string waiting = statusLine("Scanning logs... Waiting for new files.");
  std::string out = runService([&](const std::string& s) { return contains(s, waiting); });

  ASSERT_TRUE(out.starts_with(kBanner)) << out;
  EXPECT_EQ(readFile("rules.txt"),
            "# lumcrest 任务配置 | High-Performance Data Masking\n"
            "# 任务名 | 输入路径(支持*和宏) | 输出目录 | 脱敏规则(phone,email,ip,id,secret)\n"
            "日志脱敏 | C:\\logs\\{yyyymmdd}\\*.log | C:\\logs\\masked | phone,email,secret\n");
  // After the banner only status lines follow: each a carriage return, the prefix and the
  // padded text, no line feed anywhere.
  const std::string rest = out.substr(kBanner.size());
  EXPECT_EQ(rest.find('\n'), std::string::npos);
  const std::string empty = statusLine("");
  std::string left = rest;
  while (left.starts_with(empty)) left.erase(0, empty.size());
  while (left.starts_with(waiting)) left.erase(0, waiting.size());
  EXPECT_EQ(left, "") << "unexpected status bytes: " << left;
  EXPECT_TRUE(contains(rest, waiting));
}

TEST(EndToEndTest, FirstPassMasksTheNewFilesAndMarksThemDone) {
  testing::ScratchDir dir;
  writeFile("rules.txt", "应用 | logs/{yyyymmdd}/*.log | masked/{yyyymmdd} | phone,email\n");
  const std::string day = today();
  writeFile("logs/" + day + "/a.log", "line one\r\nline two");
  writeFile("logs/" + day + "/b 日志.log", "only line\n");
  writeFile("logs/" + day + "/notes.txt", "not matched\n");

  const std::string success = statusLine("Success [应用]: b 日志.log Done");
  std::string out = runService([&](const std::string& s) { return contains(s, success); });

  ASSERT_TRUE(out.starts_with(kBanner)) << out;
  EXPECT_TRUE(contains(out, success)) << out;
  EXPECT_EQ(readFile("masked/" + day + "/a.log.masked"), "line one\nline two\n");
  EXPECT_EQ(readFile("masked/" + day + "/b 日志.log.masked"), "only line\n");
  const std::string names = listNames("logs/" + day);
  EXPECT_TRUE(std::regex_match(
      names, std::regex(R"(a\.log\.\d{6}\.maskok b 日志\.log\.\d{6}\.maskok notes\.txt)")))
      << names;
  EXPECT_EQ(readFile("rules.txt"),
            "应用 | logs/{yyyymmdd}/*.log | masked/{yyyymmdd} | phone,email\n");
}

TEST(EndToEndTest, AnInputThatCannotBeMaskedShowsTheErrorAndKeepsItsName) {
  testing::ScratchDir dir;
  writeFile("rules.txt", "t | in/*.log | out | \n");
  writeFile("in/big.log", "ok\n" + std::string((16 << 20) + 1, 'x') + "\n");
  const std::string error = "Error [t]: read in/big.log: line longer than 16777216 bytes";
  std::string out = runService([&](const std::string& s) { return contains(s, error); });
  EXPECT_TRUE(contains(out, "\r[Status] " + error)) << out;
  EXPECT_EQ(listNames("in"), "big.log");
  EXPECT_EQ(listNames("out"), "");
}

// A program that keeps its log open and appends a line every 100 ms while the service runs:
// the log is marked done only once the program has closed it, and its copy holds every line.
TEST(EndToEndTest, ALogStillBeingWrittenIsMarkedDoneOnlyAfterItsWriterClosedIt) {
  testing::ScratchDir dir;
  writeFile("rules.txt", "app | logs/*.log | out | phone\n");
  writeFile("logs/app.log", "");
  constexpr int kLines = 30;
  auto line = [](int i, bool masked) {
    char text[64];
    std::snprintf(text, sizeof text, "line %02d phone %s\n", i,
                  masked ? "138****5678" : "13812345678");
    return std::string(text);
  };
  const pid_t writer = fork();
  if (writer == 0) {
    const int fd = ::open("logs/app.log", O_WRONLY | O_APPEND);
    for (int i = 0; i < kLines && fd >= 0; ++i) {
      const std::string text = line(i, false);
      if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(1);
      ::usleep(100 * 1000);
    }
    _exit(fd >= 0 && ::close(fd) == 0 ? 0 : 1);
  }
  ASSERT_GT(writer, 0);
  for (int waited = 0; readFile("logs/app.log").empty() && waited < 5000; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The first pass runs while the writer is at work; a later one finds the log quiet.
  const std::string success = statusLine("Success [app]: app.log Done");
  const std::string out = runService([&](const std::string& s) { return contains(s, success); });
  int status = -1;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_TRUE(contains(
      out, statusLine("Error [app]: mask logs/app.log: still being written; masked again on a "
                      "later pass")))
      << out;
  EXPECT_TRUE(contains(out, success)) << out;
  std::string written, masked;
  for (int i = 0; i < kLines; ++i) {
    written += line(i, false);
    masked += line(i, true);
  }
  EXPECT_EQ(readFile("out/app.log.masked"), masked);
  EXPECT_EQ(listNames("out"), "app.log.masked");
  const std::string names = listNames("logs");
  ASSERT_TRUE(std::regex_match(names, std::regex(R"(app\.log\.\d{6}\.maskok)"))) << names;
  EXPECT_EQ(readFile("logs/" + names), written);
}

}  // namespace
}  // namespace lumcrest
