#include "platform/glob.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/test_support.h"

namespace lumcrest::platform {
namespace {

TEST(GlobTest, MatchNameFollowsTheWildcardSyntax) {
  struct Case {
    const char* pattern;
    const char* name;
    MatchResult want;
  };
  constexpr MatchResult Y = MatchResult::match, N = MatchResult::noMatch,
                        BAD = MatchResult::badPattern;
  const Case cases[] = {
      {"*.log", "app.log", Y},
      {"*.log", ".log", Y},  // a leading dot is not special
      {"*.log", "app.log.20261215.maskok", N},
      {"*.log*", "app.log.120000.maskok", Y},
      {"*", "", Y},
      {"a*b*c", "aXbYbZc", Y},
      {"a*b*c", "aXbYbZ", N},
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", N},
      {"?.log", "a.log", Y},
      {"?.log", "日.log", Y},  // one code point, three bytes
      {"??.log", "日.log", N},
      {"?.log", "\xff.log", Y},  // an invalid byte is one character
      // F8 to FF never begin a sequence: with continuation bytes behind, each byte is one
      {"????", "\xf9\xb9\xb9\xb9", Y},
      {"?", "\xf9\xb9\xb9\xb9", N},
      {"[\xf9]???", "\xf9\xb9\xb9\xb9", Y},
      {"?", "", N},
      {"[abc].log", "b.log", Y},
      {"[abc].log", "d.log", N},
      {"[a-z]*", "q1", Y},
      {"[a-z]*", "Q1", N},  // case-sensitive
      {"[^a-z]*", "Q1", Y},
      {"[^a-z]*", "q1", N},
      {"[一-龥].log", "日.log", Y},
      {"[z-a]x", "mx", N},  // a reversed range takes nothing
      {"[^z-a]x", "mx", Y},
      {"[-a]", "-", Y},  // "-" at either end is a member
      {"[a-]", "-", Y},
      {"[]]", "]", BAD},  // "]" closes at once: an empty set
      {"[]", "x", BAD},
      {"[^]", "x", BAD},
      {"[abc", "a", BAD},
      {"x[abc", "y", BAD},  // ill-formed even where the name already differs
      {"APP.log", "app.log", N},
      {"a\\b", "a\\b", Y},  // a backslash is a literal, never an escape
      {"a\\*", "a\\xyz", Y},
      // A pattern byte that stops inside a name's character (a pattern that is not UTF-8):
      // the "*" in front must still take the name's characters up to the right one.
      {"*\xcb*\x87", "\xcb\xafx\xcb\x87", Y},
      {"*\xcb*\x87", "\xcb\xafx\xcb\x88", N},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchName(c.pattern, c.name), c.want) << c.pattern << " ~ " << c.name;
  }
}

// An in-memory tree: directory path -> entry names; files are the entries that are no key.
struct FakeTree {
  std::map<std::string, std::set<std::string>> dirs;

