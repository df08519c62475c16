// Hostile file names, file contents and task lines, masked with every rule. Names are only text:
// they must reach the copy's name, the done marker and the status unchanged. Contents are only
// bytes: the copy holds the input's lines, each ended by a line feed, whatever the bytes are.
// A task line touches only the files its pattern lists, and none can stop the service.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "console/status.h"
#include "faults/service_process.h"
#include "masking/mask.h"
#include "service.h"
#include "support/test_support.h"

namespace lumcrest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::readFile;
using testing::writeFile;

constexpr const char* kAllRules = "phone,email,id,ip,secret";

// The entry names of `dir`, unsorted and unjoined, so names with blanks and line feeds stay
// apart.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The entries of `names` that are `name` with a done marker: "<name>.<six digits>.maskok".
int markedCount(const std::set<std::string>& names, const std::string& name) {
  int count = 0;
  for (const std::string& n : names) {
    if (n.size() != name.size() + 14 || !n.starts_with(name + ".") || !n.ends_with(".maskok")) {
      continue;
    }
    const std::string digits = n.substr(name.size() + 1, 6);
    count += digits.find_first_not_of("0123456789") == std::string::npos;
  }
  return count;
}

TEST(HostileTest, NamesWithBlanksQuotesPercentNewlinesAndOtherBytesAreJustText) {
  testing::ScratchDir dir;
  console::setStatus("");
  const std::string inDir = "in 目录 %s";
  const std::string outDir = "out 'q' \"d\"";
  const std::vector<std::string> names = {
      "a b.log",       " lead.log",       "trail .log",    "日志 二〇二四.log",
      "100%.log",      "%s%n%x.log",      "it's.log",      "say \"hi\".log",
      "new\nline.log", "back\\slash.log", "star*?[x].log", "\xff\xfe bad bytes.log",
      "-dash.log",     "$HOME `x`.log",   "tab\there.log", "cr\rname.log",
  };
  writeFile("rules.txt", "任务 %s %n | " + inDir + "/* | " + outDir + " | " + kAllRules + "\n");
  for (const std::string& n : names) writeFile(fs::path(inDir) / n, "data of " + n + "\n");

  service::runPass();
  // The last name in byte order is the one with bytes 0xFF 0xFE.
  EXPECT_EQ(console::currentStatus(), "Success [任务 %s %n]: \xff\xfe bad bytes.log Done");
  const std::set<std::string> in = entries(inDir), out = entries(outDir);
  EXPECT_EQ(in.size(), names.size());
  EXPECT_EQ(out.size(), names.size());
  for (const std::string& n : names) {
    EXPECT_EQ(markedCount(in, n), 1) << n;
    EXPECT_EQ(readFile(fs::path(outDir) / (n + ".masked")), "data of " + n + "\n") << n;
  }
}

// A NUL byte in a path field would cut the path short where it reaches the system, so that
// another file is read, emptied or overwritten. A path holding one names no file: an input
// pattern with one matches nothing, an output folder with one fails the file, and every file
// on the way keeps its name and content.
TEST(HostileTest, PathsHoldingANulByteNameNoFile) {
  struct Case {
    const char* label;
    std::string input, output;
    std::string wantStatus;
  };
  const std::string nul(1, '\0');
  const Case cases[] = {
      {"input cut to a file, output beside it", "in/a.log" + nul, "in",
       std::string(service::kWaitingStatus)},
      {"output cut to an existing file", "in/*.log", "notes.txt" + nul + "/x",
       "Error [t]: open notes.txt\\0/x/.a.log.mask~: path holds a NUL byte"},
      {"input cut to a file, output elsewhere", "in/a.log" + nul, "out",
       std::string(service::kWaitingStatus)},
  };
  for (const Case& c : cases) {
    testing::ScratchDir dir;
    console::setStatus("");
    writeFile("rules.txt", "t | " + c.input + " | " + c.output + " | phone\n");
    writeFile("in/a.log", "13812345678\n");
    writeFile("notes.txt", "notes\n");
    service::runPass();
    EXPECT_EQ(console::currentStatus(), c.wantStatus) << c.label;
    EXPECT_EQ(entries("in"), std::set<std::string>{"a.log"}) << c.label;
    EXPECT_EQ(readFile("in/a.log"), "13812345678\n") << c.label;
    EXPECT_EQ(readFile("notes.txt"), "notes\n") << c.label;
    EXPECT_EQ(entries("."), (std::set<std::string>{"in", "notes.txt", "rules.txt"})) << c.label;
  }
}

