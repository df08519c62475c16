// What only the Windows side of the platform layer has to get right: names in any script
// through the wide-character API, logs still held open by the program writing them, the
// rename that never replaces, drive roots and both separators, and the system's own texts.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace lumcrest::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// The UTF-8 text of a std::filesystem path (its native form is UTF-16).
std::string utf8(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

std::string readAll(std::string_view path) {
  Result<InputFile> in = InputFile::open(path);
  EXPECT_FALSE(in.error) << in.error.text;
  std::string out;
  char buf[256];
  for (;;) {
    Result<size_t> n = in.value.read(buf, sizeof buf);
    EXPECT_FALSE(n.error) << n.error.text;
    if (n.error || n.value == 0) return out;
    out.append(buf, n.value);
  }
}

void writeAll(std::string_view path, std::string_view content) {
  Result<OutputFile> out = OutputFile::create(path, OutputFile::Mode::truncate, 0666);
  ASSERT_FALSE(out.error) << out.error.text;
  ASSERT_FALSE(out.value.write(content.data(), content.size()));
  ASSERT_FALSE(out.value.close());
}

// Another program's handle on a file, opened the way a logger typically does: for writing,
// letting others read but neither write nor rename nor delete it.
struct ForeignWriter {
  HANDLE h;
  explicit ForeignWriter(const fs::path& p)
      : h(::CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ForeignWriter(const ForeignWriter&) = delete;
  ForeignWriter& operator=(const ForeignWriter&) = delete;
  ~ForeignWriter() { close(); }
  void close() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
};

TEST(WindowsPlatformTest, ChineseNamesRoundTripThroughCreateListAndRename) {
  ScratchDir dir;
  const std::string folder = "日志\\二〇二六/服务器";
  ASSERT_FALSE(makeDirs(folder, 0755));
  const std::string file = folder + "\\订单.log";
  writeAll(file, "手机 13812345678\n");

  // The names on disk are the UTF-16 forms of the UTF-8 texts, not the bytes read in some
  // ANSI code page.
  EXPECT_TRUE(fs::is_regular_file(fs::path(L"日志\\二〇二六\\服务器\\订单.log")));

  Result<FileKind> kind = statPath(file);
  EXPECT_FALSE(kind.error);
  EXPECT_EQ(kind.value, FileKind::file);
  EXPECT_EQ(statPath(folder).value, FileKind::directory);
  EXPECT_EQ(readAll(file), "手机 13812345678\n");

  Result<std::vector<std::string>> names = listDir(folder);
  ASSERT_FALSE(names.error) << names.error.text;
  EXPECT_EQ(names.value, std::vector<std::string>{"订单.log"});

  bool existed = true;
  ASSERT_FALSE(renameNoReplace(file, file + ".235959.maskok", &existed));
  EXPECT_FALSE(existed);
  EXPECT_EQ(listDir("日志/二〇二六\\服务器").value,
            std::vector<std::string>{"订单.log.235959.maskok"});
  EXPECT_TRUE(fs::exists(fs::path(L"日志\\二〇二六\\服务器\\订单.log.235959.maskok")));

  ASSERT_FALSE(replaceFile(file + ".235959.maskok", "日志\\副本.masked"));
  EXPECT_EQ(listDir("日志").value.size(), 2u);
  EXPECT_TRUE(fs::is_regular_file(fs::path(L"日志\\副本.masked")));
  ASSERT_FALSE(removeFile("日志\\副本.masked"));
  EXPECT_EQ(statPath("日志\\副本.masked").value, FileKind::missing);
}

TEST(WindowsPlatformTest, MakeDirsAcceptsBothSeparatorsAndDriveRoots) {
  ScratchDir dir;
  const std::string here = utf8(fs::current_path());  // "X:\...": an absolute path on a drive
  const std::string drive = here.substr(0, 3);        // "X:\"
  const struct {
    std::string path;
    const char* check;  // the directory that must exist afterwards, "" for none to create
  } cases[] = {
      {drive, ""},
      {here.substr(0, 2), ""},  // "X:", the current folder of the drive
      {"a/b\\c", "a\\b\\c"},
      {"d\\\\e//f\\", "d\\e\\f"},
      {here + "\\g/h", "g\\h"},
      {here.substr(2) + "/i\\j", "i\\j"},  // "\...": rooted on the current drive
      {"a\\b\\..\\k", "a\\k"},
      {"\\\\?\\" + here + "\\l\\m", "l\\m"},  // the long-path form: its root is "\\?\X:\"
  };
  for (const auto& c : cases) {
    Error e = makeDirs(c.path, 0755);
    EXPECT_FALSE(e) << c.path << ": " << e.text;
    if (*c.check) {
      EXPECT_TRUE(fs::is_directory(c.check)) << c.path;
    }
  }

  // A file in the way is an error that names the element that could not be made.
  writeAll("plain", "x");
  Error e = makeDirs("plain\\sub", 0755);
  EXPECT_EQ(e.text.rfind("mkdir plain: ", 0), 0u) << e.text;
}

TEST(WindowsPlatformTest, RenameNoReplaceRefusesAnExistingTarget) {
  ScratchDir dir;
  writeAll("a.log", "new");
  writeAll("a.log.120000.maskok", "old");

  bool existed = false;
  Error e = renameNoReplace("a.log", "a.log.120000.maskok", &existed);
  EXPECT_TRUE(existed);
  EXPECT_EQ(e.text.rfind("rename a.log a.log.120000.maskok: ", 0), 0u) << e.text;
  EXPECT_EQ(readAll("a.log"), "new");
  EXPECT_EQ(readAll("a.log.120000.maskok"), "old");

  // The replacing rename does replace.
  ASSERT_FALSE(replaceFile("a.log", "a.log.120000.maskok"));
  EXPECT_EQ(readAll("a.log.120000.maskok"), "new");
  EXPECT_EQ(statPath("a.log").value, FileKind::missing);
}

TEST(WindowsPlatformTest, LogHeldOpenByItsWriterCanBeReadButNotRenamed) {
  ScratchDir dir;
  writeAll("app.log", "line 1\n");
  ForeignWriter writer(L"app.log");
  ASSERT_NE(writer.h, INVALID_HANDLE_VALUE);

  EXPECT_EQ(readAll("app.log"), "line 1\n");

  // The writer did not allow renaming: the refusal is reported, not a done marker.
  bool existed = true;
  Error e = renameNoReplace("app.log", "app.log.080000.maskok", &existed);
  EXPECT_FALSE(existed);
  EXPECT_EQ(e.text.rfind("rename app.log app.log.080000.maskok: ", 0), 0u) << e.text;
  EXPECT_EQ(statPath("app.log").value, FileKind::file);

  writer.close();
  EXPECT_FALSE(renameNoReplace("app.log", "app.log.080000.maskok", &existed));
}

// Bytes that are not UTF-8 (here "中文" saved in GBK, and a lone 0xFF) name no file: no call
// reaches a file whose name has U+FFFD in their place, or creates one.
TEST(WindowsPlatformTest, PathsThatAreNotUtf8NameNoFile) {
  ScratchDir dir;
  writeAll("\xEF\xBF\xBD.log", "replacement character");  // U+FFFD
  ASSERT_FALSE(makeDirs("\xEF\xBF\xBD\xEF\xBF\xBD", 0755));
  const std::string gbk = "\xD6\xD0\xCE\xC4", ff = "\xFF.log";
  const std::string why = ": path is not valid UTF-8";
  Result<FileKind> kind = statPath(ff);
  EXPECT_EQ(kind.error.text, "stat " + ff + why);
  EXPECT_EQ(kind.value, FileKind::other);
  EXPECT_EQ(makeDirs(gbk + "\\out", 0755).text, "mkdir " + gbk + "\\out" + why);
  EXPECT_EQ(InputFile::open(ff).error.text, "open " + ff + why);
  EXPECT_EQ(OutputFile::create(gbk + "\\a.log", OutputFile::Mode::truncate, 0666).error.text,
            "open " + gbk + "\\a.log" + why);
  EXPECT_EQ(replaceFile("a", ff).text, "rename a " + ff + why);
  bool existed = true;
  EXPECT_EQ(renameNoReplace(ff, "b", &existed).text, "rename " + ff + " b" + why);
  EXPECT_FALSE(existed);
  EXPECT_EQ(removeFile(ff).text, "remove " + ff + why);
  EXPECT_EQ(listDir(gbk).error.text, "list " + gbk + why);
  EXPECT_EQ(readAll("\xEF\xBF\xBD.log"), "replacement character");
  Result<std::vector<std::string>> names = listDir(".");
  std::sort(names.value.begin(), names.value.end());
  EXPECT_EQ(names.value,
            (std::vector<std::string>{"\xEF\xBF\xBD.log", "\xEF\xBF\xBD\xEF\xBF\xBD"}));
}

// Names the Win32 layer would take for devices or trim, and paths past 260 characters, are
// files like any other: created, listed, read, renamed and removed as they are spelt. (Wine
// does not enforce the length limit; the conversion's own tests show the form that lifts it.)
TEST(WindowsPlatformTest, DeviceNamesTrailingDotsAndLongPathsAreOrdinaryFiles) {
  ScratchDir dir;
  const std::string deep = std::string(150, 'd') + "\\" + std::string(150, 'e');
  const std::string here = utf8(fs::current_path());
  ASSERT_FALSE(makeDirs(deep, 0755));
  ASSERT_FALSE(makeDirs("odd", 0755));
  const std::string longName = std::string(200, 'f') + ".log";
  struct Case {
    std::string folder, name;
  };
  const Case cases[] = {
      {"odd", "aux.log"},
      {"odd", "con.log"},
      {"odd", "nul.txt"},
      {"odd", "trail."},
      {"odd", "blank "},
      {deep, longName},
      {here + "\\" + deep, "abs.log"},
  };
  for (const Case& c : cases) {
    const std::string path = c.folder + "\\" + c.name;
    writeAll(path, "x " + c.name);
    EXPECT_EQ(statPath(path).value, FileKind::file) << c.name;
    EXPECT_EQ(readAll(path), "x " + c.name) << c.name;
    Result<std::vector<std::string>> names = listDir(c.folder);
    EXPECT_NE(std::find(names.value.begin(), names.value.end(), c.name), names.value.end())
        << c.name << ": " << names.error.text;
    bool existed = true;
    EXPECT_FALSE(renameNoReplace(path, path + ".120000.maskok", &existed)) << c.name;
    EXPECT_FALSE(replaceFile(path + ".120000.maskok", path)) << c.name;
    EXPECT_FALSE(removeFile(path)) << c.name;
    EXPECT_EQ(statPath(path).value, FileKind::missing) << c.name;
  }
  // Nothing went to a device or to a name without the dot or the blank.
  Result<std::vector<std::string>> odd = listDir("odd");
  EXPECT_TRUE(odd.value.empty()) << odd.value.size();
}

TEST(WindowsPlatformTest, ErrorReasonsAreTheSystemsTextInUtf8WithoutLineBreak) {
  ScratchDir dir;
  for (int code :
       {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ERROR_SHARING_VIOLATION}) {
    std::string reason = systemReason(code);
    EXPECT_FALSE(reason.empty()) << code;
    EXPECT_NE(reason.rfind("error ", 0), 0u) << code << ": no system text, " << reason;
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << code << ": " << reason;
    EXPECT_NE(reason.back(), ' ') << code;
  }
  EXPECT_EQ(diskFullCode(), ERROR_DISK_FULL);

  // A failed open carries the path as given (UTF-8) and the system's reason.
  Result<InputFile> in = InputFile::open("缺失.log");
  EXPECT_EQ(in.error.text, "open 缺失.log: " + systemReason(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(in.error.reason, systemReason(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(in.value.isOpen());

  ASSERT_FALSE(makeDirs("文件夹", 0755));
  in = InputFile::open("文件夹");
  EXPECT_EQ(in.error.text, "open 文件夹: is a directory");

  // An injected fault goes through the same text.
  injectFault(Op::open, 1, ERROR_ACCESS_DENIED);
  in = InputFile::open("x.log");
  EXPECT_EQ(in.error.text, "open x.log: " + systemReason(ERROR_ACCESS_DENIED));
  clearFaults();
}

}  // namespace
}  // namespace lumcrest::platform

#endif  // _WIN32
