// Where paths cross into the system: a NUL byte never cuts a path short to name another file,
// and on Windows the UTF-16 and extended-length forms the wide-character calls get.
#include "platform/os_path.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/platform.h"
#include "support/test_support.h"

namespace lumcrest::platform {
namespace {

using testing::listNames;
using testing::readFile;
using testing::writeFile;

// Each call is given a path that, cut at its NUL byte, names a file or folder that exists.
TEST(OsPathTest, APathHoldingANulByteNamesNoFile) {
  testing::ScratchDir dir;
  // These are the names the calls below would reach if a path ended at its NUL: "a.log" and
  // "b.log" for the file calls, "d" for the folder calls. The contents differ, so a rename or
  // truncation that went through would show.
  writeFile("a.log", "a");
  writeFile("b.log", "b");
  writeFile("d/in.log", "in");
  // Built with an explicit length, since a "\0" inside a plain literal would end the string when
  // it is converted, and the byte would never reach the call.
  const std::string nul(1, '\0');
  struct Case {
    const char* label;
    // Wraps calls of different signatures so that one loop can run them; those that return a
    // Result hand on just its error.
    std::function<Error()> call;
    std::string wantError;
  };
  const Case cases[] = {
      {"stat",
       [&] {
         Result<FileKind> r = statPath("a.log" + nul + "x");
         // A refused path is reported as other, not as missing, so a caller that looks at the kind
         // alone does not take it for a file that is absent.
         EXPECT_EQ(r.value, FileKind::other);
         return r.error;
       },
       "stat a.log\\0x: path holds a NUL byte"},
      {"mkdir", [&] { return makeDirs("d" + nul + "/sub", 0755); },
       "mkdir d\\0/sub: path holds a NUL byte"},
      {"open", [&] { return InputFile::open("a.log" + nul).error; },
       "open a.log\\0: path holds a NUL byte"},
      {"create",
       [&] {
         // Cut at the NUL, this would open "a.log" in truncate mode and empty it, which the
         // content check in the loop would catch.
         return OutputFile::create("a.log" + nul + ".tmp", OutputFile::Mode::truncate, 0644).error;
       },
       "open a.log\\0.tmp: path holds a NUL byte"},
      {"rename onto", [&] { return replaceFile("b.log", "a.log" + nul + "x"); },
       "rename b.log a.log\\0x: path holds a NUL byte"},
      {"rename from", [&] { return replaceFile("a.log" + nul, "c.log"); },
       "rename a.log\\0 c.log: path holds a NUL byte"},
      {"rename without replacing",
       [&] {
         // Starts as true, so the check below passes only if the call itself sets it to false on
         // this early refusal.
         bool existed = true;
         Error e = renameNoReplace("b.log", "b.log" + nul + ".1.maskok", &existed);
         EXPECT_FALSE(existed);
         return e;
       },
       "rename b.log b.log\\0.1.maskok: path holds a NUL byte"},
      {"remove", [&] { return removeFile("a.log" + nul + "/x"); },
       "remove a.log\\0/x: path holds a NUL byte"},
      {"list", [&] { return listDir("d" + nul).error; }, "list d\\0: path holds a NUL byte"},
      {"snapshot", [&] { return snapshotPath("a.log" + nul + "x").error; },
       "stat a.log\\0x: path holds a NUL byte"},
      {"writer probe", [&] { return writersOf("a.log" + nul + "x").error; },
       "open a.log\\0x: path holds a NUL byte"},
  };
  // The rows share one folder, and the whole tree is checked after each one. A call that got
  // through is therefore reported under its own label: "rename onto", cut short, would leave no
  // b.log and "b" in a.log.
  for (const Case& c : cases) {
    const Error e = c.call();
    // The message spells the NUL as a backslash and a zero, so the text can be printed whole and
    // still shows where the byte was.
    EXPECT_EQ(e.text, c.wantError) << c.label;
    EXPECT_EQ(e.reason, "path holds a NUL byte") << c.label;
    EXPECT_EQ(listNames("."), "a.log b.log d") << c.label;
    EXPECT_EQ(listNames("d"), "in.log") << c.label;
    EXPECT_EQ(readFile("a.log"), "a") << c.label;
    EXPECT_EQ(readFile("b.log"), "b") << c.label;
  }
}

TEST(OsPathTest, Utf8BecomesUtf16AndAnythingElseIsRefused) {
  struct Case {
    const char* label;
    std::string in;
    // Counted in UTF-16 units: U+1F600 lies past U+FFFF and takes the pair D83D DE00, so four
    // bytes of input become two units.
    std::u16string want;  // for valid input
    bool valid;
  };
  // The refused rows include sequences that a lax decoder would turn into something: C0 AF and E0
  // 80 AF both work out to "/", ED A0 80 to the surrogate D800, and F4 90 80 80 to 110000, one
  // past the highest code point.
  const Case cases[] = {
      {"empty", "", u"", true},
      {"ASCII", "C:\\logs\\a.log", u"C:\\logs\\a.log", true},
      {"two-byte", "\xC2\x80\xC3\xA9", u"\u0080\u00E9", true},
      {"Chinese", "日志\\中文.log", u"日志\\中文.log", true},
      {"four-byte", "\xF0\x9F\x98\x80", u"\U0001F600", true},
      {"highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
      {"GBK", "\xD6\xD0\xCE\xC4\\a.log", u"", false},  // "中文" saved in GBK
      {"lone continuation", "a\x80", u"", false},
      {"byte FF", "\xFF", u"", false},
      {"cut short", "a\xE4\xB8", u"", false},
      {"two-byte lead then ASCII", "\xC3\x28", u"", false},
      {"overlong slash", "\xC0\xAF", u"", false},
      {"overlong three-byte", "\xE0\x80\xAF", u"", false},
      {"surrogate", "\xED\xA0\x80", u"", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"", false},
  };
  for (const Case& c : cases) {
    std::u16string out;
    EXPECT_EQ(utf8ToUtf16(c.in, out), c.valid) << c.label;
    // For refused input just the return value is checked; the test sets no rule for what is left
    // in out.
    if (c.valid) {
      EXPECT_TRUE(out == c.want) << c.label;
    }
  }
}

TEST(OsPathTest, WindowsPathsTakeTheExtendedLengthForm) {
  struct Case {
    const char* label;
    // The current folder is passed in as text, so the rows need no real drive or share and the
    // test never changes folder. An empty cwd stands for one that is not known.
    std::string path, cwd, want;
  };
  // Each name is 300 characters long, so the "long" row's path has 3 + 300 + 1 + 300 = 604, well
  // past the usual limit of 260.
  const std::string folder(300, 'd'), file = std::string(296, 'f') + ".log";
  const Case cases[] = {
      {"drive path", "C:\\logs\\a.log", "D:\\w", "\\\\?\\C:\\logs\\a.log"},
      {"slashes, dots", "c:/logs/./x/../a.log", "", "\\\\?\\c:\\logs\\a.log"},
      {"repeated separators", "C:\\\\logs//a.log\\", "", "\\\\?\\C:\\logs\\a.log"},
      {"drive root", "C:\\", "", "\\\\?\\C:\\"},
      {"above the root", "C:\\..\\..\\x", "", "\\\\?\\C:\\x"},
      {"device name", "C:\\logs\\aux.log", "", "\\\\?\\C:\\logs\\aux.log"},
      {"trailing dot and blank kept", "C:\\logs\\name. ", "", "\\\\?\\C:\\logs\\name. "},
      {"long", "C:\\" + folder + "\\" + file, "", "\\\\?\\C:\\" + folder + "\\" + file},
      {"relative", "in\\a.log", "C:\\work", "\\\\?\\C:\\work\\in\\a.log"},
      {"relative, up", "..\\x\\con.log", "C:\\work\\sub", "\\\\?\\C:\\work\\x\\con.log"},
      {"relative dot", ".", "C:\\work\\", "\\\\?\\C:\\work"},
      {"relative, long cwd", "a.log", "C:\\" + folder, "\\\\?\\C:\\" + folder + "\\a.log"},
      {"rooted on the cwd's drive", "\\top\\x", "D:\\work", "\\\\?\\D:\\top\\x"},
      {"share", "\\\\server\\share\\d\\a.log", "", "\\\\?\\UNC\\server\\share\\d\\a.log"},
      {"share, slashes", "//server/share/d/../nul.txt", "", "\\\\?\\UNC\\server\\share\\nul.txt"},
      {"share root", "\\\\server\\share", "", "\\\\?\\UNC\\server\\share"},
      {"relative on a share", "a.log", "\\\\srv\\sh\\work", "\\\\?\\UNC\\srv\\sh\\work\\a.log"},
      {"rooted on a share", "\\x", "\\\\srv\\sh\\work", "\\\\?\\UNC\\srv\\sh\\x"},
      {"cwd in extended form", "a", "\\\\?\\C:\\work", "\\\\?\\C:\\work\\a"},
      {"cwd on a share, extended", "a", "\\\\?\\UNC\\srv\\sh", "\\\\?\\UNC\\srv\\sh\\a"},
      // Passed on as they are.
      {"already extended", "\\\\?\\C:\\x\\..\\y", "C:\\w", "\\\\?\\C:\\x\\..\\y"},
      {"device form", "\\\\.\\pipe\\x", "C:\\w", "\\\\.\\pipe\\x"},
      {"relative to a drive's folder", "C:x.log", "D:\\w", "C:x.log"},
      {"empty", "", "C:\\w", ""},
      {"server without share", "\\\\server", "C:\\w", "\\\\server"},
      {"cwd unknown", "a.log", "", "a.log"},
  };
  // Where no full path can be formed, as for "C:x.log" or a relative path with no cwd, the
  // expected result is the input unchanged, not an error.
  for (const Case& c : cases) EXPECT_EQ(extendedLengthPath(c.path, c.cwd), c.want) << c.label;
}

}  // namespace
}  // namespace lumcrest::platform