// Lines of random bytes that hold no digit and no "@", so no rule changes them, ended by LF,
// CR LF or CR CR LF. `copy` gets the lines as the masked copy must hold them.
void binaryLines(size_t bytes, std::string& input, std::string& copy) {
  uint32_t seed = 7;
  while (input.size() < bytes) {
    seed = seed * 1664525u + 1013904223u;
    std::string line;
    for (size_t n = (seed >> 8) % 1000; n > 0; --n) {
      seed = seed * 1664525u + 1013904223u;
      const char c = static_cast<char>(seed >> 24);
      if (c != '\n' && c != '\r' && c != '@' && (c < '0' || c > '9')) line += c;
    }
    if (seed % 5 == 0) {
      input += line + "\r\r\n";  // only the carriage return before the line feed goes
      copy += line + "\r\n";
    } else {
      input += line + ((seed & 1) ? "\r\n" : "\n");
      copy += line + "\n";
    }
  }
}

TEST(HostileTest, ContentIsCopiedByteForByteLineByLine) {
  struct Case {
    const char* label;
    std::string content;
    std::string wantCopy;  // "" with wantError set: no copy
    std::string wantError = "";
  };
  const std::string max(65535, 'x');
  std::string binary, binaryCopy;
  binaryLines(1 << 20, binary, binaryCopy);
  const Case cases[] = {
      {"NUL bytes", std::string("a\0b\n\0\n\0", 7), std::string("a\0b\n\0\n\0\n", 8)},
      {"invalid UTF-8", "\xff\xfe\xc3\x28 \xe2\x82\n\xed\xa0\x80\xf4\x90\x80\x80\n",
       "\xff\xfe\xc3\x28 \xe2\x82\n\xed\xa0\x80\xf4\x90\x80\x80\n"},
      {"line of 65,535 bytes", "a\n" + max + "\nb\n", "a\n" + max + "\nb\n"},
      {"line of 65,534 bytes and CR LF", max.substr(1) + "\r\n", max.substr(1) + "\n"},
      {"last line of 65,535 bytes without a line feed", "a\n" + max, "a\n" + max + "\n"},
      {"line of 65,535 bytes and CR LF", "a\n" + max + "\r\nb\n", "a\n" + max + "\nb\n"},
      {"line of 65,536 bytes and CR LF", "a\n" + max + "y\r\nb\n", "a\n" + max + "y\nb\n"},
      {"carriage returns without line feeds", "a\rb\r\rc\nd\r\r", "a\rb\r\rc\nd\r\n"},
      {"no final line feed", "a\r\nb", "a\nb\n"},
      {"empty", "", ""},
      {"only line feeds", "\n\n\r\n", "\n\n\n"},
      {"binary", binary, binaryCopy},
  };
  for (const Case& c : cases) {
    testing::ScratchDir dir;
    writeFile("in/a.log", c.content);
    const Error e = masking::doMask(tasks::MaskTask{"t", "", "out", kAllRules}, "in/a.log");
    EXPECT_EQ(e.text, c.wantError) << c.label;
    const std::set<std::string> in = entries("in");
    if (c.wantError.empty()) {
      EXPECT_EQ(readFile("out/a.log.masked"), c.wantCopy) << c.label;
      EXPECT_EQ(entries("out").size(), 1u) << c.label;
      ASSERT_EQ(markedCount(in, "a.log"), 1) << c.label;
      EXPECT_EQ(readFile("in/" + *in.begin()), c.content) << c.label;
    } else {
      EXPECT_EQ(entries("out").size(), 0u) << c.label;
      EXPECT_EQ(in, std::set<std::string>{"a.log"}) << c.label;
      EXPECT_EQ(readFile("in/a.log"), c.content) << c.label;
    }
  }
}

