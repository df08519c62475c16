// Searching: where a match ends, where it begins, and what its groups hold. How a pattern is
// searched (its Way) is chosen once, in strategy.cpp; findNext() dispatches on it, and
// findMatch() and the replacements all search through findNext().
//
// The parts, and what one reading costs:
//   - skipTo() jumps over text where no match can begin: scans for a byte every match holds,
//     backing up over the bytes that may precede it, and for the bytes a match begins with.
//     Within a line the scans move forward only (what they found is kept in SkipState), so
//     they read each byte a bounded number of times per line.
//   - The forward automaton (dfa.cpp) steps one table lookup per character from the search
//     position and reports the end of the leftmost-first match. It stops when it dies or the
//     line ends, so it may read on past a match while a longer match of higher priority is
//     still possible. While it stands in its start state it skips, and the last such position
//     is remembered: no match begins before it. In a state that only a few ASCII bytes leave
//     (inside "[^@]+", say) it jumps to the next of them.
//   - The capture automaton (capture.cpp) reads a match from a known beginning, once, setting
//     the groups on the way (captureForward); read as an anchored matcher (captureAnchored) it
//     reads at most kAnchoredReach (256) bytes, and once more the match it found when it read
//     on past it.
//   - The reverse automaton reads back from a match's end to the last start position, once.
//   - The backtracker tries the starts from the last start position in order and the
//     alternatives in priority order, marking every (instruction, position) pair it tries in
//     a bitmap shared by all starts, never trying one twice: at most instructions x span
//     steps, and its first success is the leftmost-first match.
//   - Shape: a shift-and reads each byte once; the windows of a line's later searches read
//     64 bytes and move 65 - width bytes on (phone: 54, id: 47).
//   - Runs: where they span at most Facts::kMaxWindowRunWidth (32) bytes, each run at most
//     Facts::kMaxWindowRun (4) long, windows of 64 bytes whose set masks give every position
//     where a match begins; the windows' starts lie at least 65 - width bytes apart (ip: 50),
//     so each byte is read by at most two windows, and the match found is read from its
//     window's masks. Besides, the first search of a line reads up to 16 positions right
//     behind its start one by one. Other runs: one greedy reading per position where a match
//     may begin, of at most Facts::kMaxRunWidth bytes. At a caller's marks (replaceAtMarks())
//     no search runs: each mark costs one vector test of the 16 positions in front of it and a
//     greedy reading from each one that may begin a match, until one does.
//
// Per search, from position `from` of a line of n bytes: the skips and the forward automaton
// read at most the n - from bytes behind `from`; the capture automaton at most twice and the
// reverse automaton at most once the bytes between the last start position and the match's
// end; the anchored readings at most 768 bytes (two readings of 256 bytes, one of them read
// once more); the backtracker at most (instructions) x (match end - last start + 1) steps and
// as many bits of its bitmap cleared. So a search is linear in the text behind its start, the
// backtracker's by the factor of its instruction count.
//
// Per line: a replacement searches again behind each match, so the searches' readings up to
// each match's end do not overlap; what they read twice is what a search read past its
// match's end. For a pattern in general that may be the rest of the line at every match
// ("a[^x]*x|a" on a line of a's reads the whole rest of the line for each one-byte match), so
// a line costs at most (matches + 1) x its length. For the five masking rules it is a
// constant times the line's length:
//   - phone, id (Shape): no automaton runs; each byte is read once by the shift-and or at most
//     twice by the windows (64 / 54 and 64 / 47), plus the skip scans.
//   - ip (Runs): no automaton runs; each byte is read by at most two windows, plus at most 16
//     readings of 16 bytes at the line's first search.
//   - email, secret (AnchoredCaptures): the forward automaton reads past a match only while
//     the match could still grow: email over the run of domain characters behind it and the
//     character that ends it (a new match needs an "@", which ends that run, so the next
//     search reads that run once more and no further), secret over at most one character
//     behind the match. So the forward automaton reads each byte at most twice, the capture
//     and reverse automata at most three times, and on top come at most 768 bytes of anchored
//     reading per search, with at most n / 7 + 1 (email) or n / 6 + 1 (secret) searches, the
//     shortest match being 7 and 6 bytes long. The constant that guarantees is large (the 768
//     bytes alone come to 128 readings per byte for secret); the benchmark's worst-case lines
//     show what such lines cost.
// None of the rules takes the backtracker, which the rule table's test checks
// (tests/masking/rules_test.cpp).
//
// When every match has the same fixed shape and the template keeps each group it names in its
// place (it only masks characters one for one, as phone and id do), the line is copied once and
// each match's literal template text is written over the copy; replaceInPlace() writes it over
// the line itself.
//
// Skipping (skipTo) jumps to positions that may fall inside a multi-byte character. Decoding
// from there reads the continuation bytes as undecodable characters until it reaches a byte
// that is not a continuation byte, which always begins a character of the true decoding; since
// no match can begin with an undecodable character (Facts::canSkip), no match is lost or made
// up.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "regex/internal.h"
#include "regex/regex.h"
#include "regex/scan.h"
#include "regex/utf8.h"

namespace lumcrest::regex {

using detail::Compiled;
using detail::Work;

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kSmallSkip = 4, kPlainStretch = 32;
constexpr std::size_t kAnchoredReach = 256;
constexpr std::size_t kNearRuns = 16;

// The position of the lowest set bit of x, which is not 0: std::countr_zero() is defined for 0
// too, and without BMI that costs a test and a branch on every use.
inline std::size_t lowestSet(std::uint64_t x) {
  return static_cast<std::size_t>(__builtin_ctzll(x));
}

// What skipTo() has learnt about the text, valid for every later position of the same text.
struct SkipState {
  // Field by field: GCC clears an object initialised as a whole with a block store whose
  // start-up cost is that of a short search, and there is one of these per search.
  SkipState() {
    haveRequired = false;
    required = backedUp = 0;
    runStart = 1;
    runEnd = lastStart = plainUntil = 0;
    searches = 0;
    windowAt = windowFit = 0;
    windowStarts = 0;
  }

