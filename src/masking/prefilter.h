// A one-pass screen for the built-in rules. File masking hands it whole blocks of lines; it
// splits them into lines and tells, for each line, which rules could match at all; a rule
// whose condition fails is not searched on that line, and a line no rule can match is copied
// as it stands. Each condition is one that every match of the rule's pattern must meet, so a
// clear bit proves there is no match, and a set bit only sends the line to the rule's search:
//   phone   an ASCII digit run of 11 whose first two digits are "1" and "3" to "9"
//           ("1[3-9]\d" and eight more digits)
//   id      an ASCII digit run of 14 ("\d{4}\d{10}" before the "\w{4}")
//   ip      three "digit, dot, digit" steps, each starting 2 to 4 bytes after the one
//           before ("\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}")
//   email   an "@" with a domain behind it: letters, digits, dots and hyphens, among them a
//           dot with one of them in front and two letters behind ("@[a-z0-9.-]+\.[a-z]{2}"
//           in either case, U+212A and U+017F counting as letters as case folding has it);
//           the masks find the run of such bytes behind each "@" by a carry through it, a
//           byte beyond ASCII counting as a letter, and the walk reads again the few domains
//           that hold one
//   secret  a ":" or "=" right behind d, n, y, h or t in either case, or behind a blank (the
//           key words all end in one of these letters, and "\s*" may stand between); of
//           those, the ones behind a whole key word, blanks between (in either case; an s may
//           be U+017F LATIN SMALL LETTER LONG S, a k U+212A KELVIN SIGN)
// The rules screened for are tested together, as bit masks of 64-byte chunks, with vector
// compares where the machine has them and the same masks built byte by byte elsewhere; with
// AVX2, only the masks and conditions of those rules are made. On x86-64 processors with
// AVX2, chosen at start-up, four chunks go at once, one in each 64-bit lane; with AVX-512 (BW)
// eight, each chunk's classes from one 64-byte vector, and where it has VBMI, VBMI2 and GFNI
// too, the eight chunks' masks put into lanes by vector steps alone; otherwise SSE2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/cpu.h"

