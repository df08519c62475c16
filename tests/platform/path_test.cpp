/*
 * Checks the functions that take path texts apart and put them together, under posix and Windows
 * rules. The style is an argument of each call, so both sets of rules are tested on whichever
 * system runs this, and no file is touched. Cleaning and plain joining resolve ".." in the text,
 * while tidying and joining a listed name keep it. The cases share no state and can run in any
 * order.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

namespace lumcrest::platform {
namespace {

constexpr PathStyle P = PathStyle::posix;
constexpr PathStyle W = PathStyle::windows;

struct PathCase {
  PathStyle style;
  const char* in;
  const char* want;
};

// Trailing separators go first, so "logs\dir\\" gives "dir". A path that is all root still yields
// a separator, and an empty one yields ".", so the result is never empty here.
TEST(PathTest, BaseNameTakesLastElementAfterTrailingSeparators) {
  const PathCase cases[] = {
      {P, "/logs/20261215/app.log", "app.log"},
      {P, "app.log", "app.log"},
      {P, "logs/dir/", "dir"},
      {P, "/", "/"},
      {P, "", "."},
      {P, "a\\b.log", "a\\b.log"},  // a backslash is an ordinary character here
      {W, "C:\\logs\\20261215\\app.log", "app.log"},
      {W, "C:/logs/mixed\\app.log", "app.log"},
      {W, "logs\\dir\\\\", "dir"},
      {W, "C:\\", "\\"},
      {W, "C:app.log", "app.log"},
      {W, "\\\\server\\share\\日志.log", "日志.log"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(baseName(c.in, c.style), c.want) << c.in;
}

TEST(PathTest, CleanResolvesDotsAndRepeatedSeparators) {
  // ".." removes the element before it, if there is one: in "a/../../x" the first cancels "a" and
  // the second stays, giving "../x". At a root it is dropped instead, and a share counts as part
  // of the root.
  const PathCase cases[] = {
      {P, "a//b/./c/", "a/b/c"},
      {P, "a/b/../c", "a/c"},
      {P, "../../x", "../../x"},
      {P, "a/../../x", "../x"},
      {P, "/../x", "/x"},
      {P, "./", "."},
      {P, "", "."},
      {P, "//x", "/x"},
      {W, "C:/logs//masked/", "C:\\logs\\masked"},
      {W, "C:\\logs\\..\\..\\x", "C:\\x"},
      {W, "logs/./a\\b", "logs\\a\\b"},
      {W, "\\\\srv\\share\\a\\..\\b", "\\\\srv\\share\\b"},
      {W, "..\\a", "..\\a"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(cleanPath(c.in, c.style), c.want) << c.in;
}

TEST(PathTest, JoinPutsOneSeparatorAndCleans) {
  struct JoinCase {
    PathStyle style;
    const char* a;
    const char* b;
    const char* want;
  };
  // No separator is added after an empty folder, which would turn a relative name into a rooted
  // one, nor after "C:", since "C:x" is relative to the drive's current folder and "C:\x" is not.
  const JoinCase cases[] = {
      {P, "out", "a.log.masked", "out/a.log.masked"},
      {P, "out/", "a.log.masked", "out/a.log.masked"},
      {P, "", "a.log.masked", "a.log.masked"},
      {P, "./out/../masked", "x", "masked/x"},
      {P, "/", "x", "/x"},
      {W, "C:\\logs\\masked", "a.log.masked", "C:\\logs\\masked\\a.log.masked"},
      {W, "C:/logs/masked/", "a.log.masked", "C:\\logs\\masked\\a.log.masked"},
      {W, "", "a.log.masked", "a.log.masked"},
      {W, "C:", "x", "C:x"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(joinPath(c.a, c.b, c.style), c.want) << c.a << " + " << c.b;
  }
}

// A listed entry's path: the folder tidied (".." kept, as it may follow a symbolic link), then
// one separator and the name.
TEST(PathTest, TidyAndJoinListedKeepDotDot) {
  // "C:/" keeps its separator for the same reason: "C:" alone would name another folder.
  const PathCase tidy[] = {
      {P, "a//b/./c/", "a/b/c"}, {P, "link/../y", "link/../y"},
      {P, "/../x", "/../x"},     {W, "C:/x/..\\y//", "C:\\x\\..\\y"},
      {W, "C:/", "C:\\"},
  };
  for (const PathCase& c : tidy) EXPECT_EQ(tidyPath(c.in, c.style), c.want) << c.in;
  struct JoinCase {
    PathStyle style;
    const char* dir;
    const char* name;
    const char* want;
  };
  // "." gives the bare name, with no "./" in front.
  const JoinCase joins[] = {
      {P, "", "a.log", "a.log"},
      {P, ".", "a.log", "a.log"},
      {P, "/", "a.log", "/a.log"},
      {P, "link/../y", "a.log", "link/../y/a.log"},
      {W, "C:", "a.log", "C:a.log"},
      {W, "C:\\", "a.log", "C:\\a.log"},
      {W, "\\\\srv\\share", "a.log", "\\\\srv\\share\\a.log"},
      {W, "x\\..", "a.log", "x\\..\\a.log"},
  };
  for (const JoinCase& c : joins) {
    EXPECT_EQ(joinListed(c.dir, c.name, c.style), c.want) << c.dir << " + " << c.name;
  }
}

// The two parts put together give the input back unchanged, mixed separators included. "C:" ends
// the directory part even with no separator behind it.
TEST(PathTest, SplitKeepsTrailingSeparatorWithDirectory) {
  SplitPath s = splitPath("logs/2026/*.log", P);
  EXPECT_EQ(s.dir, "logs/2026/");
  EXPECT_EQ(s.file, "*.log");
  s = splitPath("C:\\logs/x\\*.log", W);
  EXPECT_EQ(s.dir, "C:\\logs/x\\");
  EXPECT_EQ(s.file, "*.log");
  s = splitPath("C:*.log", W);
  EXPECT_EQ(s.dir, "C:");
  EXPECT_EQ(s.file, "*.log");
  s = splitPath("a\\*.log", P);
  EXPECT_EQ(s.dir, "");
  EXPECT_EQ(s.file, "a\\*.log");
}

}  // namespace
}  // namespace lumcrest::platform
