// Facts about every match, read off the forward program once at compile time; search.cpp uses
// them to skip text in which no match can begin.
#include <algorithm>
#include <queue>

#include "regex/internal.h"

namespace lumcrest::regex {

namespace {

// Byte ranges of the UTF-8 lead bytes of code points lo..hi.
void addLeadBytes(ByteSet& bytes, char32_t lo, char32_t hi) {
  struct Band {
    char32_t lo, hi;
    int shift;
    std::uint8_t mark;
  };
  static constexpr Band kBands[] = {{0, 0x7F, 0, 0},
                                    {0x80, 0x7FF, 6, 0xC0},
                                    {0x800, 0xFFFF, 12, 0xE0},
                                    {0x10000, 0x10FFFF, 18, 0xF0}};
  for (const Band& b : kBands) {
    const char32_t a = std::max(lo, b.lo), z = std::min(hi, b.hi);
    if (a > z) continue;
    for (char32_t lead = a >> b.shift; lead <= (z >> b.shift); ++lead) {
      bytes[static_cast<std::uint8_t>(b.mark | lead)] = true;
    }
  }
}

// Bytes that can begin a character of the set.
void addFirstBytes(ByteSet& bytes, const CharSet& set) {
  for (auto [lo, hi] : set.ranges) addLeadBytes(bytes, lo, hi);
  if (set.invalid) {
    for (int b = 0x80; b < 0x100; ++b) bytes[static_cast<std::size_t>(b)] = true;
  }
}

// Bytes that can occur anywhere in a character of the set.
void addAllBytes(ByteSet& bytes, const CharSet& set) {
  addFirstBytes(bytes, set);
  for (auto [lo, hi] : set.ranges) {
    if (hi >= 0x80) {
      for (int b = 0x80; b < 0xC0; ++b) bytes[static_cast<std::size_t>(b)] = true;
    }
  }
}

bool isAscii(const CharSet& set) {
  return !set.invalid && (set.ranges.empty() || set.ranges.back().second < 0x80);
}

int countBytes(const ByteSet& bytes) {
  return static_cast<int>(std::count(bytes.begin(), bytes.end(), true));
}

// Instructions reachable from `from` without passing through `avoid` (-1: none).
std::vector<bool> reachable(const Program& prog, int from, int avoid) {
  std::vector<bool> seen(prog.insts.size(), false);
  std::vector<int> stack{from};
  while (!stack.empty()) {
    const int pc = stack.back();
    stack.pop_back();
    if (pc < 0 || pc == avoid || seen[static_cast<std::size_t>(pc)]) continue;
    seen[static_cast<std::size_t>(pc)] = true;
    const Inst& inst = prog.insts[static_cast<std::size_t>(pc)];
    if (inst.op == Op::Match) continue;
    stack.push_back(inst.out);
    if (inst.op == Op::Split) stack.push_back(inst.alt);
  }
  return seen;
}

// Most bytes on a path from the start to instruction `to` (not counting it), or -1 when a
// loop on the way makes it unbounded.
int longestBefore(const Program& prog, int to) {
  const std::size_t n = prog.insts.size();
  std::vector<int> memo(n, -2);  // -2 unknown, -3 on the current path, else the result
  std::vector<std::pair<int, std::size_t>> path;  // instruction, next successor to try
  // longest[pc]: most bytes from pc to `to`, -1 when `to` is unreachable from pc.
  constexpr int kUnbounded = 1 << 30;
  auto successors = [&](int pc) {
    const Inst& inst = prog.insts[static_cast<std::size_t>(pc)];
    std::vector<int> next;
    if (inst.op == Op::Match || pc == to) return next;
    next.push_back(inst.out);
    if (inst.op == Op::Split) next.push_back(inst.alt);
    return next;
  };
  auto cost = [&](int pc) {
    const Inst& inst = prog.insts[static_cast<std::size_t>(pc)];
    if (inst.op != Op::Char) return 0;
    const CharSet& set = prog.sets[static_cast<std::size_t>(inst.arg)];
    return isAscii(set) ? 1 : 4;
  };
  std::vector<int> stackPcs{prog.start};
  std::vector<std::size_t> stackNext{0};
  memo[static_cast<std::size_t>(prog.start)] = -3;
  std::vector<int> best(n, -1);
  while (!stackPcs.empty()) {
    const int pc = stackPcs.back();
    const std::vector<int> next = successors(pc);
    std::size_t& i = stackNext.back();
    if (pc == to) {
      best[static_cast<std::size_t>(pc)] = 0;
    } else if (i < next.size()) {
      const int child = next[i++];
      const int state = memo[static_cast<std::size_t>(child)];
      if (state == -3) {
        // A loop: unbounded if `to` can be reached from inside it.
        best[static_cast<std::size_t>(child)] = kUnbounded;
      } else if (state == -2) {
        memo[static_cast<std::size_t>(child)] = -3;
        stackPcs.push_back(child);
        stackNext.push_back(0);
      }
      continue;
    }
    int result = pc == to ? 0 : -1;
    for (int child : next) {
      const int b = best[static_cast<std::size_t>(child)];
      if (b >= 0) result = std::max(result, b >= kUnbounded ? kUnbounded : b + cost(pc));
    }
    if (best[static_cast<std::size_t>(pc)] >= kUnbounded && result >= 0) result = kUnbounded;
    best[static_cast<std::size_t>(pc)] = result;
    memo[static_cast<std::size_t>(pc)] = 0;
    stackPcs.pop_back();
    stackNext.pop_back();
  }
  const int r = best[static_cast<std::size_t>(prog.start)];
  return r < 0 || r >= kUnbounded ? -1 : r;
}

bool hasGroup(const Node& node) {
  if (node.kind == Node::Kind::Group) return true;
  return std::any_of(node.kids.begin(), node.kids.end(), hasGroup);
}

// Width in bytes of every match of `node`, or -1 when it varies; records the offsets of the
// groups inside, `offset` being where the node begins.
int fixedWidth(const Parsed& parsed, const Node& node, int offset, std::vector<int>& caps) {
  switch (node.kind) {
    case Node::Kind::Set:
      return isAscii(parsed.sets[static_cast<std::size_t>(node.set)]) ? 1 : -1;
    case Node::Kind::Concat: {
      int width = 0;
      for (const Node& kid : node.kids) {
        const int w = fixedWidth(parsed, kid, offset + width, caps);
        if (w < 0) return -1;
        width += w;
      }
      return width;
    }
    case Node::Kind::Alt: {
      if (hasGroup(node)) return -1;
      const int width = fixedWidth(parsed, node.kids[0], offset, caps);
      for (const Node& kid : node.kids) {
        if (fixedWidth(parsed, kid, offset, caps) != width) return -1;
      }
      return width;
    }
    case Node::Kind::Repeat: {
      if (node.min != node.max || (node.min != 1 && hasGroup(node))) return -1;
      const int w = fixedWidth(parsed, node.kids[0], offset, caps);
      return w < 0 ? -1 : w * node.min;
    }
    case Node::Kind::Group: {
      const int w = fixedWidth(parsed, node.kids[0], offset, caps);
      if (w < 0) return -1;
      caps[static_cast<std::size_t>(2 * node.group)] = offset;
      caps[static_cast<std::size_t>(2 * node.group + 1)] = offset + w;
      return w;
    }
  }
  return -1;
}

// Appends the byte ranges of `set` to `ranges`, each with the set index `index`; false when
// they would make more than eight (the most that scan::setMasks() takes).
bool appendRanges(const ByteSet& set, std::uint8_t index, std::vector<Facts::ShapeRange>& ranges) {
  constexpr std::size_t kMaxRanges = 8;
  for (int b = 0; b < 256;) {
    if (!set[static_cast<std::size_t>(b)]) {
      ++b;
      continue;
    }
    int e = b;
    while (e + 1 < 256 && set[static_cast<std::size_t>(e + 1)]) ++e;
    if (ranges.size() == kMaxRanges) return false;
    ranges.push_back({static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(e), index});
    b = e + 1;
  }
  return true;
}

// Facts::shapeLows and the rest, for a shape of at most 32 positions.
void shapeVectors(const std::vector<ByteSet>& shape, Facts& facts) {
  const std::size_t width = shape.size();
  if (width == 0 || width > 32) return;
  std::vector<std::uint8_t> lows(32, 0), spans(32, 255);
  for (std::size_t j = 0; j < width; ++j) {
    const ByteSet& set = shape[j];
    std::size_t low = 0;
    while (low < 256 && !set[low]) ++low;
    std::size_t high = low;
    while (high + 1 < 256 && set[high + 1]) ++high;
    bool one = low < 256;
    for (std::size_t b = high + 1; one && b < 256; ++b) one = !set[b];
    if (!one) {
      facts.shapeOthers.push_back(static_cast<std::uint8_t>(j));
      continue;
    }
    // Byte k of the first vector stands for position k, byte k of the second for position
    // width - 16 + k: a position in both is tested twice, the same way.
    const auto lo = static_cast<std::uint8_t>(low), span = static_cast<std::uint8_t>(high - low);
    if (j < 16) lows[j] = lo, spans[j] = span;
    if (j + 16 >= width) lows[32 + j - width] = lo, spans[32 + j - width] = span;
  }
  facts.shapeLows = std::move(lows);
  facts.shapeSpans = std::move(spans);
}

// Facts::shapeRanges and the rest, when the shape's distinct sets take at most eight ranges.
void shapeRanges(const std::vector<ByteSet>& shape, Facts& facts) {
  std::vector<ByteSet> sets;
  std::vector<Facts::ShapeRange> ranges;
  std::vector<std::uint8_t> setAt;
  for (const ByteSet& position : shape) {
    auto known = std::find(sets.begin(), sets.end(), position);
    if (known == sets.end()) {
      const auto index = static_cast<std::uint8_t>(sets.size());
      sets.push_back(position);
      if (!appendRanges(position, index, ranges)) return;
      known = sets.end() - 1;
    }
    setAt.push_back(static_cast<std::uint8_t>(known - sets.begin()));
  }
  facts.shapeRanges = std::move(ranges);
  facts.shapeRuns.clear();
  for (std::size_t j = 0; j < setAt.size(); ++j) {
    if (j > 0 && setAt[j] == setAt[j - 1]) {
      ++facts.shapeRuns.back().length;
    } else {
      facts.shapeRuns.push_back({setAt[j], static_cast<std::uint8_t>(j), 1});
    }
  }
}

// One run of a pattern of runs (Facts::runs) before its set has a bit.
struct ParsedRun {
  ByteSet bytes;
  int min, max;
};

// Appends the runs of `node` and records, in `slots`, the run boundary at which each group's
// slots are set; false when the node is not a sequence of runs (see Facts::runs).
bool flattenRuns(const Parsed& parsed, const Node& node, std::vector<ParsedRun>& runs,
                 std::vector<int>& slots) {
  const auto asciiSet = [&](const Node& n, int min, int max) {
    const CharSet& set = parsed.sets[static_cast<std::size_t>(n.set)];
    if (!isAscii(set) || runs.size() >= Facts::kMaxRunWidth) return false;
    runs.push_back({{}, min, max});
    addFirstBytes(runs.back().bytes, set);
    return true;
  };
  switch (node.kind) {
    case Node::Kind::Set:
      return asciiSet(node, 1, 1);
    case Node::Kind::Concat:
      return std::all_of(node.kids.begin(), node.kids.end(),
                         [&](const Node& kid) { return flattenRuns(parsed, kid, runs, slots); });
    case Node::Kind::Group:
      slots[static_cast<std::size_t>(2 * node.group)] = static_cast<int>(runs.size());
      if (!flattenRuns(parsed, node.kids[0], runs, slots)) return false;
      slots[static_cast<std::size_t>(2 * node.group + 1)] = static_cast<int>(runs.size());
      return true;
    case Node::Kind::Repeat: {
      const Node& body = node.kids[0];
      if (body.kind == Node::Kind::Set && node.min >= 1 && node.max >= node.min &&
          node.max <= Facts::kMaxRunWidth) {
        return asciiSet(body, node.min, node.max);
      }
      // A repeated group captures its last copy only: left to the automata.
      if (node.min != node.max || (node.min != 1 && hasGroup(body))) return false;
      for (int i = 0; i < node.min; ++i) {
        if (!flattenRuns(parsed, body, runs, slots)) return false;
      }
      return true;
    }
    case Node::Kind::Alt:
      return false;
  }
  return false;
}

// Facts::runs and the rest, when the pattern is a sequence of runs whose varying runs are each
// followed by a run of a set disjoint from theirs.
void computeRuns(const Parsed& parsed, Facts& facts) {
  std::vector<ParsedRun> runs;
  std::vector<int> slots(static_cast<std::size_t>(2 * (parsed.numGroups + 1)), -1);
  // The search skips to where a match may begin, which an ASCII first set always allows.
  if (!facts.canSkip || !flattenRuns(parsed, parsed.root, runs, slots)) return;
  int width = 0;
  std::vector<ByteSet> sets;
  std::vector<Facts::Run> out;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const ParsedRun& r = runs[i];
    width += r.max;
    if (r.min != r.max && i + 1 < runs.size()) {
      for (std::size_t b = 0; b < 256; ++b) {
        if (r.bytes[b] && runs[i + 1].bytes[b]) return;
      }
    }
    auto known = std::find(sets.begin(), sets.end(), r.bytes);
    if (known == sets.end()) {
      if (sets.size() == 8) return;  // each set is one bit of a runSets entry
      sets.push_back(r.bytes);
      known = sets.end() - 1;
    }
    const auto bit = static_cast<std::uint8_t>(1u << (known - sets.begin()));
    out.push_back({bit, static_cast<std::uint8_t>(r.min), static_cast<std::uint8_t>(r.max),
                   static_cast<std::uint8_t>(known - sets.begin()),
                   r.max < 64 ? std::uint64_t{1} << r.max : 0});  // past 63 the runs are dropped
  }
  if (out.empty() || width >= Facts::kMaxRunWidth) return;
  for (std::size_t k = 0; k < sets.size(); ++k) {
    for (std::size_t b = 0; b < 256; ++b) {
      if (sets[k][b]) facts.runSets[b] |= static_cast<std::uint8_t>(1u << k);
    }
  }
  facts.runSetCount = sets.size();
  std::vector<Facts::ShapeRange> ranges;
  bool fit = true;
  for (std::size_t k = 0; k < sets.size() && fit; ++k) {
    fit = appendRanges(sets[k], static_cast<std::uint8_t>(k), ranges);
  }
  if (fit) {
    for (const Facts::ShapeRange& r : ranges) {
      Facts::SpreadRange spread{r.low, r.high, r.set, {}, {}};
      spread.lows.fill(r.low);
      spread.spans.fill(static_cast<std::uint8_t>(r.high - r.low));
      facts.runRangesSpread.push_back(spread);
    }
    facts.runRanges = std::move(ranges);
  }
  const bool shortRuns = std::all_of(
      out.begin(), out.end(), [](const Facts::Run& r) { return r.max <= Facts::kMaxWindowRun; });
  if (fit && shortRuns && width <= Facts::kMaxWindowRunWidth) {
    for (std::size_t i = out.size(); i-- > 0;) {
      Facts::WindowRun w{out[i].set, out[i].min, {}};
      for (int k = out[i].min; k <= out[i].max; ++k) w.takes[k - 1] = ~std::uint64_t{0};
      facts.windowRuns.push_back(w);
    }
  }
  slots[0] = 0;
  slots[1] = static_cast<int>(out.size());
  facts.runsBefore.assign(out.size() + 1, {});
  for (std::size_t i = 0; i < out.size(); ++i) {
    facts.runsBefore[i + 1] = {facts.runsBefore[i].least + out[i].min,
                               facts.runsBefore[i].most + out[i].max};
  }
  facts.runs = std::move(out);
  facts.runWidth = static_cast<int>(width);
  facts.runSlots = std::move(slots);
}

}  // namespace

