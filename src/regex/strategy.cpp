// The one place that decides how a pattern is searched. compile() records the choice in the
// compiled pattern; search.cpp dispatches on it. The ways, in the order they are tried:
//
//   Shape: every match is the same sequence of ASCII sets, at most 64 of them (phone, id).
//     The facts hold a mask per byte (Facts::shapeMasks); a shift-and steps through the line
//     with one AND per byte, and once a line has had a match, windows of 64 bytes are tested
//     with vector masks when the sets take at most eight byte ranges. The beginning is the end
//     minus the width and the groups are fixed offsets, so no automaton runs. Chosen first:
//     nothing is cheaper, and such a match is decided by its bytes alone.
//   Runs: the pattern is a sequence of runs of ASCII sets, each varying run followed by a run
//     of a disjoint set, spanning fewer than Facts::kMaxRunWidth (64) bytes (ip). A match that
//     begins at a position is the greedy reading from there, so each candidate start gets one
//     reading that yields end and groups; no automaton runs.
//   FixedOffsets: every match has the same width and its groups the same offsets, but the
//     shape is not a plain sequence (an alternation of equal widths, or wider than 64 bytes).
//     The forward automaton finds the end; beginning and groups are offsets from it.
//   AnchoredCaptures: the groups are decided character by character (the capture automaton
//     was built within its 2,000 states) and a match cannot begin inside a UTF-8 character,
//     so skipping to a candidate start is sound (email, secret). The capture automaton reads
//     from the first candidate start as an anchored matcher, at most 256 bytes
//     (kAnchoredReach in search.cpp): a match there is the leftmost, with end and groups in
//     that one reading. When none begins there, the search goes on as Captures.
//   Captures: as above, but skipping is not sound (a pattern that can begin with a negated
//     set). The forward automaton finds the end; the capture automaton reads the match from
//     the last position where the forward automaton stood in its start state, which is where
//     the match begins unless a shorter attempt overlapped it (on "ab@cd@ef.com" the address
//     begins at "c", though the automaton left its start state at "a"): then the reverse
//     automaton scans back from the end, no further than that position, to the beginning,
//     and the capture automaton reads from there.
//   Backtrack: the capture automaton could not be built, because which group a character
//     falls in depends on what follows ("(a|ab)(c|bcd)", a repeated group) or it would pass
//     2,000 states. The forward automaton finds the end; the backtracker replays the match
//     from the last start position, never trying an (instruction, position) pair twice: at
//     most instructions x span steps, with a bitmap of as many bits in the Scratch. None of
//     the masking rules takes this way; compile() accepts such patterns, and no other way
//     reads their groups.
//
// The automata are built at compile time and bounded there: 10,000 instructions, 250
// character classes, 20,000 states per automaton (compile() fails past them), 2,000 states
// for the capture automaton (past them the pattern takes the Backtrack way).
#include "regex/strategy.h"

namespace lumcrest::regex {

Way chooseWay(const Facts& facts, const CaptureDfa& captures) {
  if (!facts.shapeMasks.empty()) return Way::Shape;
  if (!facts.runs.empty()) return Way::Runs;
  if (facts.fixedWidth > 0) return Way::FixedOffsets;
  if (captures.usable) return facts.canSkip ? Way::AnchoredCaptures : Way::Captures;
  return Way::Backtrack;
}

std::string_view wayName(Way way) {
  switch (way) {
    case Way::Shape:
      return "shape";
    case Way::Runs:
      return "runs";
    case Way::FixedOffsets:
      return "fixed offsets";
    case Way::AnchoredCaptures:
      return "anchored captures";
    case Way::Captures:
      return "captures";
    case Way::Backtrack:
      return "backtrack";
  }
  return "?";
}

}  // namespace lumcrest::regex