namespace lumcrest::masking {

enum RuleBit : uint32_t {
  kPhoneBit = 1u << 0,
  kEmailBit = 1u << 1,
  kIdBit = 1u << 2,
  kIpBit = 1u << 3,
  kSecretBit = 1u << 4,
  // Not rules: what screenLines() tells of the line itself.
  kCarriageReturnBit = 1u << 5,  // a carriage return was dropped from the line's end
  kTooLongBit = 1u << 6,         // the line holds more than kMaxLineBytes (16 MiB)
  // Where lines that only end with a carriage return are not reported: the text between the
  // line reported before (or the start) and this one may hold such lines.
  kCarriageReturnsBeforeBit = 1u << 7,
};
inline constexpr int kRuleCount = 5;  // rule bits are 1 << 0 to 1 << (kRuleCount - 1)
inline constexpr uint32_t kAllRuleBits = kPhoneBit | kEmailBit | kIdBit | kIpBit | kSecretBit;
inline constexpr size_t kNoBound = ~size_t{0};  // ScreenedLine::until where the screen cannot tell

// The screen looks at the text in stretches of this many chunks of 64 bytes (4 KiB), and keeps
// the positions where each rule's condition is met (its hits) for the stretch it is in.
inline constexpr size_t kStretchChunks = 64;

// How a rule's hits bound where its matches begin, for the rules whose hits are exact enough to
// search by: a match that begins at p holds a hit at p + d, for a d from `nearest` to
// `farthest`; and for a rule whose pattern is one of runs, the run whose beginning the hit is
// (as regex::marksFit() numbers them; 0 for the others). 0 and 0 for the rules whose matches
// may begin anywhere in front of their hits.
//   phone  the end of its eleven digits: d = 10
//   id     the end of its first fourteen digits: d = 13
//   ip     the start of its fourth number: d from 6 ("1.2.3.4") to 12; run 6
struct HitReach {
  size_t nearest = 0, farthest = 0;
  size_t run = 0;
  bool known() const { return farthest != 0; }
};
inline constexpr HitReach kHitReach[kRuleCount] = {{10, 10}, {}, {13, 13}, {6, 12, 6}, {}};

// One line of a screened text.
struct ScreenedLine {
  size_t begin = 0;   // its first byte
  size_t end = 0;     // past its last byte; the line feed and one carriage return before it (or
                      // ending a final line without a line feed) are not part of the line
  size_t next = 0;    // where the following line begins
  uint32_t bits = 0;  // RuleBit values
  // For each rule whose bit is set, by the bit's position: no match of the rule begins in the
  // line before this offset of the text (the line as read; a rule that changed the line may
  // have moved its text).
  size_t from[kRuleCount] = {};
  // For each rule whose bit is set: no match of the rule begins at or after this offset of the
  // text (the line as read), or kNoBound. Every match holds a position where the rule's
  // condition is met (the second letter behind its domain's last dot, the end of its eleventh or
  // fourteenth digit, the start of its fourth number, its separator), so none begins behind the
  // line's last such position, tested or not; for phone, id and ip, none begins behind kHitReach's
  // nearest in front of it.
  size_t until[kRuleCount] = {kNoBound, kNoBound, kNoBound, kNoBound, kNoBound};
};

// Where the screen is while it reports `line`: in the stretch of the text that holds the line's
// line feed, or its last byte where it has none. Stretches begin at multiples of 64 chunks.
inline size_t stretchOf(const ScreenedLine& line) {
  const size_t last = line.next > line.end ? line.next - 1 : line.end - 1;
  return last / (64 * kStretchChunks) * (64 * kStretchChunks);
}

// Receives the lines that screenLines() reports.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // One line, in text order. Returning false stops the screening.
  virtual bool line(const ScreenedLine& line) = 0;
  // Where lines that only end with a carriage return are not reported: called last when the
  // text behind the last line reported (or all of it) may hold such lines. Does nothing unless
  // overridden; defined in prefilter.cpp, so that the class's own code is compiled there only
  // and never in a file built for a wider instruction set (masking/screen/kinds.h).
  virtual void carriageReturnsBehind();
  // Called before the first line is reported: where the screen keeps the positions where the
  // rules' conditions are met (their hits) in the stretch it is in (stretchOf() a line
  // reported), for the rules screened for. While a line is reported, bit i of hits[r][c] is set
  // where rule r's condition is met at offset stretchOf(line) + 64 c + i of the text as read;
  // they hold all the line's hits where it lies within that stretch (begin >= stretchOf()), as
  // most lines do. Does nothing unless overridden (defined in prefilter.cpp, as
  // carriageReturnsBehind()).
  virtual void hitMasks(const uint64_t (*hits)[kStretchChunks]);
  // Where some rules are quiet (screenLines()): called once the lines of the stretch at offset
  // `stretch` that are to be reported have been, while its hits still stand: the text in front
  // of `linesEnd` is whole lines (the line the next stretch goes on with begins there; the
  // text's end after the last stretch, which comes after the final line is reported, and
  // carriageReturnsBehind() when it is), and `carriageReturns` says whether the text behind the
  // line reported last may hold lines that end with a carriage return. Does nothing unless
  // overridden (defined in prefilter.cpp, as carriageReturnsBehind()).
  virtual void stretchWalked(size_t stretch, size_t linesEnd, bool carriageReturns);
};

// Splits `text` into lines, as the line reader does: at each line feed, with a final line that
// has none, and no empty line after a final line feed. Screens each line as candidateRules()
// does and reports to `sink` the lines with any bit set (a rule bit, kCarriageReturnBit or
// kTooLongBit), or every line when `everyLine`. The conditions are tested over the whole text,
// and a line feed breaks all but the ip condition's gaps, so the ip bit may be set on a line
// whose condition is only met together with the end of the line before: a line searched for
// nothing, never a match missed. Returns false when the sink stopped it.
// Only the rules in `wanted` (rule bits) are screened for; the others' bits stay clear.
// Without `carriageReturnLines`, a line whose only bit would be kCarriageReturnBit may go
// unreported, save the final line when it has no line feed; the lines reported then carry
// kCarriageReturnsBeforeBit, and the sink hears carriageReturnsBehind(), where the text in
// front of them (behind the last) may hold such lines, carriage return and line feed as read.
// The rules in `quiet` (rule bits) are screened for, and their hits kept for the sink
// (LineSink::hitMasks()), but a line is not reported for them: a sink that applies such a rule
// to the text between the lines reported, stretch by stretch (LineSink::stretchWalked()), finds
// their bits on a reported line only as far as the line's other hits showed them.
// The screen runs with the widest kind of vector code (platform/cpu.h) that is `use` or
// narrower, that the build holds and the processor has (and cpu::limitTo() allows); every kind
// gives the same results, and tests run each.
bool screenLines(std::string_view text, LineSink& sink, bool everyLine = false,
                 cpu::Kind use = cpu::kWidestKind, uint32_t wanted = kAllRuleBits,
                 bool carriageReturnLines = true, uint32_t quiet = 0);

// The bits of the rules that may match somewhere in `line`, screened with vector code of the
// kind `use` or narrower (as screenLines()) for the rules in `wanted` (rule bits).
uint32_t candidateRules(std::string_view line, cpu::Kind use = cpu::kWidestKind,
                        uint32_t wanted = kAllRuleBits);

}  // namespace lumcrest::masking