  bool haveRequired;
  std::size_t required;          // first required byte at or after the positions asked so far
  std::size_t backedUp;          // where backing up from `required` stopped
  std::size_t runStart, runEnd;  // a known run of leading-run bytes at least runLength long
  std::size_t lastStart;         // where the forward automaton last stood in its start state
  std::size_t plainUntil;        // no skipping before this position
  // searchShape(): searches made so far; the last window, and the positions in it where a
  // match begins.
  int searches;
  std::size_t windowAt, windowFit;
  std::uint64_t windowStarts;
  std::uint64_t windowSets[8];  // searchRunWindows(): the last window's set masks
};

// First position at or after p where a run of at least runLength bytes from the range
// [runLow, runHigh] begins, or kNone. Remembers the run it found, so that the calls made while
// the automaton steps through that run cost nothing.
std::size_t findRun(const Facts& f, const std::uint8_t* t, std::size_t p, std::size_t n,
                    SkipState& st) {
  const auto k = static_cast<std::size_t>(f.runLength);
  if (p >= st.runStart && p + k <= st.runEnd) return p;
  const std::size_t j = scan::findRangeRun(t, p, n, f.runLow, f.runHigh, f.runLength);
  if (j >= n) return kNone;
  const std::size_t e = scan::findOutsideRange(t, j + k, n, f.runLow, f.runHigh);
  st.runStart = j;
  st.runEnd = e;
  return j;
}

// Whether a match can begin in [lo, q] and have its first required byte at q, as far as the
// leading run tells: it begins at most beforeRequiredMax bytes in front of q, at least
// beforeRequiredMin, and its first runLength bytes are in [runLow, runHigh]. Only those first
// bytes: the others in front of q may lie outside the range (the capitals of a folded word
// whose first letters are lower-case in the range, say). One pass over the possible starts and
// the runs behind them, whose length the pattern bounds.
bool runFitsAround(const Facts& f, const std::uint8_t* t, std::size_t lo, std::size_t q,
                   std::size_t n) {
  const auto span = static_cast<std::uint8_t>(f.runHigh - f.runLow);
  const auto most = static_cast<std::size_t>(f.beforeRequiredMax);
  const auto least = static_cast<std::size_t>(f.beforeRequiredMin);
  const auto length = static_cast<std::size_t>(f.runLength);
  if (q - lo < least) return false;
  const std::size_t first = q - lo > most ? q - most : lo;  // the possible starts
  const std::size_t last = q - least;
  const std::size_t stop = std::min(n, last + length);
  std::size_t run = 0;  // bytes in the range ending at p, counted from `first`
  for (std::size_t p = first; p < stop; ++p) {
    run = static_cast<std::uint8_t>(t[p] - f.runLow) <= span ? run + 1 : 0;
    if (run >= length) return true;  // the run from p + 1 - length, a start in [first, last]
  }
  return false;
}

// Earliest position at or after p at which a match may begin, or kNone when none can.
std::size_t skipTo(const Facts& f, const std::uint8_t* t, std::size_t p, std::size_t n,
                   SkipState& st) {
  for (;;) {
    if (n - p < static_cast<std::size_t>(f.minLength)) return kNone;
    const std::size_t before = p;
    if (f.runLength > 0) {
      p = findRun(f, t, p, n, st);
      if (p == kNone) return kNone;
    }
    if (!f.requiredList.empty()) {
      for (;;) {
        if (!st.haveRequired || st.required < p) {
          st.haveRequired = true;
          // A match's first required byte has at least beforeRequiredMin bytes of the match
          // in front of it, the last of them in justBeforeRequired.
          const std::size_t from = p;
          std::size_t r = st.required =
              scan::findAnyOfIf(t, p, n, f.requiredList, [&](std::size_t q) {
                return f.beforeRequiredMin == 0 || (q > from && f.justBeforeRequired[t[q - 1]]);
              });
          if (r < n) {
            if (f.backUpByScan) {
              r = scan::pastLastAnyOf(t, p, r, f.outsideBeforeRequired);
            } else {
              while (r > p && f.beforeRequired[t[r - 1]]) --r;
            }
            if (f.runLength > 0 && f.beforeRequiredMin > 0 && f.beforeRequiredMax >= 0 &&
                !runFitsAround(f, t, std::max(r, from), st.required, n)) {
              p = st.required + 1;
              continue;
            }
          }
          st.backedUp = r;
        }
        if (st.required >= n) return kNone;
        // A match that begins at or before `required` holds it as its first required byte,
        // with only beforeRequired bytes, at least beforeRequiredMin of them, in front.
        const std::size_t r = st.backedUp > p ? st.backedUp : p;
        if (st.required - r >= static_cast<std::size_t>(f.beforeRequiredMin)) {
          p = r;
          break;
        }
        p = st.required + 1;
      }
    }
    if (!f.firstList.empty()) {
      p = scan::findAnyOf(t, p, n, f.firstList);
      if (p >= n) return kNone;
    }
    if (p == before) return p;
  }
}

// searchForward() for a plain sequence of ASCII sets (Facts::shapeMasks): every match has the
// same length, so the leftmost match is the one that begins first. A vector scan finds it when
// the sets take few byte ranges; otherwise a shift-and over the positions, one bit per position
// of the pattern still matching. The vector scan stops, finding none, at `until`, where the
// caller wants no match to begin.
[[gnu::always_inline]] inline std::size_t searchShape(const Compiled& re, const std::uint8_t* t,
                                                      std::size_t n, std::size_t from,
                                                      std::size_t until, SkipState& st) {
  const Facts& f = re.facts;
  // A line's first search steps through it with a shift-and (below); once a match has been
  // found, further searches in the line use windows, which pay off where matches are dense.
  if (!f.shapeRanges.empty() && st.searches > 0) {
    // Windows of 64 bytes overlapping by width - 1: in each, a mask per set of the bytes in
    // it, and the positions where every position of the shape finds its set. The last window
    // is kept for the next search, which begins behind this match, often in the same window.
    // Skipping goes to the next position where a match may begin; where the last window held
    // matches, they are dense, and the next window is read straight away.
    const auto width = static_cast<std::size_t>(f.fixedWidth);
    std::size_t at = from;
    bool skip = f.canSkip && st.windowStarts == 0;
    if (from >= st.windowAt && from < st.windowAt + st.windowFit) {
      const std::uint64_t starts = st.windowStarts >> (from - st.windowAt);
      if (starts != 0) return from + static_cast<std::size_t>(std::countr_zero(starts)) + width;
      at = st.windowAt + st.windowFit;
    }
    for (;; at += 65 - width, skip = f.canSkip) {
      if (at >= until) break;
      if (skip) {
        at = skipTo(f, t, at, n, st);
        if (at == kNone) return kNone;
      }
      if (at + width > n) break;
      const std::size_t avail = std::min<std::size_t>(64, n - at);
      std::uint64_t sets[8] = {};
      scan::setMasks(t, at, n, f.shapeRanges.data(), f.shapeRanges.size(), sets);
      // Bit i of `starts`: a match may begin at at + i. Each run of positions with the same
      // set is a run of that set's bytes, found by doubling as in scan::findRangeRun.
      std::uint64_t starts = ~std::uint64_t{0};
      for (const Facts::ShapeRun& run : f.shapeRuns) {
        std::uint64_t m = sets[run.set];
        unsigned have = 1;
        while (2 * have <= run.length) {
          m &= m >> have;
          have *= 2;
        }
        if (have < run.length) m &= m >> (run.length - have);
        starts &= m >> run.offset;
      }
      const std::size_t fit = avail - width + 1;  // starts whose shape lies within the window
      if (fit < 64) starts &= (std::uint64_t{1} << fit) - 1;
      st.windowAt = at;
      st.windowFit = fit;
      st.windowStarts = starts;
      if (starts != 0) return at + static_cast<std::size_t>(std::countr_zero(starts)) + width;
    }
    return kNone;
  }
  ++st.searches;
  const std::uint64_t* masks = re.facts.shapeMasks.data();
  const std::uint64_t last = std::uint64_t{1} << (re.facts.fixedWidth - 1);
  const bool skip = re.facts.canSkip;
  std::size_t p = from;
  for (;;) {
    if (skip && p >= st.plainUntil) {
      const std::size_t at = skipTo(re.facts, t, p, n, st);
      if (at == kNone) return kNone;
      if (at - p < kSmallSkip) st.plainUntil = at + kPlainStretch;
      p = at;
    }
    std::uint64_t d = 0;
    do {
      if (p >= n) return kNone;
      d = ((d << 1) | 1) & masks[t[p++]];
      if (d & last) return p;
    } while (d != 0);
  }
}

// The greedy reading of runs from set masks (Facts::runRanges) of a match that begins at p,
// bit `at` of the masks: the run boundaries into `bounds`, and whether every run found its
// least. Each run's length is how many ones its set's mask has from the run's start on, up to
// its most (the lowest clear bit, with bit `max` clear in any case). A match spans fewer than
// kMaxRunWidth (64) bytes, so masks of 64 bytes from p cover it, and the bytes decide no branch.
[[gnu::always_inline]] inline bool readRuns(const Facts& f, const std::uint64_t* masks,
                                            std::size_t at, std::size_t p, std::size_t* bounds) {
  const std::size_t origin = p - at;
  bounds[0] = p;
  bool fits = true;
  for (std::size_t i = 0, count = f.runs.size(); i < count; ++i) {
    const Facts::Run& run = f.runs[i];
    const std::size_t k = lowestSet(~(masks[run.set] >> at) | run.stop);
    fits &= k >= run.min;
    at += k;  // below 64 in front of every run: the runs behind take a byte each
    bounds[i + 1] = origin + at;
  }
  return fits;
}

// readRuns() from bit 0 for a pattern of `count` runs, the loop spelt out: its control cost
// about a fifth of a match read at a mark.
template <std::size_t count>
[[gnu::always_inline]] inline bool readRunsOf(const Facts::Run* runs, const std::uint64_t* masks,
                                              std::size_t p, std::size_t* bounds) {
  bounds[0] = p;
  std::size_t at = 0;
  bool fits = true;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t k = lowestSet(~(masks[runs[i].set] >> at) | runs[i].stop);
    fits &= k >= runs[i].min;
    at += k;
    bounds[i + 1] = p + at;
  }
  return fits;
}

