#include "masking/mask.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "masking/line_reader.h"
#include "masking/rules.h"
#include "platform/cpu.h"
#include "support/test_support.h"

namespace lumcrest::masking {
namespace {

namespace fs = std::filesystem;
using testing::listNames;
using testing::nativePath;
using testing::readFile;
using testing::writeFile;

// The system's codes for a missing file and for a path through a file.
#ifdef _WIN32
constexpr int kNoSuchFile = 2;     // ERROR_FILE_NOT_FOUND
constexpr int kNotADirectory = 3;  // ERROR_PATH_NOT_FOUND
#else
constexpr int kNoSuchFile = ENOENT;
constexpr int kNotADirectory = ENOTDIR;
#endif

tasks::MaskTask task(std::string output, std::string rules = "") {
  return tasks::MaskTask{"t", "", std::move(output), std::move(rules)};
}

// The single done-marker name of `name` in `dir`, or "" when there is not exactly one.
std::string markedName(const fs::path& dir, const std::string& name) {
  std::string found;
  int count = 0;
  const std::regex marker(std::regex_replace(name, std::regex(R"([.])"), R"(\.)") +
                          R"(\.\d{6}(\.\d+)?\.maskok)");
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (std::regex_match(n, marker)) {
      found = n;
      ++count;
    }
  }
  return count == 1 ? found : "";
}

class MaskTest : public ::testing::Test {
 protected:
  void SetUp() override { ::umask(022); }
  void TearDown() override { platform::clearFaults(); }
  testing::ScratchDir dir_;
};

TEST_F(MaskTest, WritesTheCopyWithLineFeedsAndMarksTheInputDone) {
  writeFile("in/app.log", "first\r\nsecond\n\nlast without end\r");
  ASSERT_FALSE(doMask(task("out/nested/deeper"), "in/app.log"));

  EXPECT_EQ(readFile("out/nested/deeper/app.log.masked"), "first\nsecond\n\nlast without end\n");
  EXPECT_EQ(listNames("out/nested/deeper"), "app.log.masked");  // nothing else left behind
  const std::string marked = markedName("in", "app.log");
  ASSERT_NE(marked, "") << listNames("in");
  EXPECT_EQ(listNames("in"), marked);
  EXPECT_EQ(readFile("in/" + marked), "first\r\nsecond\n\nlast without end\r");

#ifndef _WIN32  // Windows has no permission bits
  struct stat st;
  ASSERT_EQ(::stat("out/nested/deeper/app.log.masked", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 less the mask
  ASSERT_EQ(::stat("out/nested", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
#endif
}

TEST_F(MaskTest, EmptyInputGivesEmptyCopy) {
  writeFile("a.log", "");
  ASSERT_FALSE(doMask(task(""), "a.log"));  // empty output: the working directory
  EXPECT_EQ(readFile("a.log.masked"), "");
  EXPECT_NE(markedName(".", "a.log"), "");
}

TEST_F(MaskTest, CopiesOfTheSameBaseNameReplaceEachOther) {
  writeFile("x/app.log", "from x\n");
  writeFile("y/app.log", "from y\n");
  writeFile("out/app.log.masked", "stale\n");
  ASSERT_FALSE(doMask(task("out"), "x/app.log"));
  EXPECT_EQ(readFile("out/app.log.masked"), "from x\n");
  ASSERT_FALSE(doMask(task("out"), "y/app.log"));
  EXPECT_EQ(readFile("out/app.log.masked"), "from y\n");
}

#ifndef _WIN32
// An operator who narrowed an earlier copy's permissions keeps them when the copy is replaced;
// a first copy gets the usual bits.
TEST_F(MaskTest, AReplacedCopyKeepsItsPermissionBits) {
  struct Case {
    const char* label;
    int earlier;  // the earlier copy's bits, or -1 for none
    unsigned want;
  };
  for (const Case c : {Case{"owner only", 0600, 0600}, Case{"group may read", 0640, 0640},
                       Case{"read-only", 0400, 0400}, Case{"no earlier copy", -1, 0644}}) {
    testing::ScratchDir local;
    writeFile("in/a.log", "a\n");
    if (c.earlier >= 0) {
      writeFile("out/a.log.masked", "earlier\n");
      ASSERT_EQ(::chmod("out/a.log.masked", static_cast<mode_t>(c.earlier)), 0);
    }
    ASSERT_FALSE(doMask(task("out"), "in/a.log")) << c.label;
    EXPECT_EQ(readFile("out/a.log.masked"), "a\n") << c.label;
    struct stat st {};
    ASSERT_EQ(::stat("out/a.log.masked", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want) << c.label;
  }
}
#endif

// The temporary name is exactly as long as the copy's, so a name the system takes for the copy
// it takes for the temporary file too, up to the limit of 255 bytes. The done marker adds 14
// bytes to the input's name: past 241 bytes the input is masked but cannot be marked.
TEST_F(MaskTest, CopyNamesNearTheSystemLimitAreWritten) {
  for (const size_t length : {241, 245}) {
    testing::ScratchDir local;
    const std::string name = std::string(length - 4, 'n') + ".log";
    writeFile("in/" + name, "13812345678\n");
    const Error e = doMask(task("out", "phone"), "in/" + name);
    EXPECT_EQ(listNames("out"), name + ".masked") << length;
    EXPECT_EQ(readFile("out/" + name + ".masked"), "138****5678\n") << length;
    if (length + 14 <= 255) {
      EXPECT_FALSE(e) << e.text;
      EXPECT_NE(markedName("in", name), "") << length;
    } else {
      EXPECT_TRUE(e.text.starts_with("rename in/" + name + " in/" + name + ".")) << e.text;
      EXPECT_NE(e.text.find(".maskok: "), std::string::npos) << e.text;
      EXPECT_EQ(listNames("in"), name) << length;
    }
  }
}

// Leftovers are removed by rule: the temporary copy of this copy (a stop cut it off) is written
// again and takes the copy's name, and the temporary name of earlier versions,
// "<copy>.partial", goes once the copy is written; those of other copies stay.
TEST_F(MaskTest, LeftoverTemporaryCopiesOfTheCopyAreCleanedUp) {
  using platform::PathStyle;
  EXPECT_EQ(temporaryCopyPath("out/a.log.masked", PathStyle::posix), "out/.a.log.mask~");
  EXPECT_EQ(temporaryCopyPath("a.masked", PathStyle::posix), ".a.mask~");
  EXPECT_EQ(temporaryCopyPath("C:\\m\\日志.log.masked", PathStyle::windows),
            "C:\\m\\.日志.log.mask~");

  writeFile("in/a.log", "a\n");
  for (const char* leftover : {"out/.a.log.mask~", "out/a.log.masked.partial", "out/.b.log.mask~",
                               "out/b.log.masked.partial", "out/a.log.partial"}) {
    writeFile(leftover, "cut off");
  }
  ASSERT_FALSE(doMask(task("out"), "in/a.log"));
  EXPECT_EQ(listNames("out"), ".b.log.mask~ a.log.masked a.log.partial b.log.masked.partial");
  EXPECT_EQ(readFile("out/a.log.masked"), "a\n");
}

TEST_F(MaskTest, AppliesTheTaskRulesInOrderWhateverTheirCaseAndBlanks) {
  const std::string line = "000013912345678000 mail bob.smith@example.com password=hunter2";
  struct Case {
    const char* label;
    const char* rules;
    const char* want;
  };
  const Case cases[] = {
      {"no rules copies the line", "", nullptr},
      {"unknown names select nothing", "nope, ,phone2", nullptr},
      {"phone then id", "phone,id",
       "0000139****5678000 mail bob.smith@example.com password=hunter2"},
      {"id then phone", "id,phone",
       "0000**********8000 mail bob.smith@example.com password=hunter2"},
      {"upper case with blanks around commas", " PHONE ,\tSecret\u3000, Id",
       "0000139****5678000 mail bob.smith@example.com password=******"},
      {"a dotted capital I lower-cases to an ASCII i", "\u0130D",
       "0000**********8000 mail bob.smith@example.com password=hunter2"},
  };
  for (const Case& c : cases) {
    testing::ScratchDir local;
    writeFile("a.log", line + "\n");
    ASSERT_FALSE(doMask(task("out", c.rules), "a.log")) << c.label;
    EXPECT_EQ(readFile("out/a.log.masked"), std::string(c.want ? c.want : line) + "\n") << c.label;
  }
}

// Asterisks one rule writes break the matches of the next that would hold them, and only
// those: a match that ends right in front of them or begins right behind them is made.
TEST_F(MaskTest, AsterisksWrittenBreakOnlyTheMatchesThatWouldHoldThem) {
  struct Case {
    const char* label;
    const char* rules;
    const char* line;
    const char* want;
  };
  const Case cases[] = {
      {"phone inside a block id leaves no id", "phone,id", "blk_-3676070163337433751 size 20",
       "blk_-3676070163****33751 size 20"},
      {"id inside a block id leaves no phone", "id,phone", "blk_-3676070163337433751 size 20",
       "blk_-3676**********33751 size 20"},
      {"an id further on is still masked", "phone,id",
       "blk_-3676070163337433751 then 220202200003074502",
       "blk_-3676070163****33751 then 2202**********4502"},
      {"an id that begins right behind the asterisks' digits", "phone,id",
       "138123456780000000000abcd", "138****5678**********abcd"},
      {"an id that ends right in front of the asterisks", "phone,id", "22222222222222213812345678",
       "2222**********2138****5678"},
      {"an id one digit short of it", "phone,id", "2222222222222213812345678",
       "22222222222222138****5678"},
  };
  for (const Case& c : cases) {
    testing::ScratchDir local;
    writeFile("a.log", std::string(c.line) + "\n");
    ASSERT_FALSE(doMask(task("out", c.rules), "a.log")) << c.label;
    EXPECT_EQ(readFile("out/a.log.masked"), std::string(c.want) + "\n") << c.label;
  }
}

// The copy holds, line by line, what the rules make of each line applied one after another
// with no screening at all: the screen only ever spares work. The file spans several read and
// write blocks and mixes line ends (a carriage return may also stand alone, or two before a
// line feed); the lines come from pieces that make and break every rule; the task has all five
// rules in some order, or some of them. Every kind of vector code the build holds and the
// processor has is run.
// doMask() with the rules `names`, with every kind of vector code the build holds and the
// processor has, writes what applying the rules to each line in turn makes of it; with the
// widest kind also with the ip rule quiet in every block and in none (setQuietRule()).
void expectMaskedAsTheRulesMakeIt(const std::string& text, const std::vector<std::string>& names) {
  std::string rules, want, line, out;
  for (const std::string& n : names) rules += (rules.empty() ? "" : ",") + n;
  for (size_t at = 0; at < text.size();) {
    const size_t lf = text.find('\n', at);
    line = text.substr(at, lf - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (const std::string& n : names) {
      if (applyRule(*findRule(n), line, out)) line = out;
    }
    want += line + "\n";
    at = lf + 1;
  }
  struct Way {
    cpu::Kind kind;
    QuietRule quiet;
    const char* label;
  };
  std::vector<Way> ways;
  for (const cpu::Kind kind : cpu::kAllKinds) {
    if (kind >= cpu::narrowest() && kind <= cpu::detected()) {
      ways.push_back({kind, QuietRule::adaptive, cpu::name(kind)});
    }
  }
  ways.push_back({cpu::detected(), QuietRule::always, "ip always quiet"});
  ways.push_back({cpu::detected(), QuietRule::never, "ip never quiet"});
  for (const Way& way : ways) {
    cpu::limitTo(way.kind);
    setQuietRule(way.quiet);
    testing::ScratchDir local;
    writeFile("a.log", text);
    const Error e = doMask(task("out", rules), "a.log");
    cpu::limitTo(cpu::Kind::avx512);
    setQuietRule(QuietRule::adaptive);
    ASSERT_FALSE(e) << rules << " with " << way.label;
    ASSERT_TRUE(readFile("out/a.log.masked") == want) << "rules " << rules << " with " << way.label;
  }
}

TEST_F(MaskTest, ScreeningNeverChangesWhatTheRulesMake) {
  const unsigned seed = testing::testSeed();
  std::mt19937 rng(seed);
  SCOPED_TRACE(testing::seedTrace(seed));
  const std::vector<std::string> pieces = {"13812345678",
                                           "1",
                                           "9",
                                           "0000",
                                           "12345678901234",
                                           "X",
                                           ".",
                                           "192.168.",
                                           "10.0.0.1",
                                           "@",
                                           "a@b.cn",
                                           "Bob.Smith@Example.COM",
                                           "x",
                                           "  ",
                                           "\t",
                                           "=",
                                           ":",
                                           "password",
                                           "Token",
                                           "api_key",
                                           "auth",
                                           "secret",
                                           "\"",
                                           "'",
                                           ",",
                                           "\xe2\x84\xaa",
                                           "\xc5\xbf",
                                           "\xff",
                                           "\xe2\x84",
                                           "\xe4\xb8\xad\xe6\x96\x87",
                                           "*",
                                           "\r",
                                           std::string(90, 'w')};
  // Now and then a line of about 64 KiB, and once one longer than the write block (1 MiB).
  std::string text;
  bool big = false;
  while (text.size() < 2600 * 1024) {
    size_t longLine = 0;
    if (!big && text.size() > 1024 * 1024) {
      longLine = 1200000;
      big = true;
    } else if (rng() % 300 == 0) {
      longLine = 62000 + rng() % 8000;
    }
    const size_t at = text.size();
    do {
      const int count = static_cast<int>(rng() % 24);
      for (int i = 0; i < count; ++i) text += pieces[rng() % pieces.size()];
    } while (text.size() - at < longLine);
    text += rng() % 5 == 0 ? "\r\n" : "\n";
  }
  std::vector<std::string> all = {"phone", "email", "id", "ip", "secret"};
  for (int order = 0; order < 6; ++order) {
    // All five in some order, then some of them.
    std::shuffle(all.begin(), all.end(), rng);
    const std::vector<std::string> names(all.begin(), all.end() - (order < 2 ? 0 : rng() % 5));
    expectMaskedAsTheRulesMakeIt(text, names);
    if (HasFatalFailure()) return;
  }
}

// Addresses far apart on a line are searched only where the screen's hits put them: every
// length of number, runs of dots and digits around them, at every offset against the screen's
// 64-byte chunks and across its 4 KiB stretches, come out as the rule makes them line by line.
TEST_F(MaskTest, AddressesFarApartOnALineAreAllMasked) {
  const unsigned seed = testing::testSeed();
  std::mt19937 rng(seed);
  SCOPED_TRACE(testing::seedTrace(seed));
  const std::vector<std::string> addresses = {
      "1.2.3.4",    "10.20.30.40",     "192.168.100.200", "1234.5.6.7", "1.2.3.4.5.6.7.8",
      "9.8.7.6543", "1.22.333.4444.5", "13812345678",     "1.2.3",      "12345678901234x1.2.3.4"};
  const std::vector<std::string> fillers = {" ", "w", ".", "5", "1.2", "3.4.", ":", "\r"};
  std::string text;
  while (text.size() < 64 * 1024) {
    text += std::string(rng() % 70, 'w');
    for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k) {
      text += addresses[rng() % addresses.size()];
      for (size_t gap = 100 + rng() % 160; gap > 0; --gap) text += fillers[rng() % fillers.size()];
    }
    text += rng() % 4 == 0 ? "\r\n" : "\n";
  }
  for (const std::vector<std::string>& names : std::vector<std::vector<std::string>>{
           {"ip"}, {"phone", "email", "id", "ip", "secret"}, {"email", "ip"}}) {
    expectMaskedAsTheRulesMakeIt(text, names);
    if (HasFatalFailure()) return;
  }
}

// By default each block of text read chooses whether the ip rule is quiet from the block
// before: a file whose blocks of lines with addresses alone and of lines with other rules'
// matches take turns (in either line ending, with lines that cross blocks) makes it go quiet,
// stop and start again, and the copy is the same throughout.
TEST_F(MaskTest, TheIpRuleGoesQuietAndBackBlockByBlockWithTheSameCopy) {
  const unsigned seed = testing::testSeed();
  std::mt19937 rng(seed);
  SCOPED_TRACE(testing::seedTrace(seed));
  std::string text;
  const auto address = [&] {
    return std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) + "." +
           std::to_string(rng() % 256) + "." + std::to_string(rng() % 1000);
  };
  // Addresses alone, then with phone numbers and e-mail, then alone: long enough for the
  // choice to go quiet, to stop, to wait its blocks and to go quiet again.
  for (const bool others : {false, true, false}) {
    const size_t until = text.size() + (others ? 512 : 3072) * 1024;
    while (text.size() < until) {
      text += address() + " - - \"GET /a/" + std::to_string(rng() % 100000) +
              "\" 200 up=" + address() + ":8080";
      if (others) text += " 1" + std::to_string(38000000000 + rng() % 1000000000) + " u@x.cn";
      if (rng() % 50 == 0) text += std::string(5000 + rng() % 5000, 'w') + address();
      text += rng() % 3 == 0 ? "\r\n" : "\n";
    }
  }
  expectMaskedAsTheRulesMakeIt(text, {"phone", "email", "id", "ip", "secret"});
}

// Lines around the first buffer's room (65,536 bytes) and of several MiB are masked as short
// ones are: matches at their start, in their middle, across offset 65,536 and at their end,
// with either line ending and as a final line without one.
TEST_F(MaskTest, LongLinesAreMaskedLikeShortOnes) {
  struct Placed {
    size_t at;  // in the line as read
    const char* text;
    const char* masked;
  };
  // A line of `size` bytes of blanks holding `placed` (in order), as read and as masked.
  const auto line = [](size_t size, const std::vector<Placed>& placed) {
    std::pair<std::string, std::string> both;
    size_t at = 0;
    for (const Placed& p : placed) {
      both.first += std::string(p.at - at, ' ') + p.text;
      both.second += std::string(p.at - at, ' ') + p.masked;
      at = p.at + std::strlen(p.text);
    }
    both.first += std::string(size - at, ' ');
    both.second += std::string(size - at, ' ');
    return both;
  };
  const Placed start{0, "13812345678", "138****5678"};
  const Placed acrossTheOldBound{65530, "13912345678", "139****5678"};
  const auto middle = [](size_t size) {
    return Placed{size / 2, "bob@example.com", "b***@example.com"};
  };
  const auto end = [](size_t size) {
    return Placed{size - 27, "10.1.2.3 password=hunter2", "10.1.*.* password=******"};
  };
  for (const size_t size : {size_t{65535}, size_t{65536}, size_t{65537}, size_t{65600},
                            size_t{300000}, (size_t{5} << 20) + 3}) {
    std::vector<Placed> placed = {start, middle(size), end(size)};
    if (size > 65600) placed.insert(placed.begin() + 1, acrossTheOldBound);
    const auto [in, want] = line(size, placed);
    for (const char* ending : {"\n", "\r\n", ""}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, ending \"" +
                   (*ending == '\r'   ? "CR LF"
                    : *ending == '\n' ? "LF"
                                      : "none") +
                   "\"");
      testing::ScratchDir local;
      const bool last = *ending == '\0';
      writeFile("a.log", "before 13812345678" + std::string(last ? "\n" : ending) + in + ending +
                             (last ? "" : std::string("after 13812345678") + ending));
      ASSERT_FALSE(doMask(task("out", "phone,email,ip,secret"), "a.log"));
      const std::string got = readFile("out/a.log.masked");
      const std::string wantAll =
          "before 138****5678\n" + want + "\n" + (last ? "" : "after 138****5678\n");
      ASSERT_EQ(got.size(), wantAll.size());
      EXPECT_TRUE(got == wantAll);
    }
  }
  // A line at the bound, after one of 1.5 MiB, both in CR LF text.
  const auto [in, want] = line(kMaxLineBytes, {start, acrossTheOldBound, end(kMaxLineBytes)});
  const auto [in2, want2] = line(3 << 19, {middle(3 << 19)});
  writeFile("a.log", in2 + "\r\n" + in + "\r\n");
  ASSERT_FALSE(doMask(task("out", "phone,email,ip,secret"), "a.log"));
  EXPECT_TRUE(readFile("out/a.log.masked") == want2 + "\n" + want + "\n");
}

TEST_F(MaskTest, OutputMacrosAreResolved) {
  writeFile("a.log", "x\n");
  ASSERT_FALSE(doMask(task("out/{yyyy}"), "a.log"));
  EXPECT_EQ(listNames("out").size(), 4u);  // a four-digit year
}

// Every failure before the copy is complete leaves the input under its name, no copy (or the
// earlier copy untouched) and no partial file.
TEST_F(MaskTest, FailuresLeaveTheInputAndAnyEarlierCopyAsTheyWere) {
  struct Case {
    const char* label;
    std::string content;
    platform::Op faultOp;
    int faultNth;
    int faultCode;
    std::string wantError;
  };
  const Case cases[] = {
      {"line over the bound", "ok\n" + std::string(kMaxLineBytes + 1, 'x') + "\nafter\n",
       platform::Op::read, 0, 0, "read in/a.log: line longer than 16777216 bytes"},
      {"unterminated final line over the bound", std::string(kMaxLineBytes + 1, 'x'),
       platform::Op::read, 0, 0, "read in/a.log: line longer than 16777216 bytes"},
      {"line over the bound in CR LF text after a long line",
       "ok\r\n" + std::string(300000, 'x') + "\r\n" + std::string(kMaxLineBytes + 1, 'x') +
           "\r\nafter\r\n",
       platform::Op::read, 0, 0, "read in/a.log: line longer than 16777216 bytes"},
      {"no memory for a long line's buffer", "a\n" + std::string(400000, 'x') + "\n",
       platform::Op::allocate, 2, ENOMEM, "read in/a.log: " + platform::systemReason(ENOMEM)},
      {"read fails after some lines", "a\nb\n", platform::Op::read, 2, EIO,
       "read in/a.log: " + platform::systemReason(EIO)},
      {"disk full on write", "a\nb\n", platform::Op::write, 1, platform::diskFullCode(),
       "write " + nativePath("out/a.log.masked") + ": " +
           platform::systemReason(platform::diskFullCode())},
      {"close fails", "a\nb\n", platform::Op::close, 1, EIO,
       "write " + nativePath("out/a.log.masked") + ": " + platform::systemReason(EIO)},
      {"no memory for the buffers", "a\n", platform::Op::allocate, 1, ENOMEM,
       "read in/a.log: " + platform::systemReason(ENOMEM)},
      {"copy cannot take its name", "a\n", platform::Op::rename, 1, EACCES,
       "rename " + nativePath("out/.a.log.mask~ out/a.log.masked") + ": " +
           platform::systemReason(EACCES)},
  };
  for (const Case& c : cases) {
    testing::ScratchDir local;
    writeFile("in/a.log", c.content);
    writeFile("out/a.log.masked", "earlier copy\n");
    if (c.faultNth > 0) platform::injectFault(c.faultOp, c.faultNth, c.faultCode);
    Error e = doMask(task("out"), "in/a.log");
    platform::clearFaults();
    EXPECT_EQ(e.text, c.wantError) << c.label;
    EXPECT_EQ(listNames("in"), "a.log") << c.label;
    EXPECT_EQ(readFile("in/a.log"), c.content) << c.label;
    EXPECT_EQ(listNames("out"), "a.log.masked") << c.label;
    EXPECT_EQ(readFile("out/a.log.masked"), "earlier copy\n") << c.label;
  }
}

TEST_F(MaskTest, OpenFailuresAreReportedAndLeaveNoCopy) {
  writeFile("blocker", "a file where a folder should be");
  writeFile("in/a.log", "a\n");
  fs::create_directory("in/dir.log");
  struct Case {
    const char* label;
    std::string input;
    std::string output;
    std::string wantError;
  };
  const Case cases[] = {
      {"missing input", "in/gone.log", "out",
       "open in/gone.log: " + platform::systemReason(kNoSuchFile)},
      {"directory as input", "in/dir.log", "out", "open in/dir.log: is a directory"},
      {"output folder cannot be made", "in/a.log", "blocker/sub",
       "open " + nativePath("blocker/sub/.a.log.mask~") + ": " +
           platform::systemReason(kNotADirectory)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(doMask(task(c.output), c.input).text, c.wantError) << c.label;
    EXPECT_FALSE(fs::exists(c.output + "/" + fs::path(c.input).filename().string() + ".masked"))
        << c.label;
  }
  EXPECT_EQ(listNames("in"), "a.log dir.log");
}

TEST_F(MaskTest, FailedDoneMarkerRenameKeepsTheCompleteCopyAndReportsIt) {
  writeFile("a.log", "a\nb\n");
  platform::injectFault(platform::Op::rename, 2, EBUSY);  // the first rename places the copy
  Error e = doMask(task("out"), "a.log");
  EXPECT_TRUE(e.text.starts_with("rename a.log a.log.")) << e.text;
  EXPECT_TRUE(e.text.ends_with(".maskok: " + platform::systemReason(EBUSY))) << e.text;
  EXPECT_EQ(readFile("out/a.log.masked"), "a\nb\n");
  EXPECT_EQ(readFile("a.log"), "a\nb\n");
}

// A log its program still writes is copied as far as it was read, keeps its name, and is done
// only once a pass finds it quiet: then its copy holds every line.
TEST_F(MaskTest, AFileStillOpenForWritingIsCopiedButNotMarkedDone) {
  const std::string stillWriting =
      "mask in/app.log: still being written; masked again on a later pass";
  writeFile("in/app.log", "one 13812345678\n");
  {
    std::ofstream writer("in/app.log", std::ios::binary | std::ios::app);
    ASSERT_TRUE(writer.is_open());
    writer << "two\n" << std::flush;
    EXPECT_EQ(doMask(task("out", "phone"), "in/app.log").text, stillWriting);
    EXPECT_EQ(listNames("in"), "app.log");
    EXPECT_EQ(listNames("out"), "app.log.masked");
    EXPECT_EQ(readFile("out/app.log.masked"), "one 138****5678\ntwo\n");

    writer << "three\n" << std::flush;
    EXPECT_EQ(doMask(task("out", "phone"), "in/app.log").text, stillWriting);
    EXPECT_EQ(readFile("out/app.log.masked"), "one 138****5678\ntwo\nthree\n");
    writer << "four\n";
  }
  ASSERT_FALSE(doMask(task("out", "phone"), "in/app.log"));
  EXPECT_EQ(readFile("out/app.log.masked"), "one 138****5678\ntwo\nthree\nfour\n");
  const std::string marked = markedName("in", "app.log");
  ASSERT_NE(marked, "") << listNames("in");
  EXPECT_EQ(listNames("in"), marked);
}

// A program that opens its log for each line and closes it again holds it open only now and
// then; that the file changed while it was masked shows all the same.
TEST_F(MaskTest, AFileWrittenToWhileItIsMaskedIsNotMarkedDone) {
  std::string block;
  for (int i = 0; block.size() < (1u << 20); ++i) {
    block += "2026-12-18 10:00:00 INFO request " + std::to_string(i) + " served in 3 ms\n";
  }
  std::string content;
  for (int i = 0; i < 48; ++i) content += block;
  writeFile("big.log", content);
  std::atomic<bool> masked = false, appended = false;
  std::thread appender([&] {
    // Once the copy is begun, the input was opened and its size and time taken.
    while (!masked && !fs::exists("out/.big.log.mask~")) std::this_thread::yield();
    if (masked) return;
    std::ofstream("big.log", std::ios::binary | std::ios::app) << "late line\n";
    appended = true;
  });
  Error e = doMask(task("out"), "big.log");
  masked = true;
  appender.join();
  ASSERT_TRUE(appended) << "the copy was done before the appender could write";
  EXPECT_EQ(e.text, "mask big.log: still being written; masked again on a later pass");
  EXPECT_EQ(listNames("."), "big.log out");
  EXPECT_EQ(listNames("out"), "big.log.masked");

  ASSERT_FALSE(doMask(task("out"), "big.log"));
  EXPECT_EQ(readFile("out/big.log.masked"), content + "late line\n");
  EXPECT_NE(markedName(".", "big.log"), "");
}

TEST_F(MaskTest, MarkDoneNeverReplacesAnExistingFile) {
  const platform::LocalTime t{2026, 12, 15, 9, 5, 7};
  EXPECT_EQ(doneMarkerPath("in/a.log", t, 0), "in/a.log.090507.maskok");
  EXPECT_EQ(doneMarkerPath("in/a.log", t, 2), "in/a.log.090507.2.maskok");

  writeFile("a.log", "new\n");
  writeFile("a.log.090507.maskok", "older day\n");
  writeFile("a.log.090507.1.maskok", "older still\n");
  ASSERT_FALSE(markDone("a.log", t));
  EXPECT_EQ(readFile("a.log.090507.maskok"), "older day\n");
  EXPECT_EQ(readFile("a.log.090507.1.maskok"), "older still\n");
  EXPECT_EQ(readFile("a.log.090507.2.maskok"), "new\n");
  EXPECT_FALSE(fs::exists("a.log"));
}

TEST_F(MaskTest, MaskedCopyPathUsesTheBaseNameInBothStyles) {
  using platform::PathStyle;
  EXPECT_EQ(maskedCopyPath("out/./x/", "/var/log/a.log", PathStyle::posix), "out/x/a.log.masked");
  EXPECT_EQ(maskedCopyPath("", "in/a.log", PathStyle::posix), "a.log.masked");
  EXPECT_EQ(maskedCopyPath("C:/logs/masked", "C:\\logs\\20261215\\app.log", PathStyle::windows),
            "C:\\logs\\masked\\app.log.masked");
  EXPECT_EQ(maskedCopyPath("D:\\m\\..\\out", "logs/日志.log", PathStyle::windows),
            "D:\\out\\日志.log.masked");
}

}  // namespace
}  // namespace lumcrest::masking