void computeFixedCaptures(const Parsed& parsed, Facts& facts) {
  std::vector<int> caps(static_cast<std::size_t>(2 * (parsed.numGroups + 1)), -1);
  const int width = fixedWidth(parsed, parsed.root, 0, caps);
  if (width <= 0) {
    computeRuns(parsed, facts);
    return;
  }
  caps[0] = 0;
  caps[1] = width;
  facts.fixedWidth = width;
  facts.fixedCaps = std::move(caps);
  // A plain sequence of ASCII sets (no alternation, no optional part): its runs, each of a fixed
  // length as the width is fixed, give the set of each position.
  std::vector<ParsedRun> runs;
  std::vector<int> slots(static_cast<std::size_t>(2 * (parsed.numGroups + 1)), -1);
  std::vector<ByteSet> shape;
  if (width <= 64 && flattenRuns(parsed, parsed.root, runs, slots)) {
    for (const ParsedRun& run : runs) shape.insert(shape.end(), run.min, run.bytes);
  }
  if (static_cast<int>(shape.size()) == width) {
    facts.shapeMasks.assign(256, 0);
    for (std::size_t j = 0; j < shape.size(); ++j) {
      for (std::size_t b = 0; b < 256; ++b) {
        if (shape[j][b]) facts.shapeMasks[b] |= std::uint64_t{1} << j;
      }
    }
    shapeRanges(shape, facts);
    shapeVectors(shape, facts);
  }
}