// readRunsOf() for the pattern's count of runs where it is at most sizeof...(k), into `fits`;
// false for more runs.
template <std::size_t... k>
[[gnu::always_inline]] inline bool readRunsSpelt(const Facts& f, const std::uint64_t* masks,
                                                 std::size_t p, std::size_t* bounds, bool& fits,
                                                 std::index_sequence<k...>) {
  const std::size_t count = f.runs.size();
  return ((count == k + 1 && (fits = readRunsOf<k + 1>(f.runs.data(), masks, p, bounds), true)) ||
          ...);
}

// For a pattern of runs (Facts::runs): the end of the match that begins at p, with the run
// boundaries in `bounds`, or kNone when none begins there.
std::size_t matchRuns(const Facts& f, const std::uint8_t* t, std::size_t p, std::size_t n,
                      std::size_t* bounds) {
  if (!f.runRanges.empty()) {
    // A pattern that spans 16 bytes at most (ip: 15) needs only one 16-byte load.
    std::uint64_t masks[8] = {};
    if (f.runWidth <= 16) {
      scan::setMasks16(t, p, n, f.runRangesSpread.data(), f.runRangesSpread.size(), masks);
    } else {
      scan::setMasks(t, p, n, f.runRanges.data(), f.runRanges.size(), masks);
    }
    const std::size_t count = f.runs.size();
    bool fits = false;
    if (!readRunsSpelt(f, masks, p, bounds, fits, std::make_index_sequence<8>())) {
      fits = readRuns(f, masks, 0, p, bounds);
    }
    return fits ? bounds[count] : kNone;
  }
  bounds[0] = p;
  const Facts::Run* runs = f.runs.data();
  const std::uint8_t* sets = f.runSets.data();
  for (std::size_t i = 0, count = f.runs.size(); i < count; ++i) {
    // The run takes bytes of its set while it may, then must have taken its least.
    const unsigned bit = runs[i].bit;
    const std::size_t most = std::min<std::size_t>(runs[i].max, n - p);
    std::size_t k = 0;
    while (k < most && (sets[t[p + k]] & bit) != 0) ++k;
    if (k < runs[i].min) return kNone;
    p += k;
    bounds[i + 1] = p;
  }
  return p;
}

// The groups of a match of runs, from its run boundaries, into `caps`.
[[gnu::always_inline]] inline void runCaptures(const Facts& f, const std::size_t* bounds,
                                               std::vector<int>& caps) {
  caps.resize(f.runSlots.size());
  for (std::size_t k = 0; k < caps.size(); ++k) {
    const int at = f.runSlots[k];
    caps[k] = at < 0 ? -1 : static_cast<int>(bounds[static_cast<std::size_t>(at)]);
  }
}

// For a pattern of runs read from set masks (Facts::runRanges), from the masks `sets` of a
// window of text: bit i set when a match begins at the window's position i, exact for every i
// whose match would lie within the window's bits (and for every i where the window reaches the
// end of the text, whose bits behind it are clear). From the last run back to the first, bit i
// of `m` says that the runs from this one on match from position i. A run of varying length is
// followed by a run of a set disjoint from its own (or ends the pattern), so of the lengths it
// may take, the one that can leave the rest a match is the length of the run of its bytes from
// i, which is what the greedy reading takes; a fixed run takes its one length; the last run
// needs only its least.
[[gnu::always_inline]] inline std::uint64_t runStarts(const Facts& f, const std::uint64_t* sets) {
  static_assert(Facts::kMaxWindowRun == 4);
  // Bit i of all[k - 1]: the k bytes from i are in the set.
  std::uint64_t all[Facts::kMaxWindowRun];
  const auto runsOf = [&](const Facts::WindowRun& run) {
    const std::uint64_t set = sets[run.set];
    all[0] = set;
    for (int k = 1; k < Facts::kMaxWindowRun; ++k) all[k] = all[k - 1] & set >> k;
  };
  // The last run only needs its least: where it ends, whatever follows, even past the window's
  // last bit (which no mask of 64 bits could say), the match is made.
  const Facts::WindowRun& last = f.windowRuns.front();
  runsOf(last);
  std::uint64_t m = all[last.least - 1];
  for (std::size_t r = 1; r < f.windowRuns.size(); ++r) {
    const Facts::WindowRun& run = f.windowRuns[r];
    runsOf(run);
    m = (all[0] & m >> 1 & run.takes[0]) | (all[1] & m >> 2 & run.takes[1]) |
        (all[2] & m >> 3 & run.takes[2]) | (all[3] & m >> 4 & run.takes[3]);
  }
  return m;
}

// searchRuns() by windows (Facts::windowRuns): where the leftmost match at or after
// `from` begins, no later than `until`, or kNone. Each window of 64 bytes gives the positions
// where a match begins (runStarts()), and moves on by the positions it decides, 65 - runWidth
// bytes (ip: 50); the last window is kept for the next search, which begins behind this match,
// often in the same window.
[[gnu::always_inline]] inline std::size_t searchRunWindows(const Facts& f, const std::uint8_t* t,
                                                           std::size_t n, std::size_t from,
                                                           std::size_t until, SkipState& st) {
  std::size_t at = from;
  if (from >= st.windowAt && from < st.windowAt + st.windowFit) {
    const std::uint64_t starts = st.windowStarts >> (from - st.windowAt);
    if (starts != 0) return from + lowestSet(starts);
    at = st.windowAt + st.windowFit;
  }
  const auto width = static_cast<std::size_t>(f.runWidth);
  const auto least = static_cast<std::size_t>(f.minLength);
  for (;;) {
    if (at >= until || n - at < least) return kNone;
    std::uint64_t* sets = st.windowSets;
    for (int k = 0; k < 8; ++k) sets[k] = 0;
    scan::setMasks(t, at, n, f.runRanges.data(), f.runRanges.size(), sets);
    std::uint64_t starts = runStarts(f, sets);
    const std::size_t fit = n - at <= 64 ? n - at : 65 - width;
    if (fit < 64) starts &= (std::uint64_t{1} << fit) - 1;
    st.windowAt = at;
    st.windowFit = fit;
    st.windowStarts = starts;
    if (starts != 0) return at + lowestSet(starts);
    at += fit;
  }
}

// For a pattern of runs: where the leftmost match at or after `from` begins, with its run
// boundaries in `bounds` (its end the last); kNone when there is none, or when it would begin
// at or behind `until`. The positions where a match may begin are tried in order, each with
// one greedy reading, or found by windows where the runs are read from set masks and are short.
[[gnu::always_inline]] inline std::size_t searchRuns(const Facts& f, const std::uint8_t* t,
                                                     std::size_t n, std::size_t from,
                                                     std::size_t until, bool first, SkipState& st,
                                                     std::size_t* bounds) {
  const bool windows = !f.windowRuns.empty();
  // Right behind the first search's `from` positions are tried one by one: a caller often
  // starts it a few bytes in front of a match, where a window or the scans that skipping makes
  // cost more than the readings. The bytes a match may begin with lie in the range of its
  // leading run: one vector test finds them. Without windows, every search does so.
  const std::size_t near = n - from > kNearRuns ? from + kNearRuns : n;
  if (first || !windows) {
    std::uint64_t candidates = (std::uint64_t{1} << (near - from)) - 1;
    static_assert(kNearRuns <= 16);
    if (f.runLength > 0) candidates &= scan::rangeMask16(t, from, n, f.runLow, f.runHigh);
    for (; candidates != 0; candidates &= candidates - 1) {
      const std::size_t p = from + static_cast<std::size_t>(std::countr_zero(candidates));
      if (!f.firstBytes[t[p]]) continue;
      if (matchRuns(f, t, p, n, bounds) != kNone) return p;
    }
    from = near;
  }
  if (windows) {
    const std::size_t p = searchRunWindows(f, t, n, from, until, st);
    if (p == kNone) return kNone;
    // The match lies within the window that found it, and its masks give the run boundaries
    // (the window has shown that every run finds its least).
    (void)readRuns(f, st.windowSets, p - st.windowAt, p, bounds);
    return p;
  }
  for (std::size_t p = near;; ++p) {
    p = skipTo(f, t, p, n, st);  // such patterns begin with an ASCII set: skipping is sound
    if (p == kNone || p >= until) return kNone;
    if (matchRuns(f, t, p, n, bounds) != kNone) return p;
  }
}

