// The engine's own contract: what compiles, what a replacement produces on the corners the
// generated lines of differential_test.cpp reach only by chance, and lines of the full length.
#include "regex/regex.h"

#include <gtest/gtest.h>

#include <string>

namespace lumcrest::regex {
namespace {

// The replacement into a string, checked against the same one made ready for the pattern
// (prepareReplacement()) and written to a line buffer.
std::string replace(const char* pattern, const char* tmpl, const std::string& in) {
  Result<Regex> re = compile(pattern);
  EXPECT_FALSE(re.error) << re.error.text;
  Scratch scratch;
  std::string out = "untouched";
  const bool changed = replaceAll(re.value, parseTemplate(tmpl), in, out, scratch);
  LineBuffer line;
  line.start();
  const Replacement prepared = prepareReplacement(re.value, parseTemplate(tmpl));
  EXPECT_EQ(prepared.inPlace, replacesInPlace(re.value, parseTemplate(tmpl))) << pattern;
  EXPECT_EQ(replaceAll(re.value, prepared, in, line, scratch), changed) << pattern;
  if (!changed) {
    EXPECT_EQ(out, "untouched") << "out changed without a match";
    return in;
  }
  EXPECT_EQ(line.view(), out) << pattern << " made ready, in \"" << in << "\"";
  return out;
}

// The same replacement made in the line itself, for a template that only masks characters one
// for one; for any other template the line is left alone and the result is false.
std::string replaceWithin(const char* pattern, const char* tmpl, std::string line) {
  Result<Regex> re = compile(pattern);
  EXPECT_FALSE(re.error) << re.error.text;
  Scratch scratch;
  const Template parsed = parseTemplate(tmpl);
  const std::string before = line;
  std::string prepared = line;
  const bool readyChanged =
      replaceInPlace(re.value, prepareReplacement(re.value, parsed), prepared, scratch);
  const bool changed = replaceInPlace(re.value, parsed, line, scratch);
  EXPECT_EQ(readyChanged, changed) << pattern;
  EXPECT_EQ(prepared, line) << pattern << " made ready, in \"" << before << "\"";
  if (!replacesInPlace(re.value, parsed)) {
    EXPECT_FALSE(changed);
    EXPECT_EQ(line, before) << "a replacement that moves text was made in place";
    return replace(pattern, tmpl, before);
  }
  return line;
}

// "a" inside `depth` groups.
std::string nested(int depth) { return std::string(depth, '(') + "a" + std::string(depth, ')'); }

TEST(Compile, RejectsWhatIsOutsideTheSyntax) {
  struct Case {
    std::string pattern;
    const char* why;
  };
  const Case cases[] = {
      {"(ab", "missing closing )"},
      {"ab)", "unmatched )"},
      {"[ab", "missing closing ]"},
      {"[b-a]", "bad character range"},
      {"*a", "missing argument"},
      {"a**", "bad repetition operator"},
      {"a+?", "non-greedy"},
      {"a{3,2}", "bad repetition count"},
      {"a{1001}", "bad repetition count"},
      {"^a", "anchors"},
      {"a\\q", "unsupported escape"},
      {"a\\", "trailing backslash"},
      {"(?i)\xC3\xA9", "non-ASCII character under (?i)"},
      {"a(?i)b", "flags only at the start"},
      {"a?", "can match empty text"},
      {"(a|)", "can match empty text"},
      {"\xFF", "invalid UTF-8"},
      // One level deeper than the engine takes, and deep enough to overflow the stack if the
      // parser recursed on regardless.
      {nested(1001), "groups nested too deeply"},
      {nested(200000), "groups nested too deeply"},
  };
  for (const Case& c : cases) {
    Result<Regex> re = compile(c.pattern);
    ASSERT_TRUE(re.error) << c.pattern;
    EXPECT_NE(re.error.text.find(c.why), std::string::npos) << c.pattern << ": " << re.error.text;
  }
}

TEST(Compile, TakesGroupsNestedAsDeepAsTheBound) {
  EXPECT_EQ(replace(nested(1000).c_str(), "<$1000>", "xay"), "x<a>y");
}

TEST(Replace, SemanticsTable) {
  struct Case {
    const char* label;
    const char* pattern;
    const char* tmpl;
    std::string in, want;
  };
  const Case cases[] = {
      {"alternatives are tried left to right", "(a|ab)(c|bcd)(d*)", "[$1|$2|$3]", "abcd",
       "[a|bcd|]"},
      {"a match that begins behind the attempt the automaton made first (the beginning is found "
       "scanning back from its end)",
       "(?i)([a-z0-9._%+-])([a-z0-9._%+-]+)(@[a-z0-9.-]+\\.[a-z]{2,})", "$1***$3",
       "ab@cd@ef.com x@y.z", "ab@c***@ef.com x@y.z"},
      {"greedy takes as much as it can", "(a+)(a*)", "[$1|$2]", "aaa", "[aaa|]"},
      {"a group that took no part is empty", "x(y)?z", "<$1>", "xz xyz", "<> <y>"},
      {"replaced text is not searched again", "aa", "a", "aaaa", "aa"},
      {"matches do not overlap", "\\d{3}", "#", "12345678", "##78"},
      {"counted range and open count", "a{2,3}b{2,}", "#", "aaaabbb ab aabb", "a# ab #"},
      {"template: $ with no name, unknown and out-of-range names", "(a)", "$-$1x-$9-$", "a",
       "$---$"},
      {"(?i) folds ASCII letters and keeps the text's case", "(?i)abc", "[$0]", "xAbC aBc",
       "x[AbC] [aBc]"},
      {"(?i) k matches KELVIN SIGN, s matches LONG S", "(?i)(ks)+", "#", "\xE2\x84\xAA\xC5\xBF kS",
       "# #"},
      {"(?i) capitals in front of a byte every match holds", "(?i)(token)=(\\w+)", "<$1|$2>",
       "a TOKEN=x, ToKeN=y token=z", "a <TOKEN|x>, <ToKeN|y> <token|z>"},
      {"without (?i) there is no folding", "ks", "#", "\xE2\x84\xAA\xC5\xBF KS ks",
       "\xE2\x84\xAA\xC5\xBF KS #"},
      {"\\s is not vertical tab", "a\\sb", "#", "a\vb a\tb a\fb", "a\vb # #"},
      {"\\d and \\w are ASCII only", "\\w\\d", "#", "\xC3\xA9\xD9\xA3 a1", "\xC3\xA9\xD9\xA3 #"},
      {"an undecodable byte is one character for a negated set", "a[^@]b", "#",
       "a\xFF"
       "b a\xE2\x84"
       "b a\xE4\xB8\xAD"
       "b",
       "# a\xE2\x84"
       "b #"},
      {"an undecodable byte matches no positive set or literal", "a[ -~]b", "#",
       "a\x80"
       "b a+b",
       "a\x80"
       "b #"},
      {"a surrogate or overlong form is several undecodable bytes", "[^x]{3}", "#",
       "\xED\xA0\x80\xC0\xAF", "#\xC0\xAF"},
      {"a search that skips to a required byte backs up over what may precede it, stopping at "
       "the last byte that may not, however far back",
       "([a-z])([^@]+)(@[a-z]+)", "$1*$3", "@@" + std::string(30, 'y') + "@cd", "@@y*@cd"},
      {"a search whose first candidate begins no match keeps the text before the later match",
       "ab+c", "#", "zabd abbc", "zabd #"},
      {"a group closed only after the match's end takes no part", "(a)(b(c)de)?", "[$1|$3]",
       "abcdx", "[a|]bcdx"},
      {"a match longer than the first reading's reach", "([a-z])([^@]+)(@[a-z]+)", "$1*$3",
       "go " + std::string(300, 'y') + "@cd", "g*@cd"},
      {"a fixed-shape template that masks one for one keeps the text between and behind",
       "(\\d)\\d(\\d)", "$1*$2", "a123b456c78", "a1*3b4*6c78"},
      {"a fixed-shape template may leave a group out and mask its place", "(\\d)\\d(\\d)", "x*$2",
       "123 456", "x*3 x*6"},
      {"a fixed-shape template that masks one for one in several places", "(\\d)\\d(\\d)\\d",
       "$1*$2*", "1234 56789", "1*3* 5*7*9"},
      {"a fixed shape: dense matches, a long stretch with none, then one more", "(\\d)\\d(\\d)",
       "$1*$2", "123456789" + std::string(200, 'x') + "12 345",
       "1*34*67*9" + std::string(200, 'x') + "12 3*5"},
      {"a fixed-shape template that reorders groups or changes the length", "(\\d)\\d(\\d)",
       "$2$1|$1**$2", "123 4567", "31|1**3 64|4**67"},
      {"bounded runs: a start whose greedy reading fails gives way to the next one",
       "(\\d{1,3}\\.\\d{1,3}\\.)\\d{1,3}\\.\\d{1,3}", "$1*.*", "1234.5.6.7 x 1.2.3.4.5 9.8.7",
       "1234.5.*.* x 1.2.*.*.5 9.8.7"},
      {"bounded runs: a fixed run, then a varying one of the same set, groups at their edges",
       "(\\d{2})\\d{1,2}[.:]([a-z]{2,3})", "<$1|$2>", "1234:abcd 12.a 123.ab",
       "<12|abc>d 12.a <12|ab>"},
      {"a varying run followed by one of the same set gives characters back", "\\d{1,3}\\d{2}", "#",
       "1234 12", "# 12"},
      {"bounded runs: the last run takes what it can up to its bound", "[a-c]{2,4}", "#",
       "abcabcx a ab", "##x a #"},
      // A line's searches read windows of 64 bytes; a match may end on a window's last byte.
      {"bounded runs: an address that ends a line on the last byte of a window",
       "(\\d{1,3}\\.\\d{1,3}\\.)\\d{1,3}\\.\\d{1,3}", "$1*.*", std::string(72, 'w') + "10.0.0.1",
       std::string(72, 'w') + "10.0.*.*"},
      {"bounded runs: a match of all its most bytes ends on a window's last byte",
       "(\\d{1,2})\\.(\\d{2})", "<$1|$2>",
       std::string(75, 'w') + "12.34" + std::string(20, 'w') + "1.23",
       std::string(75, 'w') + "<12|34>" + std::string(20, 'w') + "<1|23>"},
      {"a loop that only a few bytes leave is jumped through to the first of them",
       "k=([^\"'\\s,]+)", "k=<$1>",
       "k=abc def k=x,y k=\xE4\xB8\xAD\"z k=" + std::string(40, 'v') + "\tend",
       "k=<abc> def k=<x>,y k=<\xE4\xB8\xAD>\"z k=<" + std::string(40, 'v') + ">\tend"},
      {"non-ASCII text around a match is copied", "\\d+", "#",
       "\xE4\xB8\xAD"
       "12\xE6\x96\x87",
       "\xE4\xB8\xAD#\xE6\x96\x87"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replace(c.pattern, c.tmpl, c.in), c.want) << c.label;
    EXPECT_EQ(replaceWithin(c.pattern, c.tmpl, c.in), c.want) << c.label << " (in place)";
  }
}

TEST(Replace, FullLengthLines) {
  // A 65,535-byte line: the group matcher's bitmap and positions span all of it.
  const std::string local(65535 - 12, 'x');
  EXPECT_EQ(replace("(?i)([a-z0-9._%+-])([^@]+)(@[a-z0-9.-]+\\.[a-z]{2,})", "$1***$3",
                    local + "@example.com"),
            "x***@example.com");
  std::string digits, masked;
  for (int i = 0; i < 5957; ++i) digits += "13812345678", masked += "138****5678";
  EXPECT_EQ(replace("(1[3-9]\\d)\\d{4}(\\d{4})", "$1****$2", digits), masked);
  EXPECT_EQ(replace("(?i)(password)(\\s*[:=])([^\\s]+)", "$1$2***", std::string(65535, 'p')),
            std::string(65535, 'p'));
}

// A caller that knows no match begins before an offset may start the search there, even
// inside a character; the text in front is copied all the same.
TEST(Replace, StartsWhereTheCallerSaysNoMatchBeginsBefore) {
  struct Case {
    const char* pattern;
    const char* tmpl;
    std::string in;
    std::size_t from;
    std::string want;
  };
  const Case cases[] = {
      {"\\d+", "#", "ab 12 cd 34", 3, "ab # cd #"},
      {"\\d+", "#", "ab 12 cd 34", 6, "ab 12 cd #"},
      {"(1[3-9]\\d)\\d{4}(\\d{4})", "$1****$2", "x 13812345678 y", 2, "x 138****5678 y"},
      {"(?i)(token)(\\s*[:=]\\s*)([^\\s,]+)", "$1$2***", "id, Token = abc", 4, "id, Token = ***"},
      // No match begins right at the offset, though one may start with its byte.
      {"(1[3-9]\\d)\\d{4}(\\d{4})", "$1****$2", "x 1381234567 13812345678", 2,
       "x 1381234567 138****5678"},
      {"(\\d{1,3}\\.\\d{1,3}\\.)\\d{1,3}\\.\\d{1,3}", "$1*.*", "v 1234.5.6.7 and 10.0.0.1", 2,
       "v 1234.5.*.* and 10.0.*.*"},
      {"(?i)(token)(\\s*[:=]\\s*)([^\\s,]+)", "$1$2***", "tokens token=abc", 0, "tokens token=***"},
      {"\\d+", "#",
       "\xE4\xB8\xAD"
       "12",
       1,
       "\xE4\xB8\xAD"
       "#"},
      {"\\d+", "#", "no digits", 99, "no digits"},
  };
  for (const Case& c : cases) {
    Result<Regex> re = compile(c.pattern);
    ASSERT_FALSE(re.error) << re.error.text;
    Scratch scratch;
    std::string out = c.in;
    replaceAll(re.value, parseTemplate(c.tmpl), c.in, out, scratch, c.from);
    EXPECT_EQ(out, c.want) << c.pattern << " from " << c.from << " in \"" << c.in << "\"";
  }
}

// One that knows no match begins at or after an offset may say so: no search starts there,
// and the rest of the line is copied as it stands.
TEST(Replace, StopsWhereTheCallerSaysNoMatchBeginsBehind) {
  struct Case {
    const char* pattern;
    const char* tmpl;
    std::string in;
    std::size_t until;
    std::string want;
  };
  const Case cases[] = {
      {"\\d+", "#", "ab 12 cd 34", 6, "ab # cd 34"},
      {"\\d+", "#", "12 34", 3, "# 34"},
      {"\\d+", "#", "12 34", 4, "# #"},
      {"(\\d)\\d(\\d)", "$1*$2", "123 456", 4, "1*3 456"},
      {"(\\d)\\d(\\d)", "$1*$2", "123456789", 4, "1*34*6789"},
      {"(\\d{1,3}\\.\\d{1,3}\\.)\\d{1,3}\\.\\d{1,3}", "$1*.*", "1.2.3.4 5.6.7.8", 8,
       "1.2.*.* 5.6.7.8"},
      {"([a-z])([^@]+)(@[a-z]+)", "$1*$3", "ab@cd ef@gh", 6, "a*@cd ef@gh"},
      {"\\d+", "#", "ab cd", 0, "ab cd"},
  };
  for (const Case& c : cases) {
    Result<Regex> re = compile(c.pattern);
    ASSERT_FALSE(re.error) << re.error.text;
    Scratch scratch;
    std::string out = c.in;
    replaceAll(re.value, parseTemplate(c.tmpl), c.in, out, scratch, 0, c.until);
    EXPECT_EQ(out, c.want) << c.pattern << " until " << c.until << " in \"" << c.in << "\"";
  }
}

// The width a caller may rely on: every match of a shape has it, and holds no byte no set of
// the shape takes.
TEST(ShapeWidth, IsTheWidthOfAShapeWhoseSetsLackTheByte) {
  struct Case {
    const char* pattern;
    unsigned char byte;
    std::size_t want;
  };
  const Case cases[] = {
      {"(1[3-9]\\d)\\d{4}(\\d{4})", '*', 11},
      {"(\\d{4})\\d{10}(\\w{4})", '*', 18},
      {"(\\d{4})\\d{10}(\\w{4})", '_', 0},                      // \w takes it
      {"a[^x]c", '*', 0},                                       // a negated set takes it
      {"(\\d{1,3}\\.\\d{1,3}\\.)\\d{1,3}\\.\\d{1,3}", '*', 0},  // not one width
      {"ab|cd", '*', 0},                                        // not one sequence
  };
  for (const Case& c : cases) {
    Result<Regex> re = compile(c.pattern);
    ASSERT_FALSE(re.error) << re.error.text;
    EXPECT_EQ(shapeWidthWithout(re.value, c.byte), c.want) << c.pattern;
  }
}

// A line written into lent memory stays there while it fits, and otherwise moves to the
// buffer's own memory with what was written so far; either way it is the line a string gets.
TEST(Replace, IntoLentMemoryMovesOutWhenItOutgrowsIt) {
  Result<Regex> re = compile("(?i)(token)(=)([^\\s,]+)");
  ASSERT_FALSE(re.error) << re.error.text;
  const Replacement replacement = prepareReplacement(re.value, parseTemplate("$1$2******"));
  const std::string in = "a token=1, token=2, token=3 z";
  const std::string want = "a token=******, token=******, token=****** z";
  Scratch scratch;
  LineBuffer out;
  // The buffer's own memory first, which then holds another line.
  out.start();
  ASSERT_TRUE(replaceAll(re.value, replacement, "TOKEN=x, TOKEN=y, TOKEN=z and on", out, scratch));
  EXPECT_EQ(out.view(), "TOKEN=******, TOKEN=******, TOKEN=****** and on");
  EXPECT_FALSE(out.onLoan());
  // Lent room for all of it, for just all of it, for the first match only, for none.
  for (const std::size_t lent : {std::size_t{64}, want.size(), std::size_t{20}, std::size_t{0}}) {
    std::string loan(64, '#');
    out.startIn(loan.data(), lent);
    ASSERT_TRUE(replaceAll(re.value, replacement, in, out, scratch)) << lent;
    EXPECT_EQ(out.view(), want) << lent;
    EXPECT_EQ(out.onLoan(), lent >= want.size()) << lent;
    if (out.onLoan()) {
      EXPECT_EQ(loan.substr(0, want.size()), want) << lent;
    }
    if (lent == 0) {
      EXPECT_EQ(loan, std::string(64, '#')) << "nothing written where nothing fits";
    }
  }
}

TEST(FindMatch, ReportsTheLeftmostFirstSpan) {
  Result<Regex> re = compile("(?i)(password|token)\\s*[:=]\\s*([^\\s,]+)");
  ASSERT_FALSE(re.error);
  const std::string text = "user=bob Token = abc, password:x";
  Match m;
  ASSERT_TRUE(findMatch(re.value, text, 0, m));
  EXPECT_EQ(text.substr(m.begin, m.end - m.begin), "Token = abc");
  ASSERT_TRUE(findMatch(re.value, text, m.end, m));
  EXPECT_EQ(text.substr(m.begin, m.end - m.begin), "password:x");
  EXPECT_FALSE(findMatch(re.value, text, m.end, m));
}

}  // namespace
}  // namespace lumcrest::regex