Facts computeFacts(const Program& prog) {
  Facts f;
  const std::size_t n = prog.insts.size();
  std::vector<int> mark(n, 0), stack, list;
  int generation = 0;

  // First bytes.
  addThread(prog, prog.start, list, mark, ++generation, stack);
  for (int pc : list) {
    const Inst& inst = prog.insts[static_cast<std::size_t>(pc)];
    if (inst.op == Op::Char)
      addFirstBytes(f.firstBytes, prog.sets[static_cast<std::size_t>(inst.arg)]);
  }
  f.canSkip = true;
  for (int b = 0x80; b < 0xC0; ++b)
    f.canSkip = f.canSkip && !f.firstBytes[static_cast<std::size_t>(b)];
  if (countBytes(f.firstBytes) <= 3) {
    for (int b = 0; b < 256; ++b) {
      if (f.firstBytes[static_cast<std::size_t>(b)])
        f.firstList.push_back(static_cast<std::uint8_t>(b));
    }
  }

  // Leading run: step through the first characters of every match while they are all ASCII;
  // keep the longest prefix whose bytes stay a small set (digits, say), which a stride scan
  // can look for.
  ByteSet run{};
  for (int j = 0; j < 32 && !list.empty(); ++j) {
    bool stop = false;
    std::vector<int> next;
    ++generation;
    for (int pc : list) {
      const Inst& inst = prog.insts[static_cast<std::size_t>(pc)];
      if (inst.op == Op::Match) {
        stop = true;
        break;
      }
      const CharSet& set = prog.sets[static_cast<std::size_t>(inst.arg)];
      if (!isAscii(set)) {
        stop = true;
        break;
      }
      addFirstBytes(run, set);
      addThread(prog, inst.out, next, mark, generation, stack);
    }
    if (stop || countBytes(run) > 16) break;
    if (j + 1 >= 2) {
      f.runLength = j + 1;
      const auto first = std::find(run.begin(), run.end(), true);
      const auto last = std::find(run.rbegin(), run.rend(), true);
      f.runLow = static_cast<std::uint8_t>(first - run.begin());
      f.runHigh = static_cast<std::uint8_t>(255 - (last - run.rbegin()));
    }
    list = std::move(next);
  }

  // Minimum length in bytes: shortest path to Match, a Char costing its set's shortest
  // character.
  std::vector<int> dist(n, 1 << 30);
  using Item = std::pair<int, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
  dist[static_cast<std::size_t>(prog.start)] = 0;
  queue.push({0, prog.start});
  while (!queue.empty()) {
    const int d = queue.top().first, pc = queue.top().second;
    queue.pop();
    if (d != dist[static_cast<std::size_t>(pc)]) continue;
    const Inst& inst = prog.insts[static_cast<std::size_t>(pc)];
    if (inst.op == Op::Match) {
      f.minLength = d;
      break;
    }
    auto relax = [&](int to, int cost) {
      if (to >= 0 && d + cost < dist[static_cast<std::size_t>(to)]) {
        dist[static_cast<std::size_t>(to)] = d + cost;
        queue.push({d + cost, to});
      }
    };
    if (inst.op == Op::Char) {
      const CharSet& set = prog.sets[static_cast<std::size_t>(inst.arg)];
      int cost = 4;
      if (set.invalid || (!set.ranges.empty() && set.ranges.front().first < 0x80)) {
        cost = 1;
      } else if (!set.ranges.empty()) {
        const char32_t c = set.ranges.front().first;
        cost = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      }
      relax(inst.out, cost);
    } else {
      relax(inst.out, 0);
      if (inst.op == Op::Split) relax(inst.alt, 0);
    }
  }

  // Required byte: a Char of at most three ASCII bytes that every path to Match crosses. Of
  // several, the one with the fewest bytes, then the one nearest the start.
  const std::vector<bool> all = reachable(prog, prog.start, -1);
  int best = -1, bestCount = 4, bestDist = 1 << 30;
  for (std::size_t pc = 0; pc < n; ++pc) {
    const Inst& inst = prog.insts[pc];
    if (!all[pc] || inst.op != Op::Char) continue;
    const CharSet& set = prog.sets[static_cast<std::size_t>(inst.arg)];
    if (!isAscii(set)) continue;
    ByteSet bytes{};
    addFirstBytes(bytes, set);
    const int count = countBytes(bytes);
    if (count > 3) continue;
    const std::vector<bool> avoiding = reachable(prog, prog.start, static_cast<int>(pc));
    bool cut = true;
    for (std::size_t q = 0; q < n; ++q)
      cut = cut && !(avoiding[q] && prog.insts[q].op == Op::Match);
    if (!cut) continue;
    const int d = dist[pc];
    if (count < bestCount || (count == bestCount && d < bestDist)) {
      best = static_cast<int>(pc);
      bestCount = count;
      bestDist = d;
      f.beforeRequiredMin = d;
      f.beforeRequiredMax = longestBefore(prog, static_cast<int>(pc));
      f.required = bytes;
      f.beforeRequired = ByteSet{};
      f.justBeforeRequired = ByteSet{};
      for (std::size_t q = 0; q < n; ++q) {
        if (!avoiding[q] || prog.insts[q].op != Op::Char) continue;
        const CharSet& before = prog.sets[static_cast<std::size_t>(prog.insts[q].arg)];
        addAllBytes(f.beforeRequired, before);
        // A character that can come right before the required one contributes its last byte.
        list.clear();
        addThread(prog, prog.insts[q].out, list, mark, ++generation, stack);
        if (std::find(list.begin(), list.end(), static_cast<int>(pc)) == list.end()) continue;
        for (auto [lo, hi] : before.ranges) {
          for (char32_t c = lo; c <= std::min<char32_t>(hi, 0x7F); ++c) {
            f.justBeforeRequired[c] = true;
          }
          if (hi >= 0x80) {
            for (int b = 0x80; b < 0xC0; ++b)
              f.justBeforeRequired[static_cast<std::size_t>(b)] = true;
          }
        }
        if (before.invalid) {
          for (int b = 0x80; b < 0x100; ++b)
            f.justBeforeRequired[static_cast<std::size_t>(b)] = true;
        }
      }
      // Only the first required byte of a match is known to sit behind such a character.
      for (int b = 0; b < 256; ++b) {
        if (bytes[static_cast<std::size_t>(b)] && f.beforeRequired[static_cast<std::size_t>(b)]) {
          f.justBeforeRequired.fill(true);
        }
      }
    }
  }
  // A required byte that begins every match already does the first-byte scan's work.
  if (best >= 0 && f.beforeRequiredMin == 0 &&
      std::none_of(f.beforeRequired.begin(), f.beforeRequired.end(), [](bool b) { return b; })) {
    f.firstList.clear();
  }
  if (best >= 0) {
    for (int b = 0; b < 256; ++b) {
      if (f.required[static_cast<std::size_t>(b)])
        f.requiredList.push_back(static_cast<std::uint8_t>(b));
    }
    std::vector<std::uint8_t> outside;
    for (int b = 0; b < 256 && outside.size() <= 3; ++b) {
      if (!f.beforeRequired[static_cast<std::size_t>(b)])
        outside.push_back(static_cast<std::uint8_t>(b));
    }
    if (outside.size() <= 3) {
      f.backUpByScan = true;
      f.outsideBeforeRequired = std::move(outside);
    }
  }
  return f;
}