// For a plain sequence of ASCII sets (Facts::shapeMasks): whether a match begins at p.
bool shapeAt(const Facts& f, const std::uint8_t* t, std::size_t p, std::size_t n) {
  const auto width = static_cast<std::size_t>(f.fixedWidth);
  if (n - p < width) return false;
  // Every position tested, without a branch on each: where the shape fails is no pattern a
  // processor can predict.
  std::uint64_t fit = ~std::uint64_t{0};
#ifdef LUMCREST_REGEX_SSE2
  if (!f.shapeLows.empty() && p + width >= 16) {
    // The positions whose set is one range, by vectors (Facts::shapeLows): the 16 bytes that
    // end the match, which may begin in front of it, and those from its beginning where it is
    // wider; the others one by one.
    const auto vector = [](const std::uint8_t* at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    unsigned ranges = scan::inRange16(vector(t + p + width - 16), vector(f.shapeLows.data() + 16),
                                      vector(f.shapeSpans.data() + 16));
    if (width > 16) {
      ranges &=
          scan::inRange16(vector(t + p), vector(f.shapeLows.data()), vector(f.shapeSpans.data()));
    }
    for (const std::uint8_t j : f.shapeOthers) fit &= f.shapeMasks[t[p + j]] >> j;
    return ranges == 0xFFFF && (fit & 1) != 0;
  }
#endif
  for (std::size_t j = 0; j < width; ++j) fit &= f.shapeMasks[t[p + j]] >> j;
  return (fit & 1) != 0;
}

// End of the leftmost-first match that begins at or after `from`, or kNone.
std::size_t searchForward(const Compiled& re, const std::uint8_t* t, std::size_t n,
                          std::size_t from, SkipState& st) {
  const std::int32_t* next = re.forward.next.data();
  const ClassMap& cm = re.classes;
  const std::int32_t start = re.forward.start, stayMin = re.forward.stayMin,
                     matchMin = re.forward.matchMin, stride = cm.count;
  const bool skip = re.facts.canSkip;
  std::size_t p = from, last = kNone;
  std::int32_t s = start;
  for (;;) {
    if (s == start) {
      if (skip && p >= st.plainUntil) {
        const std::size_t at = skipTo(re.facts, t, p, n, st);
        if (at == kNone) return kNone;
        // Where candidates are dense a skip gains little and costs more than stepping: step
        // plainly for a while.
        if (at - p < kSmallSkip) st.plainUntil = at + kPlainStretch;
        p = at;
      }
      st.lastStart = p;  // no match begins before this
    }
    // Step until the state is special: dead, start, one to jump through, or matching.
    do {
      if (p >= n) return last;
      const std::uint8_t b = t[p];
      if (b < 0x80) {
        s = next[s + cm.ascii[b]];
        ++p;
      } else {
        int len = 0;
        s = next[s + utf8::classAt(cm, t, p, n, len)];
        p += static_cast<std::size_t>(len);
      }
    } while (s > start && s < stayMin);
    if (s < matchMin && s >= stayMin) {
      // Up to the next exit byte, the state after each character depends on that character
      // alone: jump there and take the state the last character before it leads to.
      const std::size_t q =
          scan::findAnyOf(t, p, n, re.forward.stayExits[static_cast<std::size_t>(s / stride)]);
      if (q >= n) return last;
      if (q > p) {
        int len = 0;
        s = next[s + utf8::classBefore(cm, t, p, q, len)];
        p = q;
      }
      continue;
    }
    if (s >= matchMin) {
      last = p;
    } else if (s == 0) {
      return last;
    }
  }
}

// Beginning of the match that ends at `end`: the leftmost position, not below `lo`, from which
// the pattern matches exactly up to `end`.
std::size_t searchReverse(const Compiled& re, const std::uint8_t* t, std::size_t lo,
                          std::size_t end) {
  const std::int32_t* next = re.reverse.next.data();
  const ClassMap& cm = re.classes;
  const std::int32_t matchMin = re.reverse.matchMin;
  std::int32_t s = re.reverse.start;
  std::size_t p = end, best = kNone;
  while (p > lo) {
    int len = 0;
    s = next[s + utf8::classBefore(cm, t, lo, p, len)];
    p -= static_cast<std::size_t>(len);
    if (s == 0) break;
    if (s >= matchMin) best = p;
  }
  return best;
}

}  // namespace

