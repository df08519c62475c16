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

  // Looks paths up as the system would: "a//b" and "a/b" name the same directory.
  GlobFs fs(PathStyle style) const {
    GlobFs f;
    f.isDir = [this, style](const std::string& p) { return dirs.count(cleanPath(p, style)) > 0; };
    f.exists = [this](const std::string& p) {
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
      auto it = dirs.find(cleanPath(d, style));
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
    const char* pattern;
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
  };
  for (const Case& c : cases) {
    EXPECT_EQ(joined(expandPattern(c.pattern, t.fs(PathStyle::windows), PathStyle::windows)),
              c.want)
        << c.pattern;
  }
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

}  // namespace
}  // namespace lumcrest::platform