  // Looks paths up as the system would: "a//b" and "a/b" name the same directory, and a path
  // ends at a NUL byte, as a C string does.
  GlobFs fs(PathStyle style) const {
    GlobFs f;
    f.isDir = [this, style](const std::string& p) {
      return dirs.count(cleanPath(p.c_str(), style)) > 0;
    };
    f.exists = [this](const std::string& path) {
      const std::string p = path.c_str();
      if (dirs.count(p)) return true;
      for (const auto& [dir, names] : dirs) {
        for (const std::string& n : names) {
          if (dir + "/" == p.substr(0, dir.size() + 1) && p.substr(dir.size() + 1) == n) {
            return true;
          }
          if (dir + "\\" == p.substr(0, dir.size() + 1) && p.substr(dir.size() + 1) == n) {
            return true;
          }
        }
      }
      return false;
    };
    f.list = [this, style](const std::string& d) {
      auto it = dirs.find(cleanPath(d.c_str(), style));
      if (it == dirs.end()) return std::vector<std::string>{};
      // Deliberately not sorted: the expansion must sort.
      return std::vector<std::string>(it->second.rbegin(), it->second.rend());
    };
    return f;
  }
};

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

TEST(GlobTest, ExpandsPosixPatternsInByteOrder) {
  FakeTree t;
  t.dirs["logs"] = {"20261214", "20261215", "notes.txt"};
  t.dirs["logs/20261215"] = {"b.log", "a.log", "B.log", "a.log.101010.maskok", "sub", "日.log"};
  t.dirs["logs/20261214"] = {"old.log"};
  t.dirs["logs/20261215/sub"] = {};
  t.dirs["."] = {"top.log", "logs"};
  struct Case {
    std::string pattern;
    const char* want;
  };
  const Case cases[] = {
      {"logs/20261215/*.log",
       "logs/20261215/B.log logs/20261215/a.log logs/20261215/b.log "
       "logs/20261215/日.log"},
      {"logs/*/*.log",
       "logs/20261214/old.log logs/20261215/B.log logs/20261215/a.log "
       "logs/20261215/b.log logs/20261215/日.log"},
      {"logs/2026121[4]/*", "logs/20261214/old.log"},
      {"logs/20261215/s*", "logs/20261215/sub"},  // directories match like files
      {"*.log", "top.log"},
      {"logs/20261215/a.log", "logs/20261215/a.log"},  // no wildcard: itself when it exists
      {"logs/20261215/zzz.log", ""},
      {"logs/20261216/*.log", ""},  // a missing dated folder gives nothing
      {"logs/notes.txt/*", ""},     // neither does a file taken as a folder
      {"logs/[2/*.log", ""},        // ill-formed folder element
      {"logs//20261215/?.log",
       "logs/20261215/B.log logs/20261215/a.log logs/20261215/b.log "
       "logs/20261215/日.log"},
      {"logs\\20261215\\*.log", ""},  // on posix a backslash separates nothing
      // Listed paths are joined, not cleaned: ".." stays where the pattern has it, since the
      // element in front of it may be a symbolic link. Repeated separators and "." go.
      {"logs/20261215/../2026121[4]/*", "logs/20261215/../20261214/old.log"},
      {"logs/*/../20261214/*", ""},  // listings hold no ".." entry
      {"./logs/.//20261214/o*", "logs/20261214/old.log"},
      // A path holding a NUL byte names no file, though the system would read it up to the NUL.
      {std::string("logs/20261215/a.log\0", 20), ""},
      {std::string("logs/20261215\0x/*.log", 21), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(joined(expandPattern(c.pattern, t.fs(PathStyle::posix), PathStyle::posix)), c.want)
        << c.pattern;
  }
}

TEST(GlobTest, ExpandsWindowsPatternsWithBothSeparators) {
  FakeTree t;
  t.dirs["C:\\logs"] = {"20261215", "x"};
  t.dirs["C:\\logs\\20261215"] = {"b.log", "a.log", "A.LOG", "日志.log"};
  t.dirs["C:\\logs\\x"] = {"c.log"};
  struct Case {
    const char* pattern;
    const char* want;
  };
  const Case cases[] = {
      {"C:\\logs\\20261215\\*.log",
       "C:\\logs\\20261215\\a.log C:\\logs\\20261215\\b.log C:\\logs\\20261215\\日志.log"},
      {"C:\\logs\\*\\*.log",
       "C:\\logs\\20261215\\a.log C:\\logs\\20261215\\b.log "
       "C:\\logs\\20261215\\日志.log C:\\logs\\x\\c.log"},
      {"C:/logs/20261215/a.*", "C:\\logs\\20261215\\a.log"},
      {"C:\\logs\\20261215\\*.LOG", "C:\\logs\\20261215\\A.LOG"},  // still case-sensitive
      {"C:/logs/x/..\\x//c*", "C:\\logs\\x\\..\\x\\c.log"},
      {"\\\\srv\\sh*\\x\\*.log", ""},  // a wildcard in the share name is ill-formed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(joined(expandPattern(c.pattern, t.fs(PathStyle::windows), PathStyle::windows)),
              c.want)
        << c.pattern;
  }
}

TEST(GlobTest, ExpandsPatternsOfAnyDepth) {
  // Every folder holds one folder "d", down to a depth of 12,000.
  constexpr int kDepth = 12000;
  GlobFs fs;
  fs.isDir = [](const std::string&) { return true; };
  fs.exists = [](const std::string&) { return true; };
  fs.list = [](const std::string& dir) {
    return dir.size() < 2 * kDepth ? std::vector<std::string>{"d"} : std::vector<std::string>{};
  };
  const auto repeat = [](std::string_view s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
  };
  EXPECT_EQ(joined(expandPattern(repeat("*/", kDepth) + "?", fs, PathStyle::posix)),
            repeat("d/", kDepth) + "d");
  // Far deeper than the tree, and than a stack could follow one call per element.
  EXPECT_EQ(joined(expandPattern(repeat("*/", 1000000) + "*", fs, PathStyle::posix)), "");
}

TEST(GlobTest, GlobFilesReadsTheRealFileSystem) {
  testing::ScratchDir dir;
  testing::writeFile("in/b.log", "");
  testing::writeFile("in/a.log", "");
  testing::writeFile("in/a.txt", "");
  testing::writeFile("in/with space %s.log", "");
  EXPECT_EQ(joined(globFiles("in/*.log")),
            testing::nativePath("in/a.log in/b.log in/with space %s.log"));
  EXPECT_EQ(joined(globFiles("in")), "in");
  EXPECT_EQ(joined(globFiles("missing/*")), "");
}

TEST(GlobTest, APathThroughASymbolicLinkAndDotDotIsThePathThatWasListed) {
  testing::ScratchDir dir;
  testing::writeFile("real/sub/keep", "");
  testing::writeFile("real/y/a.log", "");
  testing::writeFile("y/a.log", "");  // where "link/../y" leads when cleaned as text
  std::error_code ec;
  std::filesystem::create_directory_symlink("real/sub", "link", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  // "link/.." is "real", so the listing reads real/y; the path given must lead there too.
  EXPECT_EQ(joined(globFiles("link/../y/*.log")), testing::nativePath("link/../y/a.log"));
}

}  // namespace
}  // namespace lumcrest::platform