namespace {

// Replays the leftmost-first match that ends at `end` and begins at or after `lo`, filling
// `caps`; returns where it begins, or kNone. Starts are tried in order, each with the pattern's
// alternatives in priority order, and the bitmap of tried (instruction, position) pairs is
// shared by all starts: a pair that failed once fails again.
std::size_t backtrack(const Compiled& re, const std::uint8_t* t, std::size_t lo, std::size_t end,
                      Work& scratch, std::vector<int>& caps) {
  const Program& prog = re.prog;
  const ClassMap& cm = re.classes;
  const std::size_t width = end - lo + 1;
  scratch.visited.assign((prog.insts.size() * width + 63) / 64, 0);
  auto& jobs = scratch.jobs;
  for (std::size_t start = lo; start < end;) {
    caps.assign(static_cast<std::size_t>(2 * (prog.numGroups + 1)), -1);
    jobs.clear();
    jobs.push_back({prog.start, static_cast<int>(start), -1});
    while (!jobs.empty()) {
      const Work::Job job = jobs.back();
      jobs.pop_back();
      if (job.slot >= 0) {
        caps[static_cast<std::size_t>(job.slot)] = job.pos;
        continue;
      }
      int pc = job.pc;
      auto pos = static_cast<std::size_t>(job.pos);
      for (;;) {
        const std::size_t bit = static_cast<std::size_t>(pc) * width + (pos - lo);
        std::uint64_t& word = scratch.visited[bit / 64];
        const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
        if (word & mask) break;
        word |= mask;
        const Inst& inst = prog.insts[static_cast<std::size_t>(pc)];
        if (inst.op == Op::Char) {
          if (pos >= end) break;
          int len = 0;
          const std::uint8_t cls = utf8::classAt(cm, t, pos, end, len);
          if (!cm.inSet[static_cast<std::size_t>(inst.arg) * static_cast<std::size_t>(cm.count) +
                        cls]) {
            break;
          }
          pos += static_cast<std::size_t>(len);
          pc = inst.out;
        } else if (inst.op == Op::Split) {
          const Inst& body = prog.insts[static_cast<std::size_t>(inst.out)];
          if (body.op == Op::Char && body.out == pc) {
            // A greedy loop over one character set: the same steps as going round the loop
            // instruction by instruction (take a character while one matches and neither
            // instruction has been tried at this position, leaving the exit to try later),
            // without dispatching on every character.
            const std::size_t loopRow = static_cast<std::size_t>(pc) * width - lo;
            const std::size_t bodyRow = static_cast<std::size_t>(inst.out) * width - lo;
            const std::uint8_t* member =
                &cm.inSet[static_cast<std::size_t>(body.arg) * static_cast<std::size_t>(cm.count)];
            auto testAndSet = [&](std::size_t b) {
              std::uint64_t& w = scratch.visited[b / 64];
              const std::uint64_t m = std::uint64_t{1} << (b % 64);
              const bool was = (w & m) != 0;
              w |= m;
              return was;
            };
            // An exit is left out where what follows the loop can neither take the next
            // character nor end the match: it would fail without a step.
            const std::uint8_t* exits = nullptr;
            if (const int row = re.loopExits.row[static_cast<std::size_t>(inst.alt)]; row >= 0) {
              exits = &re.loopExits.table[static_cast<std::size_t>(row) *
                                          (static_cast<std::size_t>(cm.count) + 1)];
            }
            for (;;) {
              int len = 0;
              const bool more = pos < end;
              const std::uint8_t cls = more ? utf8::classAt(cm, t, pos, end, len) : 0;
              if (exits == nullptr || (more ? exits[cls] : exits[cm.count])) {
                jobs.push_back({inst.alt, static_cast<int>(pos), -1});
              }
              if (!more || testAndSet(bodyRow + pos)) break;
              if (!member[cls]) break;
              pos += static_cast<std::size_t>(len);
              if (testAndSet(loopRow + pos)) break;
            }
            break;  // on to the exits, latest first
          }
          jobs.push_back({inst.alt, static_cast<int>(pos), -1});
          pc = inst.out;
        } else if (inst.op == Op::Save) {
          jobs.push_back({0, caps[static_cast<std::size_t>(inst.arg)], inst.arg});
          caps[static_cast<std::size_t>(inst.arg)] = static_cast<int>(pos);
          pc = inst.out;
        } else {  // Match
          if (pos == end) return start;
          break;
        }
      }
    }
    int len = 0;
    utf8::classAt(cm, t, start, end, len);
    start += static_cast<std::size_t>(len);
  }
  return kNone;
}

// Sets the capture slots of the list at offset `at` of d.slots (0: the empty list) to `pos`.
inline void setSlots(const CaptureDfa& d, std::int32_t at, std::size_t pos,
                     std::vector<int>& caps) {
  if (at == 0) return;
  const std::int32_t* list = &d.slots[static_cast<std::size_t>(at)];
  for (std::int32_t i = 1; i <= list[0]; ++i) {
    caps[static_cast<std::size_t>(list[i])] = static_cast<int>(pos);
  }
}

// Fills `caps` for the match [begin, end) with the capture automaton, reading the match once.
// False when the automaton cannot follow it, which a match found by the forward automaton
// never makes it do.
bool captureForward(const Compiled& re, const std::uint8_t* t, std::size_t begin, std::size_t end,
                    std::vector<int>& caps) {
  const CaptureDfa& d = re.captures;
  const ClassMap& cm = re.classes;
  const auto count = static_cast<std::size_t>(cm.count);
  caps.assign(static_cast<std::size_t>(2 * (re.prog.numGroups + 1)), -1);
  const std::int32_t* next = d.next.data();
  const std::int32_t* setsAt = d.setsAt.data();
  std::int32_t s = d.start;
  for (std::size_t p = begin; p < end;) {
    if (setsAt[static_cast<std::size_t>(s) + count]) {
      // Up to the next exit byte the state stays as it is and sets nothing.
      p = scan::findAnyOf(t, p, end, d.stayExits[static_cast<std::size_t>(s / d.stride)]);
      if (p >= end) break;
    }
    int len = 1;
    const std::uint8_t b = t[p];
    const std::size_t i =
        static_cast<std::size_t>(s) + (b < 0x80 ? cm.ascii[b] : utf8::classAt(cm, t, p, end, len));
    s = next[i];
    if (s < 0) return false;
    setSlots(d, setsAt[i], p, caps);
    p += static_cast<std::size_t>(len);
  }
  const std::int32_t finish = next[static_cast<std::size_t>(s) + count];
  if (finish < 0) return false;
  setSlots(d, finish, end, caps);
  return true;
}

// The end of the leftmost-first match that begins at `begin`, with its groups in `caps`, read
// by the capture automaton as an anchored matcher: each state lists its threads by priority,
// cut behind the first Match, so the last position at which a state holds a Match, before all
// threads have died or the text has ended, is where that match ends. kNone when no match
// begins there, or when the automaton is still undecided kAnchoredReach bytes on (the search
// then goes the general way, which keeps the cost of this attempt within that reach).
std::size_t captureAnchored(const Compiled& re, const std::uint8_t* t, std::size_t begin,
                            std::size_t n, std::vector<int>& caps) {
  const CaptureDfa& d = re.captures;
  const ClassMap& cm = re.classes;
  const auto count = static_cast<std::size_t>(cm.count);
  caps.assign(static_cast<std::size_t>(2 * (re.prog.numGroups + 1)), -1);
  const std::int32_t* next = d.next.data();
  const std::int32_t* setsAt = d.setsAt.data();
  const std::size_t limit = n - begin > kAnchoredReach ? begin + kAnchoredReach : n;
  std::int32_t s = d.start;
  std::size_t p = begin, last = kNone;
  std::int32_t lastFinish = -1;
  for (;;) {
    if (setsAt[static_cast<std::size_t>(s) + count]) {
      // Up to the next exit byte the state stays as it is and sets nothing.
      p = scan::findAnyOf(t, p, limit, d.stayExits[static_cast<std::size_t>(s / d.stride)]);
    }
    if (const std::int32_t finish = next[static_cast<std::size_t>(s) + count]; finish >= 0) {
      last = p;
      lastFinish = finish;
    }
    if (p >= n) break;
    if (p >= limit) return kNone;
    int len = 1;
    const std::uint8_t b = t[p];
    const std::size_t i =
        static_cast<std::size_t>(s) + (b < 0x80 ? cm.ascii[b] : utf8::classAt(cm, t, p, n, len));
    if (next[i] < 0) break;
    s = next[i];
    setSlots(d, setsAt[i], p, caps);
    p += static_cast<std::size_t>(len);
  }
  if (last == kNone) return kNone;
  if (last != p) {
    // The automaton read on past the match's end and set slots there: read the match again.
    return captureForward(re, t, begin, last, caps) ? last : kNone;
  }
  setSlots(d, lastFinish, last, caps);
  return last;
}

// The Captures way: where the match that ends at `end` begins (no earlier than `lo`), with its
// groups in `caps`; kNone when there is no such match.
std::size_t captureFrom(const Compiled& re, const std::uint8_t* t, std::size_t lo, std::size_t end,
                        std::vector<int>& caps) {
  // No match begins before `lo`, so when one spans [lo, end) it is this one; that is the usual
  // case, and it saves the backward scan.
  if (captureForward(re, t, lo, end, caps)) return lo;
  const std::size_t begin = searchReverse(re, t, lo, end);
  if (begin != kNone && begin != lo && captureForward(re, t, begin, end, caps)) return begin;
  return kNone;  // cannot happen: the forward automaton saw a match end there
}

// A match found: [begin, end), and its groups as offsets from `base` (2 * (groups + 1)
// entries, -1 for a group that took no part).
struct Found {
  std::size_t begin = 0, end = 0, base = 0;
  const int* caps = nullptr;
};

// The next match at or after `from`, found the way the pattern records (strategy.cpp); false
// when there is none. A search may stop without a match where one would begin at or behind
// `until` (the caller wants none there). `first` says this is the line's first search: a match that
// begins right at `from` is then tried first, the way the search would read one found there, since
// callers often start it where they know the first match begins.
[[gnu::always_inline]] inline bool findNext(const Compiled& re, const std::uint8_t* t,
                                            std::size_t n, std::size_t from, std::size_t until,
                                            bool first, SkipState& st, Work& work, Found& found) {
  const Facts& f = re.facts;
  const bool tryFrom = first && f.canSkip && from < n && f.firstBytes[t[from]];
  const auto width = static_cast<std::size_t>(f.fixedWidth);
  std::size_t begin = kNone, end = kNone;
  switch (re.way) {
    case Way::Shape:
      if (tryFrom && shapeAt(f, t, from, n)) {
        end = from + width;
        ++st.searches;  // as searchShape() counts the searches of a line
      } else {
        end = searchShape(re, t, n, from, until, st);
        if (end == kNone) return false;
      }
      found = {end - width, end, end - width, f.fixedCaps.data()};
      return true;
    case Way::Runs: {
      // No try at `from` first: searchRuns() reads that position first.
      std::size_t bounds[Facts::kMaxRunWidth + 1];
      begin = searchRuns(f, t, n, from, until, first, st, bounds);
      if (begin == kNone) return false;
      runCaptures(f, bounds, work.caps);
      found = {begin, bounds[f.runs.size()], 0, work.caps.data()};
      return true;
    }
    case Way::FixedOffsets:
      end = searchForward(re, t, n, from, st);
      if (end == kNone) return false;
      found = {end - width, end, end - width, f.fixedCaps.data()};
      return true;
    case Way::AnchoredCaptures: {
      std::size_t triedAt = kNone;  // where the capture automaton found no match beginning
      if (tryFrom) {
        end = captureAnchored(re, t, from, n, work.caps);
        if (end != kNone) {
          found = {from, end, 0, work.caps.data()};
          return true;
        }
        triedAt = from;
      }
      // When a match begins at the first position where one may, the capture automaton alone
      // finds its end and groups.
      from = skipTo(f, t, from, n, st);
      if (from == kNone) return false;
      if (from != triedAt) {
        end = captureAnchored(re, t, from, n, work.caps);
        if (end != kNone) {
          found = {from, end, 0, work.caps.data()};
          return true;
        }
      }
      [[fallthrough]];
    }
    case Way::Captures:
      end = searchForward(re, t, n, from, st);
      if (end == kNone) return false;
      begin = captureFrom(re, t, st.lastStart, end, work.caps);
      break;
    case Way::Backtrack:
      end = searchForward(re, t, n, from, st);
      if (end == kNone) return false;
      begin = backtrack(re, t, st.lastStart, end, work, work.caps);
      break;
  }
  if (begin == kNone) return false;
  found = {begin, end, 0, work.caps.data()};
  return true;
}

}  // namespace

