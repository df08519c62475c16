// Splits the characters into classes that no set of the program tells apart: each ASCII byte,
// each interval between the sets' range ends above ASCII, and the undecodable byte get a
// signature (which sets hold them), and equal signatures share a class id.
#include <algorithm>
#include <map>
#include <string>

#include "regex/internal.h"

namespace lumcrest::regex {

namespace {

// Needs the ranges sorted and disjoint: the search finds the first range that begins after c, so
// the one before it is the only one that can hold c. With a-f and p-z, 'h' steps back to a-f and
// fails on its end.
bool contains(const CharSet& set, char32_t c) {
  auto it = std::upper_bound(set.ranges.begin(), set.ranges.end(), std::pair{c, kMaxCodePoint});
  if (it == set.ranges.begin()) return false;
  --it;
  return c >= it->first && c <= it->second;
}

}  // namespace

Error buildClasses(const Program& prog, ClassMap& classes) {
  std::map<std::string, int> ids;
  std::vector<std::string> signatures;
  // Ids are handed out densely in order of first sight, so signatures[id] stays the signature of
  // class id.
  auto classFor = [&](std::string sig) {
    auto [it, added] = ids.emplace(sig, static_cast<int>(ids.size()));
    if (added) signatures.push_back(std::move(sig));
    return it->second;
  };
  auto signature = [&](char32_t c) {
    std::string sig;
    for (const CharSet& set : prog.sets) sig.push_back(contains(set, c) ? '1' : '0');
    return sig;
  };

  for (char32_t c = 0; c < 0x80; ++c)
    classes.ascii[c] = static_cast<std::uint8_t>(classFor(signature(c)));

  // Between two neighbouring points no set changes its answer, so testing an interval's first
  // character settles the whole interval. A lone range 0xE0..0xFF gives 0x80, 0xE0 and 0x100.
  std::vector<char32_t> points{0x80};
  for (const CharSet& set : prog.sets) {
    for (auto [lo, hi] : set.ranges) {
      if (lo > 0x80) points.push_back(lo);
      if (hi + 1 > 0x80 && hi < kMaxCodePoint) points.push_back(hi + 1);
    }
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  classes.bounds.clear();
  classes.ids.clear();
  for (char32_t start : points) {
    // The clamp keeps a large id from wrapping in the cast; the count below comes from the map and
    // still sees every class.
    const auto id = static_cast<std::uint8_t>(std::min(classFor(signature(start)), 255));
    if (!classes.ids.empty() && classes.ids.back() == id) continue;
    classes.bounds.push_back(start);
    classes.ids.push_back(id);
  }

  // Goes through the same map, so the undecodable byte may share a class with real characters.
  std::string invalidSig;
  for (const CharSet& set : prog.sets) invalidSig.push_back(set.invalid ? '1' : '0');
  classes.invalid = static_cast<std::uint8_t>(std::min(classFor(invalidSig), 255));

  classes.count = static_cast<int>(ids.size());
  if (classes.count > kMaxClasses) {
    return Error{"pattern needs more than " + std::to_string(kMaxClasses) + " character classes",
                 {}};
  }
  const std::size_t numSets = prog.sets.size();
  // One row per set, one column per class.
  classes.inSet.assign(numSets * static_cast<std::size_t>(classes.count), 0);
  for (std::size_t s = 0; s < numSets; ++s) {
    for (int c = 0; c < classes.count; ++c) {
      classes.inSet[s * static_cast<std::size_t>(classes.count) + static_cast<std::size_t>(c)] =
          signatures[static_cast<std::size_t>(c)][s] == '1';
    }
  }
  return {};
}

// An empty result means that no byte leaves, that more than eight do, or that something outside
// ASCII does.
std::vector<std::uint8_t> stayExits(const ClassMap& classes,
                                    const std::function<bool(int)>& stays) {
  if (!stays(classes.invalid)) return {};
  for (std::uint8_t id : classes.ids) {
    if (!stays(id)) return {};
  }
  std::vector<std::uint8_t> exits;
  for (int b = 0; b < 0x80; ++b) {
    if (stays(classes.ascii[static_cast<std::size_t>(b)])) continue;
    if (exits.size() == 8) return {};
    exits.push_back(static_cast<std::uint8_t>(b));
  }
  return exits;
}

}  // namespace lumcrest::regex
