// The capture automaton (see CaptureDfa), built by subset construction over threads that
// carry the capture slots they are about to set.
//
// Leftmost-first, a match is the highest-priority path from its beginning that reaches Match.
// The state lists are ordered by priority and cut behind their first Match, as in the forward
// automaton, so a thread behind a Match, which can never win, is never followed. Reading the
// match from its beginning to its end (known from the forward automaton), every thread alive
// after a character shares the history of slots set so far, because each transition demands
// that all threads taking the character set the same slots before it. At the end, the first
// Match thread of the state is the winning path: threads ahead of it never reach a Match
// later, or the match would end later. Its pending slots complete the groups.
#include <map>
#include <utility>

#include "regex/internal.h"

namespace lumcrest::regex {

namespace {

constexpr std::size_t kMaxCaptureStates = 2000;

struct Thread {
  int pc;
  int slots;  // index into Builder::lists: the slots set before this thread's next character
  auto operator<=>(const Thread&) const = default;
};

struct Builder {
  const Program& prog;
  const ClassMap& classes;
  std::map<std::vector<int>, int> listIndex;
  std::vector<std::vector<int>> lists;
  std::map<std::vector<Thread>, int> stateIndex;
  std::vector<std::vector<Thread>> states;
  std::vector<int> mark;
  int generation = 0;

  int intern(std::vector<int> slots) {
    auto [it, added] = listIndex.emplace(slots, static_cast<int>(lists.size()));
    if (added) lists.push_back(std::move(slots));
    return it->second;
  }

  int intern(std::vector<Thread> threads) {
    auto [it, added] = stateIndex.emplace(threads, static_cast<int>(states.size()));
    if (added) states.push_back(std::move(threads));
    return it->second;
  }

  // Appends, in priority order, the Char and Match threads reachable from pc through Split
  // and Save, each with the slots saved on its way; nothing behind a Match.
  void follow(int pc, std::vector<Thread>& out) {
    struct Item {
      int pc;
      std::vector<int> slots;
    };
    std::vector<Item> stack{{pc, {}}};
    while (!stack.empty()) {
      if (!out.empty() && prog.insts[static_cast<std::size_t>(out.back().pc)].op == Op::Match) {
        return;
      }
      Item item = std::move(stack.back());
      stack.pop_back();
      if (mark[static_cast<std::size_t>(item.pc)] == generation) continue;
      mark[static_cast<std::size_t>(item.pc)] = generation;
      const Inst& inst = prog.insts[static_cast<std::size_t>(item.pc)];
      switch (inst.op) {
        case Op::Split:
          stack.push_back({inst.alt, item.slots});
          stack.push_back({inst.out, std::move(item.slots)});
          break;
        case Op::Save:
          item.slots.push_back(inst.arg);
          stack.push_back({inst.out, std::move(item.slots)});
          break;
        case Op::Char:
        case Op::Match:
          out.push_back({item.pc, intern(std::move(item.slots))});
          break;
      }
    }
  }

  bool build(CaptureDfa& dfa) {
    mark.assign(prog.insts.size(), 0);
    intern(std::vector<int>{});
    std::vector<Thread> first;
    ++generation;
    follow(prog.start, first);
    dfa.start = intern(std::move(first));
    const auto count = static_cast<std::size_t>(classes.count);
    std::vector<int> next, setsAt;  // by state, then class; setsAt as a list index
    for (std::size_t s = 0; s < states.size(); ++s) {
      if (states.size() > kMaxCaptureStates) return false;
      next.resize((s + 1) * count, -1);
      setsAt.resize((s + 1) * count, 0);
      for (std::size_t c = 0; c < count; ++c) {
        std::vector<Thread> to;
        int agreed = -1;
        ++generation;
        for (const Thread& t : states[s]) {
          const Inst& inst = prog.insts[static_cast<std::size_t>(t.pc)];
          if (inst.op != Op::Char ||
              !classes.inSet[static_cast<std::size_t>(inst.arg) * count + c]) {
            continue;
          }
          if (agreed >= 0 && agreed != t.slots) return false;  // the groups would depend on it
          agreed = t.slots;
          follow(inst.out, to);
        }
        if (agreed < 0) continue;
        setsAt[s * count + c] = agreed;
        next[s * count + c] = intern(std::move(to));
      }
    }

    // Flatten the slot lists: a count, then the slots.
    std::vector<std::int32_t> offset(lists.size());
    for (std::size_t i = 0; i < lists.size(); ++i) {
      offset[i] = static_cast<std::int32_t>(dfa.slots.size());
      dfa.slots.push_back(static_cast<std::int32_t>(lists[i].size()));
      dfa.slots.insert(dfa.slots.end(), lists[i].begin(), lists[i].end());
    }
    // Rows of classes + 1 entries, state numbers premultiplied by that width; the last entry
    // of a row holds the state's finish list (next) and whether a search jumps there (setsAt).
    const std::size_t stride = count + 1;
    dfa.stride = static_cast<std::int32_t>(stride);
    dfa.start *= dfa.stride;
    dfa.next.assign(states.size() * stride, -1);
    dfa.setsAt.assign(states.size() * stride, 0);
    dfa.stayExits.assign(states.size(), {});
    for (std::size_t s = 0; s < states.size(); ++s) {
      for (std::size_t c = 0; c < count; ++c) {
        const int to = next[s * count + c];
        dfa.next[s * stride + c] = to < 0 ? -1 : to * dfa.stride;
        dfa.setsAt[s * stride + c] = offset[static_cast<std::size_t>(setsAt[s * count + c])];
      }
      for (const Thread& t : states[s]) {
        if (prog.insts[static_cast<std::size_t>(t.pc)].op == Op::Match) {
          dfa.next[s * stride + count] = offset[static_cast<std::size_t>(t.slots)];
          break;
        }
      }
      dfa.stayExits[s] = stayExits(classes, [&](int c) {
        const std::size_t i = s * count + static_cast<std::size_t>(c);
        return next[i] == static_cast<int>(s) && lists[static_cast<std::size_t>(setsAt[i])].empty();
      });
      dfa.setsAt[s * stride + count] = dfa.stayExits[s].empty() ? 0 : 1;
    }
    return true;
  }
};

}  // namespace

void buildCaptureDfa(const Program& prog, const ClassMap& classes, CaptureDfa& dfa) {
  Builder b{prog, classes, {}, {}, {}, {}, {}, 0};
  dfa = CaptureDfa{};
  if (b.build(dfa)) {
    dfa.usable = true;
  } else {
    dfa = CaptureDfa{};
  }
}

}  // namespace lumcrest::regex