bool findMatch(const Regex& re, std::string_view text, std::size_t from, Match& match) {
  const Compiled* c = detail::Access::of(re);
  if (c == nullptr || from > text.size()) return false;
  SkipState st;
  Work work;
  Found found;
  if (!findNext(*c, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), from, kNone,
                true, st, work, found)) {
    return false;
  }
  match = {found.begin, found.end};
  return true;
}

namespace {

// Copies n bytes that do not overlap; up to 16 without a call, as two loads and two stores
// that may overlap each other (a template's literal text is a few asterisks, and the groups it
// keeps are short).
inline void copyBytes(char* to, const char* from, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::uint64_t head = 0, tail = 0;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t head = 0, tail = 0;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, n);
  }
}

// replacesInPlace(), and when it holds and `literals` is given, the template's literal pieces
// there with their offsets from the match's beginning: the groups lie at the same offsets in
// every match (Facts::fixedCaps), and so does the text between them.
bool literalsInPlace(const Compiled& re, const Template& tmpl,
                     std::vector<Replacement::Literal>* literals) {
  if (re.facts.fixedWidth == 0) return false;
  const std::vector<int>& caps = re.facts.fixedCaps;
  int at = 0;
  for (const TemplatePiece& piece : tmpl.pieces) {
    if (piece.group < 0) {
      if (literals != nullptr) literals->push_back({static_cast<std::size_t>(at), piece.text});
      at += static_cast<int>(piece.text.size());
    } else if (piece.group <= re.prog.numGroups && caps[2 * piece.group] >= 0) {
      if (caps[2 * piece.group] != at) return false;
      at = caps[2 * piece.group + 1];
    }
  }
  return at == re.facts.fixedWidth;
}

}  // namespace

// Every expansion of `tmpl` for `re` keeps the match's length and puts each group it names
// where the group stands in the match, so that only the template's literal text differs from
// the match: true for a pattern of fixed shape whose template masks characters one for one
// (phone, id).
bool replacesInPlace(const Regex& re, const Template& tmpl) {
  const Compiled* c = detail::Access::of(re);
  return c != nullptr && literalsInPlace(*c, tmpl, nullptr);
}

