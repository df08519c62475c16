// Declarations shared by the engine's own files; not part of the engine's interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "regex/program.h"
#include "regex/regex.h"
#include "regex/strategy.h"

namespace lumcrest::regex {

namespace detail {

// What a Regex holds: everything compile() builds, read-only afterwards.
struct Compiled {
  std::string pattern;
  Program prog;
  ClassMap classes;
  LoopExits loopExits;
  CaptureDfa captures;
  Dfa forward;  // leftmost-first, unanchored: where does the leftmost-first match end?
  Dfa reverse;  // the reversed pattern, anchored, longest: where does that match begin?
  Facts facts;
  Way way = Way::Backtrack;  // how it is searched (strategy.cpp)
};

// What a Scratch holds.
struct Work {
  std::vector<std::uint64_t> visited;
  struct Job {
    int pc;
    int pos;   // a position, or for a capture restore the value to restore
    int slot;  // -1 for an exploration job, else the capture slot to restore
  };
  std::vector<Job> jobs;
  std::vector<int> caps;
  LineBuffer line;  // the new line, for replaceAll() into a string
};

// The engine's way into the objects its callers hold.
struct Access {
  // Null for a Regex compile() did not make.
  static const Compiled* of(const Regex& re) { return re.compiled_.get(); }
  static Work& of(Scratch& scratch) { return *scratch.work_; }
  static void set(Regex& re, std::unique_ptr<const Compiled> compiled) {
    re.compiled_ = std::move(compiled);
  }
};

}  // namespace detail

// The parsed pattern: a tree whose leaves are indexes into the set list.
struct Node {
  enum class Kind { Set, Concat, Alt, Repeat, Group };
  Kind kind = Kind::Concat;  // an empty Concat matches empty text
  int set = -1;              // Set: index into Parsed::sets
  std::vector<Node> kids;    // Concat, Alt: the parts; Repeat, Group: the one body
  int min = 0;               // Repeat: fewest copies
  int max = 0;               // Repeat: most copies, -1 for no limit
  int group = 0;             // Group: its number, from 1
};

struct Parsed {
  Node root;
  std::vector<CharSet> sets;
  int numGroups = 0;
};

inline constexpr char32_t kMaxCodePoint = 0x10FFFF;
inline constexpr int kMaxRepeat = 1000;
// Groups inside groups: the parser, the compiler and the tree's destructor each recurse once
// per level, so the depth bounds their stack.
inline constexpr int kMaxNesting = 1000;
inline constexpr int kMaxInsts = 10000;
inline constexpr int kMaxClasses = 250;
inline constexpr int kMaxStates = 20000;

// parse.cpp
Result<Parsed> parsePattern(std::string_view pattern);
void normalize(CharSet& set);

// program.cpp: the forward program with capture saves and the unanchored loop; the reversed
// program without saves, sharing the forward program's sets.
Error buildPrograms(const Parsed& parsed, Program& forward, Program& reverse);

// classes.cpp
Error buildClasses(const Program& prog, ClassMap& classes);

// The ASCII bytes of the classes on which an automaton state does not stay where it is
// (`stays(class)` false), when those are one to eight bytes and every other character,
// undecodable bytes included, stays; else empty.
std::vector<std::uint8_t> stayExits(const ClassMap& classes, const std::function<bool(int)>& stays);

// dfa.cpp
Error buildForwardDfa(const Program& prog, const ClassMap& classes, Dfa& dfa);
Error buildReverseDfa(const Program& prog, const ClassMap& classes, Dfa& dfa);

// capture.cpp: leaves `dfa.usable` false when the pattern's groups are not deterministic or
// the automaton would grow past its limit.
void buildCaptureDfa(const Program& prog, const ClassMap& classes, CaptureDfa& dfa);

// facts.cpp
Facts computeFacts(const Program& prog);
// The facts read off the parsed pattern: the fixed width, groups and shape, or the runs.
void computeFixedCaptures(const Parsed& parsed, Facts& facts);
LoopExits computeLoopExits(const Program& prog, const ClassMap& classes);

// Appends to `out`, in priority order, the Char and Match instructions reachable from pc
// through Split and Save, skipping those whose mark already equals `generation`.
void addThread(const Program& prog, int pc, std::vector<int>& out, std::vector<int>& mark,
               int generation, std::vector<int>& stack);

}  // namespace lumcrest::regex