TEST(HostileTest, ATaskLineTouchesOnlyWhatItsPatternListsAndStopsNothing) {
  struct Case {
    const char* label;
    std::string rules;
    std::vector<std::pair<std::string, std::string>> files;   // written before the start
    std::vector<std::pair<std::string, std::string>> links;   // symbolic link -> target folder
    std::string wantStatus;                                   // what the pass ends with
    std::vector<std::pair<std::string, std::string>> want;    // folder -> names (a regex)
    std::vector<std::pair<std::string, std::string>> copies;  // masked copy -> content
  };
  const std::string waiting = "Scanning logs... Waiting for new files.";
  std::string deep;
  for (int i = 0; i < 25000; ++i) deep += "*/";
  const Case cases[] = {
      // A NUL byte would cut the path short where the system reads it: in/a.log would be
      // truncated by its own copy, or copied without ".masked".
      {"NUL ending an input path",
       "t | in/a.log\0 | in | phone\n"s,
       {{"in/a.log", "a\n"}},
       {},
       waiting,
       {{"in", "a\\.log"}},
       {}},
      {"NUL ending an input path, another output",
       "t | in/b.log\0 | out | phone\n"s,
       {{"in/b.log", "b\n"}},
       {},
       waiting,
       {{"in", "b\\.log"}, {"out", ""}},
       {}},
      {"NUL in an input folder",
       "t | in\0x/*.log | out | phone\n"s,
       {{"in/a.log", "a\n"}},
       {},
       waiting,
       {{"in", "a\\.log"}, {"out", ""}},
       {}},
      // "link/.." is "real": the file listed is real/y/a.log, never the y/a.log that cleaning
      // the path as text would name.
      {"symbolic link and \"..\"",
       "t | link/../y/*.log | out | phone\n",
       {{"real/sub/keep", ""}, {"real/y/a.log", "real\n"}, {"y/a.log", "decoy\n"}},
       {{"link", "real/sub"}},
       "Success [t]: a.log Done",
       {{"real/y", R"(a\.log\.\d{6}\.maskok)"}, {"y", "a\\.log"}, {"out", "a\\.log\\.masked"}},
       {{"out/a.log.masked", "real\n"}}},
      {"done marker in a folder before \"..\"",
       "t | x.maskok/../y/*.log | out | phone\n",
       {{"x.maskok/keep", ""}, {"y/a.log", "y\n"}},
       {},
       waiting,
       {{"y", "a\\.log"}, {"out", ""}},
       {}},
      // 25,000 elements overflowed the stack when each took a call of its own.
      {"deep pattern, then another task",
       "deep | " + deep + "*.log | out | phone\nt | in/*.log | out | phone\n",
       {{"in/a.log", "a\n"}},
       {},
       "Success [t]: a.log Done",
       {{"in", R"(a\.log\.\d{6}\.maskok)"}},
       {{"out/a.log.masked", "a\n"}}},
  };
  for (const Case& c : cases) {
    testing::ScratchDir dir;
    writeFile("rules.txt", c.rules);
    for (const auto& [path, content] : c.files) writeFile(path, content);
    for (const auto& [link, target] : c.links) fs::create_directory_symlink(target, link);
    {
      testing::ServiceProcess service;
      EXPECT_TRUE(service.waitFor([&] { return service.showed(c.wantStatus); }, 15s))
          << c.label << "\n"
          << service.output();
    }
    for (const auto& [folder, names] : c.want) {
      EXPECT_TRUE(std::regex_match(testing::listNames(folder), std::regex(names)))
          << c.label << ": " << folder << " holds " << testing::listNames(folder);
    }
    for (const auto& [path, content] : c.files) {  // a file left at its name is unchanged
      if (fs::exists(path)) {
        EXPECT_EQ(readFile(path), content) << c.label << ": " << path;
      }
    }
    for (const auto& [path, content] : c.copies) {
      EXPECT_EQ(readFile(path), content) << c.label << ": " << path;
    }
  }
}

}  // namespace
}  // namespace lumcrest
