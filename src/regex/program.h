// The parts of a compiled pattern: the instruction list, the character classes the matchers step
// over, the automata built from it, and the facts that let a search skip text. Internal to the
// engine: a Regex (regex.h) holds them out of its callers' sight, in detail::Compiled
// (internal.h), and every field is read-only once compile() has returned.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lumcrest::regex {

// A set of characters: ranges of code points plus, separately, the bytes that do not begin a
// valid UTF-8 sequence (each such byte is one character of its own, matched only by negated
// sets).
struct CharSet {
  std::vector<std::pair<char32_t, char32_t>> ranges;  // sorted, disjoint, not adjacent
  bool invalid = false;
};

enum class Op : std::uint8_t {
  Char,   // consume one character that is in sets[arg], then go to out
  Split,  // go to out first; if that fails, to alt
  Save,   // record the position in capture slot arg, then go to out
  Match,  // the pattern has matched
};

struct Inst {
  Op op = Op::Match;
  int out = -1;
  int alt = -1;
  int arg = -1;
};

struct Program {
  std::vector<Inst> insts;
  std::vector<CharSet> sets;  // indexed by Inst::arg of Char instructions
  int start = 0;              // the pattern itself, anchored at the current position
  int unanchoredStart = 0;    // a lazy "any character" loop in front of start
  int numGroups = 0;          // capturing groups; slots 2g and 2g+1 hold group g, 0 the match
};

// Every character belongs to exactly one class; two characters share a class when no set of
// the program tells them apart, so the automata step over class ids instead of characters.
struct ClassMap {
  std::array<std::uint8_t, 128> ascii{};
  std::vector<char32_t> bounds;   // ascending starts of the non-ASCII intervals
  std::vector<std::uint8_t> ids;  // ids[i]: class of [bounds[i], bounds[i+1])
  std::uint8_t invalid = 0;       // class of an undecodable byte
  int count = 0;
  std::vector<std::uint8_t> inSet;  // inSet[set * count + cls]: does the set hold the class?
};

// A deterministic automaton over class ids. States are numbered so that the special ones can
// be told apart with two comparisons: 0 is the dead state, `start` comes next, and every state
// at or above `matchMin` has just completed a match. Stored state numbers are premultiplied by
// the number of classes, so the successor of s on class c is next[s + c].
// In the forward automaton, from each non-matching state from `stayMin` up to `matchMin` a
// search may jump to the next of one to eight ASCII bytes, listed in stayExits by state
// number: on every other character the state, and each state it leads to, go to the same
// state (inside "[^@]+", say), so the state there is the one the state at hand goes to on the
// last character jumped over.
struct Dfa {
  std::vector<std::int32_t> next;
  std::int32_t start = 0;
  std::int32_t stayMin = 0;
  std::int32_t matchMin = 0;
  std::vector<std::vector<std::uint8_t>> stayExits;
};

using ByteSet = std::array<bool, 256>;

