// A small regular-expression engine: the syntax subset the masking rules are written in,
// leftmost-first matching over UTF-8 text, and replacement of every match by a "$n" template.
//
// Syntax: literals (UTF-8), "." (any character but line feed), "\d" "\w" "\s" and backslash
// before ASCII punctuation, bracket sets with ranges, escapes and a leading "^", groups "( )"
// (all capturing, numbered by their opening parenthesis), "|", greedy "*", "+", "?", "{n}",
// "{n,}", "{n,m}" (counts up to 1000), and a leading "(?i)" for the whole pattern. Under "(?i)"
// ASCII letters match every character of their simple case folding orbit, which includes
// U+212A KELVIN SIGN for k and U+017F LATIN SMALL LETTER LONG S for s; non-ASCII pattern
// characters under "(?i)" are rejected. There are no anchors, no word boundaries and no
// non-greedy forms; a pattern that can match empty text is rejected.
//
// Text: a byte that does not begin a valid UTF-8 sequence (a bad lead byte; a truncated,
// overlong or surrogate sequence; a value past U+10FFFF) is one character that only negated
// sets and "." match. "\d" is 0-9, "\w" is [0-9A-Za-z_], "\s" is [\t\n\f\r ].
//
// Cost: one search is linear in the text behind where it starts (a pattern whose groups need
// the backtracker: times its instruction count). A replacement over a line searches once per
// match; for a pattern in general a line may cost (matches + 1) x its length, for the masking
// rules' patterns a constant times its length. search.cpp says why, and with what constants;
// strategy.cpp says which way each pattern is searched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace lumcrest::regex {

namespace detail {
struct Compiled;  // the instruction list, automata and facts of a pattern (internal.h)
struct Work;      // the matchers' working memory (internal.h)
struct Access;
}  // namespace detail

// A compiled pattern. Only compile() makes one that searches; a default-constructed Regex
// (the value beside a compile() error) matches nothing. Read-only once made, so threads may
// share one; it moves but does not copy.
class Regex {
 public:
  Regex();
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // The text the pattern was compiled from; empty for a Regex compile() did not make.
  const std::string& pattern() const;

 private:
  friend struct detail::Access;
  std::unique_ptr<const detail::Compiled> compiled_;
};

// A parsed replacement template: literal text and group references, in order.
struct TemplatePiece {
  std::string text;  // copied as it is when group < 0
  int group = -1;    // group number; a name that is not a group number expands to nothing
};

struct Template {
  std::vector<TemplatePiece> pieces;
};

// Compiles `pattern`. Fails, with the reason and the offending offset in the error text, when
// the pattern is outside the syntax above, can match empty text, or needs more than the
// engine's limits (groups nested 1,000 deep, 10,000 instructions, 250 character classes,
// 20,000 automaton states).
Result<Regex> compile(std::string_view pattern);

// How `re` is searched, by name: "shape", "runs", "fixed offsets", "anchored captures",
// "captures" or "backtrack" (strategy.cpp tells what each is); "" for a Regex compile() did
// not make. For tests and reports: no result depends on it.
std::string_view searchWay(const Regex& re);

// Parses a replacement template: "$" and the longest run of ASCII letters, digits and "_"
// behind it name a group; a name of digits is that group's text, any other name expands to
// nothing. A "$" with no name behind it, and every other character, is copied. Never fails.
Template parseTemplate(std::string_view text);

// The line a replacement writes. It keeps its memory from one line to the next, so that
// writing allocates nothing once it has grown to the longest line, and clears nothing it is
// about to write over. A line may be started on memory the caller lends (room in an output
// block, say); it moves to memory of its own when it needs more than the loan holds.
class LineBuffer {
 public:
  // Starts an empty line in the buffer's own memory.
  void start() {
    data_ = own_.get();
    capacity_ = ownCapacity_;
    size_ = 0;
  }
  // Starts an empty line in the `capacity` bytes at `loan`.
  void startIn(char* loan, std::size_t capacity) {
    data_ = loan;
    capacity_ = capacity;
    size_ = 0;
  }

  char* data() { return data_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }
  // Empties the line where it stands.
  void clear() { size_ = 0; }
  // Whether the line stands on the memory lent to startIn().
  bool onLoan() const { return data_ != own_.get(); }

  // Where the next `n` bytes go; advance() by as many once they are written.
  char* room(std::size_t n) {
    if (capacity_ - size_ < n) grow(n);
    return data_ + size_;
  }
  void advance(std::size_t n) { size_ += n; }
  void append(std::string_view s);

 private:
  void grow(std::size_t n);

  std::unique_ptr<char[]> own_;
  std::size_t ownCapacity_ = 0;
  char* data_ = nullptr;
  std::size_t capacity_ = 0, size_ = 0;
};

// Working memory of the matchers. Reusing one across calls makes them allocation-free once it
// has grown to the longest match seen. Not shared between threads; it moves but does not copy,
// and one moved from must be assigned a new one before it is used again.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(Scratch&&) noexcept;
  Scratch& operator=(Scratch&&) noexcept;

 private:
  friend struct detail::Access;
  std::unique_ptr<detail::Work> work_;
};

