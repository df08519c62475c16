/*
 * Checks how task text becomes a list of tasks, how date macros are filled in and when the default
 * task file is written. Parsing is compared through show(), which turns a whole list into one
 * string, so a missing, extra or reordered task fails the same comparison as a wrong field. Tests
 * that touch "rules.txt" first enter a ScratchDir, because parseTasks() and ensureConfig() work on
 * that name in the current directory.
 */
#include "tasks/tasks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "masking/line_reader.h"
#include "support/test_support.h"

namespace lumcrest::tasks {
namespace {

// Braces enclose a task and bars part its fields, so blanks left by a missed trim show up in the
// result. No tasks give "", and one task with four empty fields gives "{|||}".
std::string show(const std::vector<MaskTask>& tasks) {
  std::string s;
  for (const MaskTask& t : tasks) {
    s += "{" + t.Name + "|" + t.Input + "|" + t.Output + "|" + t.Rules + "}";
  }
  return s;
}

TEST(TasksTest, ParsesTaskLinesAndSkipsTheRest) {
  struct Case {
    const char* label;
    std::string text;
    std::string want;
  };
  // The number of bars decides, not what lies between them: "|||" is a task, while "a | b | c" has
  // two bars and is skipped. A hash makes a comment only as the first character after leading
  // blanks, which is why a byte-order mark in front of it turns the line into a task. In the
  // over-long case "b|4|5|6" is well formed, yet it must not appear, since reading stops before
  // it.
  const Case cases[] = {
      {"one task", "n | in/*.log | out | phone\n", "{n|in/*.log|out|phone}"},
      {"comments and blank lines", "# c | a | b | c\n\n   \n  # x|y|z|w\nn|i|o|r\n", "{n|i|o|r}"},
      {"hash later in a line is text", "n#1 | i#x | o | r\n", "{n#1|i#x|o|r}"},
      {"three bars, empty fields", "|||\n", "{|||}"},
      {"fewer than four fields", "a | b | c\nn|i|o|r\n", "{n|i|o|r}"},
      {"fifth field ignored", "n|i|o|r|extra|more\n", "{n|i|o|r}"},
      {"ideographic and other Unicode spaces trimmed",
       "\xe3\x80\x80n\xc2\xa0|\ti\x0b | o\xe2\x80\x83|\xc2\x85r\xe3\x80\x80\n", "{n|i|o|r}"},
      {"inner blanks kept", "my task | in dir/*.log | out dir | phone, email\n",
       "{my task|in dir/*.log|out dir|phone, email}"},
      {"CRLF endings", "n|i|o|r\r\nm|j|p|s\r\n", "{n|i|o|r}{m|j|p|s}"},
      {"no final line feed", "n|i|o|r", "{n|i|o|r}"},
      {"byte-order mark makes a comment a task line", "\xef\xbb\xbf# n|i|o|r\n",
       "{\xef\xbb\xbf# n|i|o|r}"},
      {"byte-order mark on a short first line",
       "\xef\xbb\xbf"
       "a|b\nn|i|o|r\n",
       "{n|i|o|r}"},
      {"order kept", "b|1|2|3\na|4|5|6\n", "{b|1|2|3}{a|4|5|6}"},
      {"over-long line ends the reading",
       "a|1|2|3\n" + std::string(masking::kMaxLineBytes + 1, 'x') + "\nb|4|5|6\n", "{a|1|2|3}"},
      {"default file", std::string(kDefaultTaskFile),
       "{日志脱敏|C:\\logs\\{yyyymmdd}\\*.log|C:\\logs\\masked|phone,email,secret}"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(parseTaskText(c.text)), c.want) << c.label;
}

// `text` as UTF-16 bytes, with the byte-order mark when it begins with U+FEFF.
std::string utf16(std::u16string_view text, bool bigEndian) {
  std::string bytes;
  for (const char16_t unit : text) {
    // U+FEFF splits into hi FE and lo FF, so little-endian output begins FF FE and big-endian
    // output FE FF. Characters beyond U+FFFF arrive as two units, and each unit is swapped on its
    // own.
    const char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? hi : lo;
    bytes += bigEndian ? lo : hi;
  }
  return bytes;
}

TEST(TasksTest, ReadsUtf16FilesThatBeginWithAByteOrderMark) {
  testing::ScratchDir dir;
  // As Notepad saves "Unicode": a mark, CR LF endings, Chinese names.
  const std::u16string notepad =
      u"\uFEFF# 任务名 | 输入路径 | 输出目录 | 规则\r\n"
      u"日志脱敏 | C:\\logs\\{yyyymmdd}\\*.log | D:\\脱敏\\输出 | phone,email\r\n"
      u"\u3000扩展 | /数据/\U00020000/*.log|out|ip\u3000\r\n";
  // Expected fields are UTF-8, without the mark and with the ideographic spaces (U+3000) at the
  // line's ends trimmed.
  const std::string notepadWant =
      "{日志脱敏|C:\\logs\\{yyyymmdd}\\*.log|D:\\脱敏\\输出|phone,email}"
      "{扩展|/数据/\U00020000/*.log|out|ip}";
  // Many lines, so surrogate pairs and line ends fall across every read boundary.
  std::u16string many = u"\uFEFF";
  std::string manyWant;
  for (int i = 0; i < 3000; ++i) {
    // The padding varies from 0 to 6 units and occurs twice, so lines take 32 to 56 bytes and
    // seven of them 308. With a constant 32 bytes, a read size that is a multiple of 32 would cut
    // each line at the same place.
    const std::u16string pad(static_cast<size_t>(i % 7), u'x');
    many += u"n" + pad + u"|\U0001F600/" + pad + u"*.log|出|r\r\n";
    // The same padding in UTF-8, so that the expected text follows the input line by line.
    const std::string pad8(static_cast<size_t>(i % 7), 'x');
    manyWant += "{n" + pad8 + "|\U0001F600/" + pad8 + "*.log|出|r}";
  }
  struct Case {
    const char* label;
    std::string bytes;
    std::string want;
  };
  const Case cases[] = {
      {"little-endian", utf16(notepad, false), notepadWant},
      {"big-endian", utf16(notepad, true), notepadWant},
      {"little-endian without line ends", utf16(u"\uFEFFn|i|o|r", false), "{n|i|o|r}"},
      {"only the mark", utf16(u"\uFEFF", false), ""},
      // A line with a unit that is no character is left out; the others stay.
      {"high surrogate without its low one", utf16(u"\uFEFFa|in/\xD800x|o|r\nb|i|o|r\n", false),
       "{b|i|o|r}"},
      {"low surrogate alone", utf16(u"\uFEFFa|i|o|r\nb|in/\xDC00|o|r\n", true), "{a|i|o|r}"},
      {"high surrogate at the end", utf16(u"\uFEFFa|i|o|r\nb|i|o|r\xD83D", false), "{a|i|o|r}"},
      {"odd number of bytes", utf16(u"\uFEFFa|i|o|r\nb|i|o|r", false) + "x", "{a|i|o|r}"},
      {"read boundaries", utf16(many, false), manyWant},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(parseTaskText(c.bytes)), c.want) << c.label;
    // The same bytes go through the file as well, since parseTasks() reads "rules.txt" itself;
    // writeFile() truncates, so nothing of the previous case remains.
    testing::writeFile("rules.txt", c.bytes);
    EXPECT_EQ(show(parseTasks()), c.want) << c.label << " (file)";
  }
}

TEST(TasksTest, TrimSpaceLeavesNonSpaceBytesAlone) {
  EXPECT_EQ(trimSpace(" \t\n\v\f\r x \r"), "x");
  EXPECT_EQ(trimSpace("\xe2\x80\x8b"
                      "x"),
            "\xe2\x80\x8b"
            "x");                                  // zero-width space is no space
  // In UTF-8 the no-break space is C2 A0. Trimming A0 by itself would cut the last byte off other
  // characters that end in it.
  EXPECT_EQ(trimSpace("\xa0x\xa0"), "\xa0x\xa0");  // a lone continuation byte is no space
  EXPECT_EQ(trimSpace("\xe3\x80\x80"), "");
}

TEST(TasksTest, ResolvesTheFourDateMacros) {
  // Month and day have one digit, so the expected "03" and "07" show the zero padding.
  const platform::LocalTime t{2026, 3, 7, 23, 59, 58};
  struct Case {
    const char* in;
    const char* want;
  };
  // Names match exactly, in lower case and with both braces. Braces around a macro stay as text:
  // "{{dd}}" gives "{07}", and in "{yyyy{mm}}" just the inner "{mm}" is replaced.
  const Case cases[] = {
      {"C:\\logs\\{yyyymmdd}\\*.log", "C:\\logs\\20260307\\*.log"},
      {"{yyyy}/{mm}/{dd}", "2026/03/07"},
      {"{yyyy}{mm}{dd}", "20260307"},
      {"{YYYYMMDD}{yyyymm}{m}{dd", "{YYYYMMDD}{yyyymm}{m}{dd"},
      {"{{dd}}", "{07}"},
      {"{yyyy{mm}}", "{yyyy03}"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(resolveMacros(c.in, t), c.want) << c.in;
  // A three-digit year is padded to four: 0999, 12, 31.
  const platform::LocalTime y{999, 12, 31, 0, 0, 0};
  EXPECT_EQ(resolveMacros("{yyyymmdd}", y), "09991231");
}

TEST(TasksTest, EnsureConfigWritesTheDefaultOnlyWhenMissing) {
  testing::ScratchDir dir;
  ::umask(022);
  ensureConfig();
  EXPECT_EQ(testing::readFile("rules.txt"), kDefaultTaskFile);
  // The comparison above uses the constant on both sides; the size also catches a change to the
  // constant itself.
  EXPECT_EQ(kDefaultTaskFile.size(), 232u);
#ifndef _WIN32  // Windows has no permission bits
  struct stat st;
  ASSERT_EQ(::stat("rules.txt", &st), 0);
  // The mask drops the file type bits. The umask set above makes the result independent of the
  // shell that runs the tests, as a stricter one could clear the read bits for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif
  ASSERT_EQ(parseTasks().size(), 1u);

  // A user's own task file must survive a later start unchanged.
  testing::writeFile("rules.txt", "mine|a|b|c\n");
  ensureConfig();
  EXPECT_EQ(testing::readFile("rules.txt"), "mine|a|b|c\n");
}

TEST(TasksTest, MissingOrUnreadableTaskFileGivesNoTasks) {
  testing::ScratchDir dir;
  EXPECT_TRUE(parseTasks().empty());
  // The name exists now but cannot be read as text, which must give an empty list just as a
  // missing file does.
  std::filesystem::create_directory("rules.txt");  // a directory is no task file
  EXPECT_TRUE(parseTasks().empty());
  ensureConfig();  // exists, so it is left alone
  EXPECT_TRUE(std::filesystem::is_directory("rules.txt"));
}

}  // namespace
}  // namespace lumcrest::tasks
