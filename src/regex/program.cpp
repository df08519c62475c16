// Turns the parsed tree into instruction lists. Each part is emitted with its continuation
// already known, so no jump needs patching: a repetition's loop instruction is allocated
// first and filled in once its body exists. Greedy choices list "take more" first.
#include <string>

#include "regex/internal.h"

namespace lumcrest::regex {

namespace {

struct Emitter {
  Program& prog;
  bool reversed;
  bool tooBig = false;

  // At the limit it returns index 0 as a dummy, so once `tooBig` is set the indexes mean nothing
  // and the program must be discarded.
  int add(Inst inst) {
    if (static_cast<int>(prog.insts.size()) >= kMaxInsts) {
      tooBig = true;
      return 0;
    }
    prog.insts.push_back(inst);
    return static_cast<int>(prog.insts.size()) - 1;
  }

  int split(int first, int second) { return add({Op::Split, first, second, -1}); }

  // Emits `node` so that it continues at `next`; returns its first instruction.
  int emit(const Node& node, int next) {
    // Ends the walk early; nested counts such as "((a{1000}){1000}){1000}" would otherwise visit
    // the body a billion times.
    if (tooBig) return 0;
    switch (node.kind) {
      case Node::Kind::Set:
        return add({Op::Char, next, -1, node.set});
      case Node::Kind::Concat: {
        int pc = next;
        // The part emitted last is the one entered first. For "ab" the forward program emits b,
        // then a leading to b; the reversed one emits a, then b leading to a, and so reads b
        // first. An empty Concat adds nothing and returns `next`.
        if (reversed) {
          for (const Node& kid : node.kids) pc = emit(kid, pc);
        } else {
          for (auto it = node.kids.rbegin(); it != node.kids.rend(); ++it) pc = emit(*it, pc);
        }
        return pc;
      }
      case Node::Kind::Alt: {
        // Built from the last alternative back, so that earlier ones are preferred: a|b|c becomes
        // split(a, split(b, c)).
        int pc = emit(node.kids.back(), next);
        for (auto it = node.kids.rbegin() + 1; it != node.kids.rend(); ++it) {
          pc = split(emit(*it, next), pc);
        }
        return pc;
      }
      case Node::Kind::Group: {
        if (reversed) return emit(node.kids[0], next);
        const int close = add({Op::Save, next, -1, 2 * node.group + 1});
        const int body = emit(node.kids[0], close);
        return add({Op::Save, body, -1, 2 * node.group});
      }
      case Node::Kind::Repeat:
        return emitRepeat(node, next);
    }
    return next;
  }

  int emitRepeat(const Node& node, int next) {
    const Node& body = node.kids[0];
    int pc = next;
    if (node.max < 0) {
      // body* : loop: split(body -> loop, next)
      const int loop = split(-1, next);
      const int start = emit(body, loop);
      // Past the limit `loop` may be the dummy 0, and the assignment below would overwrite the
      // Match instruction there.
      if (tooBig) return 0;
      prog.insts[static_cast<std::size_t>(loop)].out = start;
      pc = loop;
    } else {
      // (body (body (...)?)?)? for the optional copies, innermost first
      for (int i = node.min; i < node.max; ++i) pc = split(emit(body, pc), next);
    }
    // The required copies go in front of the optional ones or the loop. Each copy is a fresh
    // emission of the body: x{2,4} emits x four times, and x+ twice, once before the loop and once
    // in it.
    for (int i = 0; i < node.min; ++i) pc = emit(body, pc);
    return pc;
  }
};

// The threads listed are those reachable without consuming a character, so a Match among them
// means empty text matches.
bool matchesEmpty(const Program& prog, int pc) {
  std::vector<int> list, mark(prog.insts.size(), 0), stack;
  addThread(prog, pc, list, mark, 1, stack);
  for (int t : list) {
    if (prog.insts[static_cast<std::size_t>(t)].op == Op::Match) return true;
  }
  return false;
}

}  // namespace

void addThread(const Program& prog, int pc, std::vector<int>& out, std::vector<int>& mark,
               int generation, std::vector<int>& stack) {
  stack.clear();
  stack.push_back(pc);
  while (!stack.empty()) {
    const int p = stack.back();
    stack.pop_back();
    // The first visit, which has the highest priority, is the one that counts. Skipping later ones
    // also ends cycles that consume nothing, such as the loop of "(a?)*".
    if (mark[static_cast<std::size_t>(p)] == generation) continue;
    mark[static_cast<std::size_t>(p)] = generation;
    const Inst& inst = prog.insts[static_cast<std::size_t>(p)];
    switch (inst.op) {
      case Op::Split:
        // `alt` is pushed first so that `out` is popped first, and all it newly reaches is listed
        // before `alt` is followed.
        stack.push_back(inst.alt);
        stack.push_back(inst.out);
        break;
      case Op::Save:
        stack.push_back(inst.out);
        break;
      case Op::Char:
      case Op::Match:
        out.push_back(p);
        break;
    }
  }
}

Error buildPrograms(const Parsed& parsed, Program& forward, Program& reverse) {
  forward.sets = parsed.sets;
  forward.numGroups = parsed.numGroups;
  CharSet any;
  any.ranges.push_back({0, kMaxCodePoint});
  // Lets the unanchored loop step over undecodable bytes too; without it a search could not pass
  // one.
  any.invalid = true;
  // Appended behind the parsed sets, so the indexes stored in the tree stay valid.
  forward.sets.push_back(any);
  const int anySet = static_cast<int>(forward.sets.size()) - 1;

  Emitter fe{forward, false};
  const int match = fe.add({Op::Match, -1, -1, -1});
  const int close = fe.add({Op::Save, match, -1, 1});
  const int body = fe.emit(parsed.root, close);
  forward.start = fe.add({Op::Save, body, -1, 0});
  // Unanchored search: a lazy loop over any character, tried after the pattern itself.
  const int loop = fe.split(forward.start, -1);
  const int step = fe.add({Op::Char, loop, -1, anySet});
  if (!fe.tooBig) forward.insts[static_cast<std::size_t>(loop)].alt = step;
  forward.unanchoredStart = loop;

  reverse.sets = forward.sets;
  reverse.numGroups = 0;
  Emitter re{reverse, true};
  const int rmatch = re.add({Op::Match, -1, -1, -1});
  reverse.start = re.emit(parsed.root, rmatch);
  reverse.unanchoredStart = reverse.start;

  Error err;
  // The size check must come first: an oversized program can hold jumps still at -1, which
  // addThread() would use as indexes.
  if (fe.tooBig || re.tooBig) {
    err.text = "pattern needs more than " + std::to_string(kMaxInsts) + " instructions";
  } else if (matchesEmpty(forward, forward.start)) {
    err.text = "pattern can match empty text";
  }
  return err;
}

}  // namespace lumcrest::regex
