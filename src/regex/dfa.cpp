// Subset construction, done once at compile time so that the compiled pattern never changes
// afterwards (and needs no lock). A state is the list of instructions that are alive after
// some text.
//
// Forward automaton, leftmost-first: the list is ordered by priority (earlier start first,
// then the order in which a backtracker would try the alternatives), and everything behind a
// Match is dropped, since a match of higher priority is already certain. The unanchored loop
// sits at the end of the start list, so a new start has the lowest priority and stops being
// tried once any match is certain. Scanning until the automaton dies and remembering the last
// matching position gives the end of the leftmost-first match.
//
// Reverse automaton, longest: the list is a plain set; scanning backwards from a match's end
// and remembering the last matching position gives the leftmost position from which the
// pattern matches up to that end, which is where the leftmost-first match begins.
#include <algorithm>
#include <map>
#include <string>

#include "regex/internal.h"

namespace lumcrest::regex {

namespace {

struct Builder {
  const Program& prog;
  const ClassMap& classes;
  bool ordered;  // leftmost-first (forward) or a plain set (reverse)
  std::map<std::vector<int>, int> index;
  std::vector<std::vector<int>> states;
  std::vector<int> mark, stack;
  int generation = 0;

  bool isMatch(const std::vector<int>& list) const {
    return std::any_of(list.begin(), list.end(), [&](int pc) {
      return prog.insts[static_cast<std::size_t>(pc)].op == Op::Match;
    });
  }

  int intern(std::vector<int> list) {
    if (!ordered) std::sort(list.begin(), list.end());
    auto [it, added] = index.emplace(list, static_cast<int>(states.size()));
    if (added) states.push_back(std::move(list));
    return it->second;
  }

  // Appends the closure of pc; in ordered mode nothing is kept behind a Match.
  void follow(int pc, std::vector<int>& list) {
    if (ordered && !list.empty() &&
        prog.insts[static_cast<std::size_t>(list.back())].op == Op::Match) {
      return;
    }
    const std::size_t before = list.size();
    addThread(prog, pc, list, mark, generation, stack);
    if (!ordered) return;
    for (std::size_t i = before; i < list.size(); ++i) {
      if (prog.insts[static_cast<std::size_t>(list[i])].op == Op::Match) {
        list.resize(i + 1);
        break;
      }
    }
  }

  std::vector<int> step(const std::vector<int>& from, int cls) {
    std::vector<int> next;
    ++generation;
    for (int pc : from) {
      const Inst& inst = prog.insts[static_cast<std::size_t>(pc)];
      if (inst.op != Op::Char) continue;
      if (!classes
               .inSet[static_cast<std::size_t>(inst.arg) * static_cast<std::size_t>(classes.count) +
                      static_cast<std::size_t>(cls)]) {
        continue;
      }
      follow(inst.out, next);
    }
    return next;
  }

  // The exit bytes of state s when a search can jump through it (see Dfa): on every other
  // character, s and each state it leads to go to the same state, the one s goes to, which is
  // neither dead, the start nor matching. Then after any run of such characters the state is
  // the one s goes to on the run's last character. Empty when there is no such set of one to
  // three ASCII bytes.
  std::vector<std::uint8_t> jumpExits(const std::vector<int>& next, std::size_t s, int start) {
    const auto count = static_cast<std::size_t>(classes.count);
    auto row = [&](std::size_t state, std::size_t c) { return next[state * count + c]; };
    // Characters that lead to a dead, start or matching state end a jump; so do those that
    // lead to a state that goes elsewhere than s on some character that does not end it.
    std::vector<bool> exit(count, false);
    for (std::size_t c = 0; c < count; ++c) {
      const int to = row(s, c);
      exit[c] = to == 0 || to == start || isMatch(states[static_cast<std::size_t>(to)]);
    }
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t c = 0; c < count; ++c) {
        if (exit[c]) continue;
        const auto to = static_cast<std::size_t>(row(s, c));
        for (std::size_t d = 0; d < count; ++d) {
          if (!exit[d] && row(to, d) != row(s, d)) {
            exit[c] = true;
            changed = true;
            break;
          }
        }
      }
    }
    return stayExits(classes, [&](int c) { return !exit[static_cast<std::size_t>(c)]; });
  }

  Error build(int startPc, Dfa& dfa) {
    mark.assign(prog.insts.size(), 0);
    intern({});  // the dead state
    std::vector<int> startList;
    ++generation;
    follow(startPc, startList);
    const int start = intern(startList);
    const auto count = static_cast<std::size_t>(classes.count);
    std::vector<int> next;  // by state number, then class
    for (std::size_t s = 0; s < states.size(); ++s) {
      if (states.size() > static_cast<std::size_t>(kMaxStates)) {
        return Error{"pattern needs more than " + std::to_string(kMaxStates) + " automaton states",
                     {}};
      }
      next.resize((s + 1) * count);
      for (std::size_t c = 0; c < count; ++c) {
        const std::vector<int> list =
            states[s].empty() ? std::vector<int>{} : step(states[s], static_cast<int>(c));
        next[s * count + c] = intern(list);
      }
    }

    // Renumber: dead, start, the other non-matching states, those of them a search can jump
    // through (forward only), then the matching ones.
    const std::size_t n = states.size();
    std::vector<std::vector<std::uint8_t>> exits(n);
    for (std::size_t s = 1; ordered && s < n; ++s) {
      if (static_cast<int>(s) != start && !isMatch(states[s])) exits[s] = jumpExits(next, s, start);
    }
    std::vector<int> order{0, start};
    for (std::size_t s = 1; s < n; ++s) {
      if (static_cast<int>(s) != start && !isMatch(states[s]) && exits[s].empty())
        order.push_back(static_cast<int>(s));
    }
    const int firstStay = static_cast<int>(order.size());
    for (std::size_t s = 1; s < n; ++s) {
      if (!exits[s].empty()) order.push_back(static_cast<int>(s));
    }
    const int firstMatch = static_cast<int>(order.size());
    for (std::size_t s = 1; s < n; ++s) {
      if (static_cast<int>(s) != start && isMatch(states[s])) order.push_back(static_cast<int>(s));
    }
    std::vector<int> newId(n);
    for (std::size_t i = 0; i < n; ++i)
      newId[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
    const auto stride = static_cast<std::int32_t>(count);
    dfa.next.assign(n * count, 0);
    for (std::size_t s = 0; s < n; ++s) {
      const auto row = static_cast<std::size_t>(newId[s]) * count;
      for (std::size_t c = 0; c < count; ++c) {
        dfa.next[row + c] = newId[static_cast<std::size_t>(next[s * count + c])] * stride;
      }
    }
    dfa.start = 1 * stride;
    dfa.stayMin = firstStay * stride;
    dfa.matchMin = firstMatch * stride;
    dfa.stayExits.assign(n, {});
    for (std::size_t s = 0; s < n; ++s)
      dfa.stayExits[static_cast<std::size_t>(newId[s])] = std::move(exits[s]);
    return {};
  }
};

}  // namespace

Error buildForwardDfa(const Program& prog, const ClassMap& classes, Dfa& dfa) {
  Builder b{prog, classes, true, {}, {}, {}, {}, 0};
  return b.build(prog.unanchoredStart, dfa);
}

Error buildReverseDfa(const Program& prog, const ClassMap& classes, Dfa& dfa) {
  Builder b{prog, classes, false, {}, {}, {}, {}, 0};
  return b.build(prog.start, dfa);
}

}  // namespace lumcrest::regex