LoopExits computeLoopExits(const Program& prog, const ClassMap& classes) {
  LoopExits exits;
  exits.row.assign(prog.insts.size(), -1);
  const auto width = static_cast<std::size_t>(classes.count) + 1;
  std::vector<int> mark(prog.insts.size(), 0), stack, list;
  int generation = 0;
  for (std::size_t pc = 0; pc < prog.insts.size(); ++pc) {
    const Inst& split = prog.insts[pc];
    if (split.op != Op::Split) continue;
    const Inst& body = prog.insts[static_cast<std::size_t>(split.out)];
    if (body.op != Op::Char || body.out != static_cast<int>(pc)) continue;
    int& row = exits.row[static_cast<std::size_t>(split.alt)];
    if (row >= 0) continue;
    row = static_cast<int>(exits.table.size() / width);
    exits.table.resize(exits.table.size() + width, 0);
    std::uint8_t* entry = &exits.table[static_cast<std::size_t>(row) * width];
    list.clear();
    addThread(prog, split.alt, list, mark, ++generation, stack);
    for (int next : list) {
      const Inst& inst = prog.insts[static_cast<std::size_t>(next)];
      if (inst.op == Op::Match) {
        entry[classes.count] = 1;
        continue;
      }
      for (int c = 0; c < classes.count; ++c) {
        entry[c] |= classes.inSet[static_cast<std::size_t>(inst.arg) *
                                      static_cast<std::size_t>(classes.count) +
                                  static_cast<std::size_t>(c)];
      }
    }
  }
  return exits;
}

}  // namespace lumcrest::regex