// What a search may skip without running an automaton. Every field describes all matches.
struct Facts {
  // Matches never begin with a UTF-8 continuation byte, so a search may jump to any byte
  // position (see search.cpp); when false none of the skips below is used.
  bool canSkip = false;
  ByteSet firstBytes{};                 // bytes a match can begin with
  std::vector<std::uint8_t> firstList;  // the same, listed, when there are at most three
  // Every match holds a byte of `required` (at most three bytes, listed in requiredList), and
  // every byte in front of the first such byte within a match is in `beforeRequired`.
  std::vector<std::uint8_t> requiredList;
  ByteSet required{};
  ByteSet beforeRequired{};
  int beforeRequiredMin = 0;   // fewest bytes a match holds in front of that byte
  int beforeRequiredMax = -1;  // most such bytes, -1 when there is no limit
  // When beforeRequiredMin > 0: the byte just in front of that required byte is in this set.
  ByteSet justBeforeRequired{};
  // When at most three bytes are outside beforeRequired, they are listed here, and backing
  // up over beforeRequired bytes is a backward scan for them.
  bool backUpByScan = false;
  std::vector<std::uint8_t> outsideBeforeRequired;
  // The first runLength bytes of every match are ASCII bytes in [runLow, runHigh] (0: unknown).
  int runLength = 0;
  std::uint8_t runLow = 0, runHigh = 0;  // the smallest byte range that holds them
  int minLength = 0;                     // fewest bytes a match can span
  // When every match spans fixedWidth bytes (> 0) and every group sits at the same offsets
  // in each, fixedCaps holds those offsets from the match's beginning (slots 0 and 1 for the
  // match itself), and no matcher needs to run to find the groups.
  int fixedWidth = 0;
  std::vector<int> fixedCaps;
  // When the pattern is a plain sequence of fixedWidth (at most 64) ASCII sets: bit j of
  // shapeMasks[b] says that byte b fits position j. Empty otherwise.
  std::vector<std::uint64_t> shapeMasks;
  // The same shape for a vector scan, when its distinct sets take at most eight byte ranges:
  // the ranges, each with the index of its set, and the shape as runs of positions that
  // have the same set.
  struct ShapeRange {
    std::uint8_t low, high, set;
  };
  std::vector<ShapeRange> shapeRanges;
  struct ShapeRun {
    std::uint8_t set, offset, length;
  };
  std::vector<ShapeRun> shapeRuns;
  // The same shape for testing one position with vectors of 16 bytes, when it spans at most 32
  // bytes: the 16 bytes from a match's beginning, and the 16 bytes that end it. For each byte
  // of the two, the one range of its position's set as a low bound and a span (high - low);
  // all bytes (0 and 255) where the set is not one range or no position stands, and the
  // positions of the first kind listed in shapeOthers, to be tested by shapeMasks. Empty
  // otherwise.
  std::vector<std::uint8_t> shapeLows, shapeSpans;
  std::vector<std::uint8_t> shapeOthers;
  // When the pattern is a sequence of runs, each of min (at least 1) to max characters of one
  // ASCII set, and every run whose length varies is followed by a run whose set shares no byte
  // with its own, or ends the pattern: a match that begins at a given position is the greedy
  // reading from there, as a shorter run would leave the next run a byte it cannot take: one
  // pass decides each position. Left empty when the pattern is not of this kind, has a fixed
  // width (the shape above serves it), or a match could span kMaxRunWidth bytes or more (so
  // that each run's `stop` bit fits in a mask of 64).
  static constexpr int kMaxRunWidth = 64;
  // Runs that span at most kMaxWindowRunWidth bytes, each at most kMaxWindowRun long, read
  // from set masks, are searched by windows of 64 bytes (search.cpp), from the last run to the
  // first: each with its set's index, its least length and, for each length k from 1, all ones
  // when the run may take k bytes. Empty where the runs are not searched so.
  static constexpr int kMaxWindowRunWidth = 32;
  static constexpr int kMaxWindowRun = 4;
  struct WindowRun {
    std::uint8_t set, least;
    std::uint64_t takes[kMaxWindowRun];
  };
  std::vector<WindowRun> windowRuns;
  struct Run {
    std::uint8_t bit;  // the run's set: the bytes whose runSets entry has this bit
    std::uint8_t min, max;
    std::uint8_t set;    // the position of `bit`, the index of the set's mask
    std::uint64_t stop;  // bit `max`: a reading of the run from a mask stops there
  };
  std::vector<Run> runs;
  std::array<std::uint8_t, 256> runSets{};
  std::size_t runSetCount = 0;  // the sets runSets holds, at bits 0 to runSetCount - 1
  // The runs' sets as byte ranges, each with the index of its set (the position of its bit),
  // when they take at most eight; empty otherwise. A match is then read from one mask per set.
  std::vector<ShapeRange> runRanges;
  // The same ranges with each bound spread over the 16 bytes a vector compare takes, so that a
  // reading of a match (search.cpp, matchRuns()) loads them instead of making them.
  struct SpreadRange {
    std::uint8_t low, high, set;
    std::array<std::uint8_t, 16> lows, spans;
  };
  std::vector<SpreadRange> runRangesSpread;
  int runWidth = 0;  // the most bytes a match of the runs spans: the sum of their maxima
  // By capture slot: the run boundary it is set at (0: before the first run, runs.size():
  // behind the last), or -1 for a slot no match sets.
  std::vector<int> runSlots;
  // By run: the fewest and the most bytes the runs in front of it take together (and behind
  // the last one, the whole match's).
  struct RunSpan {
    std::size_t least = 0, most = 0;
  };
  std::vector<RunSpan> runsBefore;
};

// What may follow each greedy loop over one set (a Split whose body is a Char instruction
// leading back to it): the backtracker leaves the loop only where the rest of the pattern can
// go on, instead of trying every position the loop passed.
struct LoopExits {
  std::vector<int> row;  // by the exit's pc: its row in `table`, or -1
  // table[row * (classes + 1) + c]: the rest can take a character of class c first; entry
  // [row * (classes + 1) + classes]: it can end the match without taking one.
  std::vector<std::uint8_t> table;
};

// An anchored automaton that reads a match from its beginning to its known end and fills in
// the groups on the way, for patterns where that is deterministic: after every character all
// the threads that took it agree on which groups open or close at that position. A state is a
// priority-ordered list of threads, each with the capture slots it sets before its next
// character; the transition on a class sets the slots the surviving threads agree on.
struct CaptureDfa {
  bool usable = false;  // false: the pattern needs the backtracker
  // A row per state of `stride` entries (the classes, then one more), state numbers
  // premultiplied by `stride`. For a class: the next state, -1 when no thread takes the class
  // (next); the offset in `slots` of the slots set, at the position before the character, on
  // the way (setsAt). The last entry: the offset in `slots` of the slots the state's first
  // Match thread sets at the match's end, or -1 when no thread of the state matches there
  // (next); 1 when a search jumps through the state, else 0 (setsAt).
  std::int32_t stride = 0;
  std::int32_t start = 0;
  std::vector<std::int32_t> next;
  std::vector<std::int32_t> setsAt;
  std::vector<std::int32_t> slots;  // lists: a count, then that many slot numbers
  // By state number (not premultiplied): the one to eight ASCII bytes that begin the only
  // characters on which it does not stay as it is without setting a slot, or empty.
  std::vector<std::vector<std::uint8_t>> stayExits;
};

}  // namespace lumcrest::regex