namespace {

// Appends to `out` the text in[from, begin) in front of a match and the expansion of the
// template's `pieces`, in one go: piece(k) gives piece k as the text it stands for.
template <typename Piece>
[[gnu::always_inline]] inline void appendExpansion(LineBuffer& out, std::string_view in,
                                                   std::size_t from, std::size_t begin,
                                                   std::size_t count, Piece piece) {
  std::size_t size = begin - from;
  for (std::size_t k = 0; k < count; ++k) size += piece(k).size();
  char* w = out.room(size);
  out.advance(size);
  copyBytes(w, in.data() + from, begin - from);
  w += begin - from;
  for (std::size_t k = 0; k < count; ++k) {
    const std::string_view text = piece(k);
    copyBytes(w, text.data(), text.size());
    w += text.size();
  }
}

// appendExpansion() where the expansion is known to take at most `most` bytes: room for that
// much is asked for once, and the pieces are written in one pass.
template <typename Piece>
[[gnu::always_inline]] inline void appendExpansionWithin(LineBuffer& out, std::string_view in,
                                                         std::size_t from, std::size_t begin,
                                                         std::size_t count, std::size_t most,
                                                         Piece piece) {
  char* const start = out.room(begin - from + most);
  copyBytes(start, in.data() + from, begin - from);
  char* w = start + (begin - from);
  for (std::size_t k = 0; k < count; ++k) {
    const std::string_view text = piece(k);
    copyBytes(w, text.data(), text.size());
    w += text.size();
  }
  out.advance(static_cast<std::size_t>(w - start));
}

// The most bytes the expansion of a match of runs `length` bytes long takes.
[[gnu::always_inline]] inline std::size_t runsExpansionMost(const Replacement& replacement,
                                                            std::size_t length) {
  return replacement.literalBytes + replacement.groupPieces * length;
}

// For a pattern of runs (Replacement::pieceBounds): appends the text in front of the match
// whose run boundaries are `bounds`, ending at `end`, and its expansion. The groups of a match are
// stretches between its run boundaries (Facts::runSlots), so each piece is written straight from
// the boundaries the search gives, without the groups' offsets.
[[gnu::always_inline]] inline void appendRunsMatch(const Replacement& replacement,
                                                   std::string_view in, LineBuffer& out,
                                                   std::size_t from, const std::size_t* bounds,
                                                   std::size_t end) {
  const std::vector<TemplatePiece>& pieces = replacement.tmpl.pieces;
  const Replacement::Bounds* piecesAt = replacement.pieceBounds.data();
  const std::size_t most = runsExpansionMost(replacement, end - bounds[0]);
  appendExpansionWithin(out, in, from, bounds[0], pieces.size(), most, [&](std::size_t k) {
    const Replacement::Bounds at = piecesAt[k];
    return at.from >= 0
               ? std::string_view(in.data() + bounds[at.from], bounds[at.to] - bounds[at.from])
               : std::string_view(pieces[k].text);
  });
}

// replaceMatches() for a pattern of runs (Replacement::pieceBounds): the groups of a match are
// stretches between its run boundaries (Facts::runSlots), so each piece is written straight
// from the boundaries the search gives, without the groups' offsets. It writes its matches as
// appendRunsMatch() does, spelt out here: calling the helper made GCC lay out the shape
// search's shift-and loop, inlined into the same caller, with one more instruction per byte.
bool replaceRuns(const Compiled& re, const Replacement& replacement, std::string_view in,
                 LineBuffer& out, std::size_t firstFrom, std::size_t until,
                 std::size_t* firstBegin) {
  const Facts& f = re.facts;
  const std::vector<TemplatePiece>& pieces = replacement.tmpl.pieces;
  const Replacement::Bounds* piecesAt = replacement.pieceBounds.data();
  const std::size_t count = pieces.size();
  const auto* t = reinterpret_cast<const std::uint8_t*>(in.data());
  const std::size_t n = in.size(), last = f.runs.size();
  SkipState st;
  std::size_t bounds[Facts::kMaxRunWidth + 1];
  std::size_t from = 0;
  bool any = false;
  for (;;) {
    const std::size_t searchFrom = from > firstFrom ? from : firstFrom;
    if (searchFrom >= until) break;
    const std::size_t begin = searchRuns(f, t, n, searchFrom, until, !any, st, bounds);
    if (begin == kNone || begin >= until) break;
    if (!any) {
      any = true;
      if (firstBegin != nullptr) *firstBegin = begin;
      out.clear();
    }
    const std::size_t most = runsExpansionMost(replacement, bounds[last] - begin);
    appendExpansionWithin(out, in, from, begin, count, most, [&](std::size_t k) {
      const Replacement::Bounds at = piecesAt[k];
      return at.from >= 0
                 ? std::string_view(in.data() + bounds[at.from], bounds[at.to] - bounds[at.from])
                 : std::string_view(pieces[k].text);
    });
    from = bounds[last];
  }
  if (any) out.append(in.substr(from));
  return any;
}

// replaceAll(), writing the new line to `out`; or, when `edit` is given (it is `in`, and the
// replacement is one replacesInPlace() allows), writing each match's literal text over it.
// The search reads on only behind each match, so what is written there is never read again.
bool replaceMatches(const Compiled& re, const Replacement& replacement, std::string_view in,
                    LineBuffer* out, char* edit, Work& scratch, std::size_t firstFrom,
                    std::size_t until, std::size_t* firstBegin) {
  const auto* t = reinterpret_cast<const std::uint8_t*>(in.data());
  SkipState st;
  // The first search may start inside a character only where skipping may (Facts::canSkip).
  if (!re.facts.canSkip || firstFrom > in.size()) firstFrom = 0;
  std::size_t from = 0;
  bool any = false;
  const Template& tmpl = replacement.tmpl;
  // The matches are written over a copy of the line, or over the line itself (`edit`).
  const bool inPlace = replacement.inPlace;
  if (edit != nullptr && !inPlace) return false;  // not a replacement that moves nothing
  if (!replacement.pieceBounds.empty()) {
    return replaceRuns(re, replacement, in, *out, firstFrom, until, firstBegin);
  }
  // Every match of a shape has its width, so one that begins before `until` ends within
  // fixedWidth - 1 bytes behind it: the searches read no further.
  const std::size_t width = static_cast<std::size_t>(re.facts.fixedWidth);
  const std::size_t n = re.way == Way::Shape && until < in.size() && in.size() - until >= width
                            ? until + width - 1
                            : in.size();
  for (;;) {
    const std::size_t searchFrom = from > firstFrom ? from : firstFrom;
    if (searchFrom >= until) break;
    Found found;
    if (!findNext(re, t, n, searchFrom, until, !any, st, scratch, found)) break;
    const std::size_t begin = found.begin, end = found.end, base = found.base;
    const int* caps = found.caps;
    if (begin >= until) break;
    if (!any) {
      any = true;
      if (firstBegin != nullptr) *firstBegin = begin;
      if (edit == nullptr) {
        out->clear();
        if (inPlace) {
          out->append(in);
          edit = out->data();
        }
      }
    }
    if (inPlace) {
      // Only the template's literal text differs from the match: write it over the copy.
      char* const match = edit + begin;
      for (const Replacement::Literal& literal : replacement.literals) {
        copyBytes(match + literal.offset, literal.text.data(), literal.text.size());
      }
      from = end;
      continue;
    }
    // A group that took no part, and a name that is no group, stand for no text.
    appendExpansion(*out, in, from, begin, tmpl.pieces.size(), [&](std::size_t k) {
      const TemplatePiece& piece = tmpl.pieces[k];
      if (piece.group < 0) return std::string_view(piece.text);
      if (piece.group > re.prog.numGroups) return std::string_view();
      const int b = caps[2 * piece.group], e = caps[2 * piece.group + 1];
      return b >= 0 && e >= b ? std::string_view(in.data() + base + static_cast<std::size_t>(b),
                                                 static_cast<std::size_t>(e - b))
                              : std::string_view();
    });
    from = end;
  }
  if (any && !inPlace) out->append(in.substr(from));
  return any;
}

}  // namespace

bool replaceAll(const Regex& re, const Replacement& replacement, std::string_view in,
                LineBuffer& out, Scratch& scratch, std::size_t from, std::size_t until,
                std::size_t* firstBegin) {
  const Compiled* c = detail::Access::of(re);
  return c != nullptr && replaceMatches(*c, replacement, in, &out, nullptr,
                                        detail::Access::of(scratch), from, until, firstBegin);
}

bool replaceAll(const Regex& re, const Replacement& replacement, std::string_view in,
                std::string& out, Scratch& scratch, std::size_t from, std::size_t until,
                std::size_t* firstBegin) {
  const Compiled* c = detail::Access::of(re);
  if (c == nullptr) return false;
  Work& work = detail::Access::of(scratch);
  work.line.start();
  if (!replaceMatches(*c, replacement, in, &work.line, nullptr, work, from, until, firstBegin)) {
    return false;
  }
  out.assign(work.line.view());
  return true;
}

bool replaceAll(const Regex& re, const Template& tmpl, std::string_view in, std::string& out,
                Scratch& scratch, std::size_t from, std::size_t until, std::size_t* firstBegin) {
  return replaceAll(re, prepareReplacement(re, tmpl), in, out, scratch, from, until, firstBegin);
}

bool replaceInPlace(const Regex& re, const Template& tmpl, std::span<char> line, Scratch& scratch,
                    std::size_t from, std::size_t until, std::size_t* firstBegin) {
  return replaceInPlace(re, prepareReplacement(re, tmpl), line, scratch, from, until, firstBegin);
}

bool replaceInPlace(const Regex& re, const Replacement& replacement, std::span<char> line,
                    Scratch& scratch, std::size_t from, std::size_t until,
                    std::size_t* firstBegin) {
  const Compiled* c = detail::Access::of(re);
  return c != nullptr &&
         replaceMatches(*c, replacement, std::string_view(line.data(), line.size()), nullptr,
                        line.data(), detail::Access::of(scratch), from, until, firstBegin);
}