// A template made ready for one pattern, once (the rule table's replacements are): a
// replacement then need not work out for each line how the template's pieces fall in a match.
struct Replacement {
  Template tmpl;
  bool inPlace = false;  // replacesInPlace() for the pattern
  // When inPlace: the template's literal pieces, each with its offset from a match's beginning,
  // which is all that differs from the match.
  struct Literal {
    std::size_t offset;
    std::string text;
  };
  std::vector<Literal> literals;
  // For a pattern whose groups lie between fixed boundaries of its parts (a sequence of bounded
  // runs, as ip is): each template piece as the two boundaries its text lies between, or -1 for
  // the piece's literal text (or the empty text of a group no match sets). Empty otherwise, and
  // the groups are read from each match.
  struct Bounds {
    int from, to;
  };
  std::vector<Bounds> pieceBounds;
  // With pieceBounds: the bytes of the template's literal text, and how many of its pieces are
  // groups. A match's expansion is at most literalBytes + groupPieces x the match's length.
  std::size_t literalBytes = 0, groupPieces = 0;
};

// `tmpl` made ready for `re`.
Replacement prepareReplacement(const Regex& re, Template tmpl);

struct Match {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Finds the leftmost-first match of `re` in `text` that begins at or after `from` (which must
// be the start of a character: 0 or the end of an earlier match). Returns false when there is
// none.
bool findMatch(const Regex& re, std::string_view text, std::size_t from, Match& match);

// Replaces every match of `re` in `in` by the expansion of `tmpl`, searching on behind each
// match. Returns false and leaves `out` alone when there is no match; otherwise overwrites
// `out` with the result and returns true. `out` must not alias `in`. A caller that knows no
// match begins before offset `from` may say so: the first search then starts there (the text
// in front is still copied); one that knows no match begins at or after offset `until` may say
// that too: no search starts there, and a match found there is left as it stands. When there
// is a match and `firstBegin` is given, it receives where the first match began. The template
// is made ready for `re` at each call (prepareReplacement()); a caller that replaces line after
// line prepares it once and passes the Replacement.
bool replaceAll(const Regex& re, const Template& tmpl, std::string_view in, std::string& out,
                Scratch& scratch, std::size_t from = 0, std::size_t until = std::string_view::npos,
                std::size_t* firstBegin = nullptr);

// replaceAll() with a replacement made ready for `re`.
bool replaceAll(const Regex& re, const Replacement& replacement, std::string_view in,
                std::string& out, Scratch& scratch, std::size_t from = 0,
                std::size_t until = std::string_view::npos, std::size_t* firstBegin = nullptr);

// replaceAll() with a replacement made ready for `re`, writing the new line to `out`: when
// there is a match, `out` is emptied where it stands (its own memory, or memory lent to it) and
// receives the new line.
bool replaceAll(const Regex& re, const Replacement& replacement, std::string_view in,
                LineBuffer& out, Scratch& scratch, std::size_t from = 0,
                std::size_t until = std::string_view::npos, std::size_t* firstBegin = nullptr);

// Where a caller knows, of every match of `re`, one position it holds: its mark. For a pattern
// of runs (searchWay() "runs") the mark at `part` is the beginning of its run number `part`
// (from 0), in the match that begins at each position as the pattern reads it there. Whether
// the replacement at marks serves `re` with `replacement` and marks at `part`: a pattern of
// runs whose replacement moves text (not Replacement::inPlace).
bool marksFit(const Regex& re, const Replacement& replacement, std::size_t part);

// Marked offsets of a line, as bits: offset o is marked where bit (origin + o) % 64 of
// words[(origin + o) / 64] is set. The words cover the line.
struct MarkBits {
  const std::uint64_t* words = nullptr;
  std::size_t origin = 0;
};

// replaceAll() for a line in which every position from which `re` matches (every one, not only
// those of the matches a replacement takes) at or behind `from` begins a match whose mark at
// `part` is marked, and none in front of `from` begins a match: the result is then the one
// replaceAll() gives, and `firstBegin` the same, but no search runs. Each mark costs one
// reading of the text in front of it, whether a match holds it or not. For a replacement
// marksFit() allows; with any other it does nothing and returns false.
bool replaceAtMarks(const Regex& re, const Replacement& replacement, std::string_view in,
                    LineBuffer& out, MarkBits marks, std::size_t part, std::size_t from = 0,
                    std::size_t* firstBegin = nullptr);

// For a pattern of runs: the bytes of each of the sets its runs take, in ascending order. Empty
// for any other pattern.
std::vector<std::string> runSetBytes(const Regex& re);

// For a pattern whose every match is the same sequence of ASCII sets (searchWay() "shape"): the
// width of its matches when no set holds `byte`, so that no match holds it. 0 otherwise.
std::size_t shapeWidthWithout(const Regex& re, unsigned char byte);

// For tests and reports: the mark at `part` of the match of `re` that begins at `begin` of
// `text`, as marksFit() describes it, or std::string_view::npos when none begins there or the
// pattern is not of runs.
std::size_t markOf(const Regex& re, std::string_view text, std::size_t begin, std::size_t part);

// Whether replaceAll() makes each new line by writing the template's literal text over a copy
// of the old one: every match of `re` has the same fixed shape, and `tmpl` keeps each group it
// names in its place. Such a replacement moves no text: every offset keeps its meaning.
bool replacesInPlace(const Regex& re, const Template& tmpl);

// replaceAll() for a replacement that replacesInPlace() allows, made in `line` itself: each
// match's literal text is written over it, and the result is whether there was a match. Does
// nothing and returns false for any other replacement.
bool replaceInPlace(const Regex& re, const Template& tmpl, std::span<char> line, Scratch& scratch,
                    std::size_t from = 0, std::size_t until = std::string_view::npos,
                    std::size_t* firstBegin = nullptr);

// replaceInPlace() with a replacement made ready for `re`.
bool replaceInPlace(const Regex& re, const Replacement& replacement, std::span<char> line,
                    Scratch& scratch, std::size_t from = 0,
                    std::size_t until = std::string_view::npos, std::size_t* firstBegin = nullptr);

}  // namespace lumcrest::regex