namespace {

// matchRuns() for a pattern of `count` runs read from set masks of one 16-byte load
// (Facts::runRangesSpread, runWidth at most 16), inlined into its caller with the loop spelt
// out: where the caller tries a position at each mark (ip: one or two a line), the call, its
// branches on the pattern and the loop's control cost about as much as the reading.
template <std::size_t count>
[[gnu::always_inline]] inline std::size_t matchShortRuns(const Facts& f, const std::uint8_t* t,
                                                         std::size_t p, std::size_t n,
                                                         std::size_t* bounds) {
  std::uint64_t masks[8] = {};
  scan::setMasks16(t, p, n, f.runRangesSpread.data(), f.runRangesSpread.size(), masks);
  return readRunsOf<count>(f.runs.data(), masks, p, bounds) ? bounds[count] : kNone;
}

// The leftmost match of runs that begins from lo to hi (less than 64 positions apart), with its
// run boundaries in `bounds`, or kNone. The bytes a match may begin with lie in the range of
// its leading run: one vector test finds them among the first 16 positions. searchRuns() reads
// the positions behind a line's first `from` the same way, in a loop of its own: calling this
// from there cost the searches of hdfs lines 1% more time. With `count` runs (not 0), the
// pattern is one matchShortRuns() reads.
template <std::size_t count>
[[gnu::always_inline]] inline std::size_t firstRunsMatch(const Facts& f, const std::uint8_t* t,
                                                         std::size_t n, std::size_t lo,
                                                         std::size_t hi, std::size_t* bounds) {
  const auto at = [&](std::size_t p) {
    if constexpr (count == 0) {
      return matchRuns(f, t, p, n, bounds);
    } else {
      return matchShortRuns<count>(f, t, p, n, bounds);
    }
  };
  if (f.runLength > 0 && hi - lo < 16) {
    std::uint64_t candidates =
        scan::rangeMask16(t, lo, n, f.runLow, f.runHigh) & ((std::uint64_t{2} << (hi - lo)) - 1);
    for (; candidates != 0; candidates &= candidates - 1) {
      const std::size_t p = lo + lowestSet(candidates);
      if (f.firstBytes[t[p]] && at(p) != kNone) return p;
    }
    return kNone;
  }
  for (std::size_t p = lo; p <= hi; ++p) {
    if (f.firstBytes[t[p]] && at(p) != kNone) return p;
  }
  return kNone;
}

// Calls visit(m) for each mark m at or behind offset `lo` and in front of `n`, in order; visit
// returns the offset the next mark is looked for from, behind m.
template <typename Visit>
[[gnu::always_inline]] inline void forEachMark(MarkBits marks, std::size_t lo, std::size_t n,
                                               Visit visit) {
  const std::size_t end = marks.origin + n, lastWord = (end - 1) / 64;
  for (std::size_t b = marks.origin + lo; b < end;) {
    std::size_t c = b / 64;
    std::uint64_t w = marks.words[c] & (~std::uint64_t{0} << (b % 64));
    // Words without a mark are stepped over in a loop of their own.
    while (w == 0 && c < lastWord) w = marks.words[++c];
    if (c == lastWord && end % 64 != 0) w &= (std::uint64_t{1} << (end % 64)) - 1;
    if (w == 0) return;
    b = marks.origin + visit(64 * c + lowestSet(w) - marks.origin);
  }
}

}  // namespace

bool marksFit(const Regex& re, const Replacement& replacement, std::size_t part) {
  const Compiled* c = detail::Access::of(re);
  return c != nullptr && c->way == Way::Runs && !replacement.pieceBounds.empty() &&
         part < c->facts.runs.size();
}

namespace {

// Each mark, in order, names the matches that may hold it: those that begin from the mark less
// the most the runs in front of its run take to the mark less the least they take. Of those
// positions, the ones from where the last match taken ends on are read, and the leftmost match that
// begins there is taken when it holds the mark. That is the match the next search would find: the
// marks are in order, and so are the marks of the matches that begin at successive positions (a
// match of runs read from a later position has each of its run boundaries no earlier, as each run
// takes its bytes greedily); so a mark before the next match's sees no match beginning in front of
// that one, and that match's own mark sees it first. Behind the match taken, the next one holds a
// later mark, as its first run begins behind the one taken. This is replaceAtMarks() with the
// matches read by firstRunsMatch<count>().
template <std::size_t count>
bool replaceAtMarksOf(const Facts& f, const Replacement& replacement, std::string_view in,
                      LineBuffer& out, MarkBits marks, std::size_t part, std::size_t from,
                      std::size_t* firstBegin) {
  const Facts::RunSpan reach = f.runsBefore[part];
  const auto* t = reinterpret_cast<const std::uint8_t*>(in.data());
  const std::size_t n = in.size(), last = f.runs.size();
  std::size_t bounds[Facts::kMaxRunWidth + 1];
  std::size_t written = 0;  // the text before this is written, or replaced
  bool any = false;
  forEachMark(marks, from + reach.least, n, [&](std::size_t m) {
    const std::size_t hi = m - reach.least;
    const std::size_t lo = std::max(from, m - std::min(m, reach.most));
    const std::size_t begin = firstRunsMatch<count>(f, t, n, lo, hi, bounds);
    if (begin == kNone || bounds[part] != m) return m + 1;
    if (!any) {
      any = true;
      if (firstBegin != nullptr) *firstBegin = begin;
      out.clear();
    }
    appendRunsMatch(replacement, in, out, written, bounds, bounds[last]);
    written = from = bounds[last];
    return from + reach.least;
  });
  if (any) out.append(in.substr(written));
  return any;
}

// replaceAtMarksOf() for the pattern's count of runs where matchShortRuns() reads its matches
// and it has at most sizeof...(k) runs, into `changed`; false otherwise.
template <std::size_t... k>
bool replaceAtMarksShort(const Facts& f, const Replacement& replacement, std::string_view in,
                         LineBuffer& out, MarkBits marks, std::size_t part, std::size_t from,
                         std::size_t* firstBegin, bool& changed, std::index_sequence<k...>) {
  if (f.runRangesSpread.empty() || f.runWidth > 16) return false;
  const std::size_t count = f.runs.size();
  return ((count == k + 1 && (changed = replaceAtMarksOf<k + 1>(f, replacement, in, out, marks,
                                                                part, from, firstBegin),
                              true)) ||
          ...);
}

}  // namespace

bool replaceAtMarks(const Regex& re, const Replacement& replacement, std::string_view in,
                    LineBuffer& out, MarkBits marks, std::size_t part, std::size_t from,
                    std::size_t* firstBegin) {
  const Compiled* c = detail::Access::of(re);
  if (c == nullptr || !marksFit(re, replacement, part)) return false;
  bool changed = false;
  if (replaceAtMarksShort(c->facts, replacement, in, out, marks, part, from, firstBegin, changed,
                          std::make_index_sequence<8>())) {
    return changed;
  }
  return replaceAtMarksOf<0>(c->facts, replacement, in, out, marks, part, from, firstBegin);
}

std::vector<std::string> runSetBytes(const Regex& re) {
  const Compiled* c = detail::Access::of(re);
  if (c == nullptr || c->way != Way::Runs) return {};
  const Facts& f = c->facts;
  std::vector<std::string> sets(f.runSetCount);
  for (std::size_t b = 0; b < 256; ++b) {
    for (std::size_t k = 0; k < sets.size(); ++k) {
      if ((f.runSets[b] >> k & 1) != 0) sets[k] += static_cast<char>(b);
    }
  }
  return sets;
}

std::size_t shapeWidthWithout(const Regex& re, unsigned char byte) {
  const Compiled* c = detail::Access::of(re);
  if (c == nullptr || c->way != Way::Shape || c->facts.shapeMasks[byte] != 0) return 0;
  return static_cast<std::size_t>(c->facts.fixedWidth);
}

std::size_t markOf(const Regex& re, std::string_view text, std::size_t begin, std::size_t part) {
  const Compiled* c = detail::Access::of(re);
  if (c == nullptr || begin >= text.size()) return std::string_view::npos;
  const Facts& f = c->facts;
  const auto* t = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t bounds[Facts::kMaxRunWidth + 1];
  if (c->way != Way::Runs || part >= f.runs.size() ||
      matchRuns(f, t, begin, text.size(), bounds) == kNone) {
    return std::string_view::npos;
  }
  return bounds[part];
}

Replacement prepareReplacement(const Regex& re, Template tmpl) {
  Replacement r;
  r.tmpl = std::move(tmpl);
  const Compiled* c = detail::Access::of(re);
  r.inPlace = c != nullptr && literalsInPlace(*c, r.tmpl, &r.literals);
  if (!r.inPlace) r.literals.clear();
  if (c != nullptr && c->way == Way::Runs && !r.inPlace) {
    // A piece that names no group, or a group no match sets, is its text (empty for those).
    for (const TemplatePiece& piece : r.tmpl.pieces) {
      Replacement::Bounds at{-1, -1};
      if (piece.group >= 0 && piece.group <= c->prog.numGroups) {
        const auto slot = static_cast<std::size_t>(2 * piece.group);
        if (c->facts.runSlots[slot + 1] >= 0)
          at = {c->facts.runSlots[slot], c->facts.runSlots[slot + 1]};
      }
      r.pieceBounds.push_back(at);
      if (at.from >= 0) {
        ++r.groupPieces;
      } else {
        r.literalBytes += piece.text.size();
      }
    }
  }
  return r;
}

}  // namespace lumcrest::regex
