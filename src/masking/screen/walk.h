// The screen, written once over the primitives of a kind (screen/primitives.h) and compiled
// into the file of each (screen/kinds.h). The text is taken a stretch of 64 chunks of 64 bytes
// at a time: the kind makes each chunk's class masks (digits, dots, "@", separators, the
// letters and blanks that end a key word; letters and domain bytes where an address may stand)
// and line feeds, the conditions of the rules turn the classes into hits, the positions where
// a condition is met, and the line walk goes from hit to hit and finds the lines around them
// from the line feeds. A kind takes one chunk at a time or several, one in each lane of a
// vector; the conditions are the same expressions over either, so every kind gives the same
// lines, bits and bounds.
//
// Everything here has internal linkage: each kind's file holds its own copy, compiled for its
// instruction set.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "masking/line_reader.h"
#include "masking/prefilter.h"
#include "masking/screen/kinds.h"
#include "masking/screen/primitives.h"

namespace lumcrest::masking::screen {
namespace {

// The rules by index, the position of each one's bit.
constexpr int kPhone = __builtin_ctz(kPhoneBit);
constexpr int kEmail = __builtin_ctz(kEmailBit);
constexpr int kId = __builtin_ctz(kIdBit);
constexpr int kIp = __builtin_ctz(kIpBit);
constexpr int kSecret = __builtin_ctz(kSecretBit);

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f'; }

constexpr size_t kNoKeyWord = ~size_t{0};

// A key word as the last bytes of eight read into a 64-bit word (the last byte on top): a
// letter's bit 0x20 is set before comparing, which makes an upper-case ASCII letter lower-case
// and no other byte one of its letters.
struct KeyWord {
  uint64_t bits = 0, fold = 0, mask = 0;
  size_t length = 0;

  template <size_t size>
  constexpr KeyWord(const char (&word)[size]) : length(size - 1) {
    for (size_t i = 0; i < length; ++i) {
      const size_t shift = 8 * (8 - length + i);
      bits |= uint64_t{static_cast<unsigned char>(word[i])} << shift;
      mask |= uint64_t{0xFF} << shift;
      if (word[i] >= 'a' && word[i] <= 'z') fold |= uint64_t{0x20} << shift;
    }
  }
  // Whether the eight bytes `x` end with the word, in either case.
  constexpr bool endsAt(uint64_t x) const { return ((x | fold) & mask) == bits; }
  // The word's last two letters, the last one in the high byte.
  constexpr unsigned lastTwo() const { return static_cast<unsigned>(bits >> 48); }
};
constexpr KeyWord kKeyWords[] = {KeyWord("password"), KeyWord("token"), KeyWord("api_key"),
                                 KeyWord("auth"), KeyWord("secret")};
// The test of a key word's last two letters (endsKeyWordPair()) takes them as lower-case ASCII
// letters, neither of them s or k, the letters that case folding makes of letters beyond ASCII.
static_assert([] {
  for (const KeyWord& w : kKeyWords) {
    for (const unsigned c : {w.lastTwo() & 0xFF, w.lastTwo() >> 8}) {
      if (w.length < 2 || c < 'a' || c > 'z' || c == 's' || c == 'k') return false;
    }
  }
  return true;
}());

// Where the key word in front of the separator at `q` of `data`, blanks between, begins, or
// kNoKeyWord when none ends there: "password", "token", "api_key", "auth" or "secret" in either
// case, where s may also be U+017F LATIN SMALL LETTER LONG S (C5 BF) and k U+212A KELVIN SIGN
// (E2 84 AA), which "(?i)" folds to them. A line feed is no blank and in no key word, so the
// word is always looked for in the same line. Where the eight bytes in front are ASCII, as
// they mostly are, each word is compared with them at once (KeyWord), without a branch on
// which. Otherwise most separators have no key word's last three letters in front ("ord",
// "ken", "key", "uth", "ret"; the k possibly the last byte of U+212A), so those are tested
// first; they also tell which word to read back in full.
inline size_t keyWordStart(const char* data, size_t q) {
  while (q > 0 && isBlank(data[q - 1])) --q;
  if (std::endian::native == std::endian::little && q >= 8) {
    uint64_t x = 0;
    std::memcpy(&x, data + q - 8, 8);
    if ((x & 0x8080808080808080u) == 0) {
      // The word ends with the last byte; their endings differ, so one matches at most.
      size_t start = kNoKeyWord;
      for (const KeyWord& w : kKeyWords) start = w.endsAt(x) ? q - w.length : start;
      return start;
    }
  }
  if (q < 3) return kNoKeyWord;
  const auto lower = [&](size_t i) { return static_cast<unsigned char>(data[i] | 0x20); };
  const unsigned char a = lower(q - 3), b = lower(q - 2), c = lower(q - 1);
  const bool k = a == 'k' || a == 0xAA;
  struct {
    const char* bytes;
    size_t size;
  } word;
  if (b == 'r' && c == 'd' && a == 'o') {
    word = {"password", 8};
  } else if (b == 'e' && c == 'n' && k) {
    word = {"token", 5};
  } else if (b == 'e' && c == 'y' && k) {
    word = {"api_key", 7};
  } else if (b == 't' && c == 'h' && a == 'u') {
    word = {"auth", 4};
  } else if (b == 'e' && c == 't' && a == 'r') {
    word = {"secret", 6};
  } else {
    return kNoKeyWord;
  }
  size_t i = q;
  const auto endsWith = [&](const char* bytes, size_t size) {
    return i >= size && std::memcmp(data + i - size, bytes, size) == 0;
  };
  for (size_t j = word.size; j > 0; --j) {
    const char w = word.bytes[j - 1];
    if (i > 0 && (data[i - 1] == w || (w >= 'a' && w <= 'z' && data[i - 1] == w - 'a' + 'A'))) {
      i -= 1;
    } else if (w == 's' && endsWith("\xC5\xBF", 2)) {
      i -= 2;
    } else if (w == 'k' && endsWith("\xE2\x84\xAA", 3)) {
      i -= 3;
    } else {
      return kNoKeyWord;
    }
  }
  return i;
}

// Whether the separator at `q` of `data` stands behind a blank, or behind the last two letters
// of a key word in either case (KeyWord::lastTwo()), as one behind a whole key word does.
inline bool endsKeyWordPair(const char* data, size_t q) {
  if (q < 2) return q == 1 && isBlank(data[0]);
  const auto lower = [&](size_t i) { return static_cast<unsigned>(data[i] | 0x20) & 0xFF; };
  const unsigned pair = lower(q - 2) | lower(q - 1) << 8;
  // Each test taken, without a branch on the one before.
  bool ends = isBlank(data[q - 1]);
  for (const KeyWord& w : kKeyWords) ends |= pair == w.lastTwo();
  return ends;
}

// Whether the "@" at `q` of `data` (n bytes) is followed by a domain as the e-mail rule takes
// one ("[a-z0-9.-]+\.[a-z]{2}" in either case): a run of letters, digits, dots and hyphens
// in which a dot, with at least one of them in front, has two letters behind. Case folding
// makes U+212A KELVIN SIGN and U+017F LATIN SMALL LETTER LONG S letters too. The conditions
// of the screen find such runs among ASCII bytes; this reads the ones that hold a byte beyond
// ASCII, which they take for a letter (LineWalker::addressEndsAt()). The run is read byte by byte,
// each byte's kind from a table; the kinds of the last three bytes, one to a byte of `last`, show a
// dot with two letters behind.
namespace domain {
// The kinds of byte; those from kEnd on end the run, or may.
enum : uint8_t {
  kLetter = 1,
  kOther /* a digit or "-" */,
  kDot,
  kEnd,
  kLead /* of a folded letter */
};
constexpr auto kKinds = [] {
  std::array<uint8_t, 256> kinds{};
  for (int c = 0; c < 256; ++c) {
    const int lower = c | 0x20;
    kinds[c] = lower >= 'a' && lower <= 'z'         ? kLetter
               : (c >= '0' && c <= '9') || c == '-' ? kOther
               : c == '.'                           ? kDot
               : c == 0xE2 || c == 0xC5             ? kLead
                                                    : kEnd;
  }
  return kinds;
}();
constexpr uint32_t kDotLetterLetter = kDot << 16 | kLetter << 8 | kLetter;
// The length of the folded letter that begins at data[i], or 0.
inline size_t foldedLetter(const char* data, size_t i, size_t n) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(data[i + k]); };
  if (at(0) == 0xE2 && n - i >= 3 && at(1) == 0x84 && at(2) == 0xAA) return 3;
  if (at(0) == 0xC5 && n - i >= 2 && at(1) == 0xBF) return 2;
  return 0;
}
}  // namespace domain

[[gnu::noinline]] inline bool domainFollows(const char* data, size_t q, size_t n) {
  uint32_t last = 0;  // the kinds of the run's last three characters, the latest lowest
  for (size_t i = q + 1, read = 0; i < n; ++i, ++read) {
    uint32_t kind = domain::kKinds[static_cast<unsigned char>(data[i])];
    if (kind >= domain::kEnd) {
      const size_t length = kind == domain::kLead ? domain::foldedLetter(data, i, n) : 0;
      if (length == 0) return false;
      kind = domain::kLetter;
      i += length - 1;
    }
    last = (last << 8 | kind) & 0xFFFFFF;
    // The dot has a character of the run in front when two more than the three were read.
    if (last == domain::kDotLetterLetter && read >= 3) return true;
  }
  return false;
}

// The masks of a stretch of the text, chunk by chunk, made in one pass before the lines are
// walked: the walk then visits only the chunks with something to see. A stretch is short
// enough that its text is still in the first-level cache when the rules read its lines.
struct Stretch {
  size_t at = 0;      // the offset of its first chunk
  size_t chunks = 0;  // its chunks; those past the end of the text hold nothing
  uint64_t lineFeed[kStretchChunks];
  // Where EventMaker::wantsCarriageReturns(); otherwise a screen may leave them 0.
  uint64_t carriageReturn[kStretchChunks];
  // The hits, rule by rule: kept apart from the stretch, as the sink may read them
  // (LineSink::hitMasks()) and so must not see the rest.
  uint64_t (*hits)[kStretchChunks];
  // Positions the walk must look at: the hits, and the line feeds that end a line it must
  // report without a hit (behind a carriage return; every line feed when every line is wanted).
  uint64_t events[kStretchChunks];
  uint64_t withEvents[kStretchChunks / 64];  // bit c % 64 of word c / 64: events[c] != 0
  bool carriageReturns = false;              // some chunk holds one

  // No events from hits in the `count` chunks from c on, where no rule is screened for (the
  // hits stay as the stretch began: none).
  void clearEvents(size_t c, size_t count) {
    for (size_t k = c; k < c + count; ++k) events[k] = 0;
  }

  // Of the secret hits of the chunks c + k for each bit k of `chunks`, those behind a blank or a
  // key word's last two letters (endsKeyWordPair()) only, the text being `data`: the conditions
  // find a separator behind a key word's last letter, as most separators in logs are ("sessionid:",
  // "dest:", "rt="), and the walk tells whether a whole key word stands there. A chunk whose
  // hits change has its events made again from the hits.
  void keepKeyWordSeparators(const char* data, size_t c, uint64_t chunks) {
    for (; chunks != 0; chunks &= chunks - 1) {
      const size_t k = c + static_cast<size_t>(__builtin_ctzll(chunks));
      const uint64_t all = hits[kSecret][k];
      // Without a branch on what each test finds, as that is hard to foretell.
      uint64_t kept = 0;
      for (uint64_t m = all; m != 0; m &= m - 1) {
        const size_t q = at + 64 * k + static_cast<size_t>(__builtin_ctzll(m));
        kept |= m & (0 - m) & (0 - uint64_t{endsKeyWordPair(data, q)});
      }
      hits[kSecret][k] = kept;
      const uint64_t e = hitsOf(kAllRuleBits, k);
      events[k] = e;
      const uint64_t bit = uint64_t{1} << (k % 64);
      withEvents[k / 64] = (withEvents[k / 64] & ~bit) | (uint64_t{e != 0} << (k % 64));
    }
  }

  // The hits of chunk c of the rules in `rules` (rule bits), together.
  uint64_t hitsOf(uint32_t rules, size_t c) const {
    uint64_t e = 0;
    for (int r = 0; r < kRuleCount; ++r) e |= (rules >> r & 1) != 0 ? hits[r][c] : 0;
    return e;
  }

  // The events of the first `count` chunks made again from the hits of the rules in `loud`
  // (rule bits) alone: the hits of the others make no line reported (Reporting::quiet).
  void eventsOnlyOf(uint32_t loud, size_t count) {
    withEvents[0] = 0;
    static_assert(kStretchChunks == 64);
    for (size_t c = 0; c < count; ++c) {
      const uint64_t e = hitsOf(loud, c);
      events[c] = e;
      withEvents[0] |= uint64_t{e != 0} << c;
    }
  }
};

// Adds to a stretch's events (the hits, which the conditions put there with their bits in
// withEvents) the line feeds that end a line to report without a hit. Text with no carriage
// return, the usual kind, gives none unless every line is wanted: the chunks only note their
// masks, and the stretch as a whole is looked at when it has carriage returns (and lines that
// end with one are to be reported).
class EventMaker {
 public:
  explicit EventMaker(Reporting r)
      : everyLine_(r.everyLine ? ~uint64_t{0} : 0),
        carriageReturnLines_(r.carriageReturnLines ? ~uint64_t{0} : 0) {}

  // Whether the stretch needs each chunk's carriage returns, not only whether it has some: for
  // the lines that end with one, where those or every line are reported.
  bool wantsCarriageReturns() const { return (carriageReturnLines_ | everyLine_) != 0; }
  // Some chunk of the stretch holds a carriage return, where its masks are not wanted.
  void carriageReturnsSeen() { carriageReturns_ = ~uint64_t{0}; }

  void chunk(Stretch& s, size_t c, uint64_t lineFeed, uint64_t carriageReturn) {
    s.lineFeed[c] = lineFeed;
    s.carriageReturn[c] = carriageReturn;
    carriageReturns_ |= carriageReturn;
  }

  // Finishes the stretch once its `chunks` chunks are made.
  void finish(Stretch& s, size_t chunks) {
    s.chunks = chunks;
    // A line feed on a stretch's first byte ends a line begun in a stretch before, which the
    // walk reports as it needs to in any case.
    s.carriageReturns = carriageReturns_ != 0;
    if (((carriageReturns_ & carriageReturnLines_) | everyLine_) != 0) {
      uint64_t carry = 0;  // a carriage return ended the chunk before
      for (size_t c = 0; c < chunks; ++c) {
        const uint64_t crBefore = s.carriageReturn[c] << 1 | carry;
        carry = s.carriageReturn[c] >> 63;
        s.events[c] |= s.lineFeed[c] & (crBefore | everyLine_);
        s.withEvents[c / 64] |= uint64_t{s.events[c] != 0} << (c % 64);
      }
    }
    carriageReturns_ = 0;
  }

 private:
  uint64_t everyLine_, carriageReturnLines_;  // all ones when wanted
  uint64_t carriageReturns_ = 0;              // of the stretch's chunks so far
};

// The conditions of the rules over the masks of Lanes::kCount chunks at a time, chunk k in lane
// k, carried from one step to the next: shifting towards later bytes carries bits from each
// lane into the next, and from the last lane into the first lane of the next step. The same
// expressions serve every kind: each operation is one on a 64-bit word, or with the kinds that
// go several chunks at a time, one instruction on a vector of lanes (the compiler's generic
// vectors, or the kind's own where a lane operation takes more).
// Only the conditions of the rules in `screened` (rule bits) are made, and only their hits are
// stored: the others' stay as they stand (a stretch starts with none).
template <typename Lanes, uint32_t screened = kAllRuleBits>
class Conditions {
 public:
  using Mask = typename Lanes::type;
  using Read = ClassesRead<screened>;

  explicit Conditions(uint32_t wanted) {
    for (int r = 0; r < kRuleCount; ++r) keep_[r] = (wanted & (1u << r)) ? ~uint64_t{0} : 0;
  }

  // Whether the step with the masks `m` may hold an e-mail hit, and so needs its letters and
  // domain bytes (Kind::domains()): where it holds an "@", or a run of domain bytes behind one
  // may go on into it from the step before. Where it does not, they are left 0, which makes
  // no hit and lets no run go on into the next step, as none goes through this one.
  bool wantsDomains(const ChunkMasks<Lanes>& m) const {
    return Lanes::nonZero(m.at) != 0 || domainRunOpen_;
  }

  // The lanes of the last step pushed that hold secret hits, one bit each.
  uint64_t separatorChunks() const { return separatorChunks_; }

  // The hits of the chunks with the masks `m`, for the wanted rules, into chunks c to
  // c + Lanes::kCount - 1 of `hits`, and all of them together into its events; `domains` says
  // whether the masks hold letters and domain bytes (wantsDomains()), without which the step
  // has no e-mail hit.
  [[gnu::always_inline]] void push(const ChunkMasks<Lanes>& m, Stretch& hits, size_t c,
                                   bool domains) {
    Mask d2, d4, d8, step, two;
    // p*: the same masks one lane on, the last lane of the chunks before in lane 0.
    Mask d1p, d2p, d4p, dotp, stepp, twop, keyEndp, x, y, z, any = {};
    const Mask &d1 = m.digit, &dot = m.dot;
    if constexpr (Read::kDigits) d1p = previous(d1, kD1);
    if constexpr (Read::kDigitRuns) {
      x = back<1>(d1, d1p);
      d2 = d1 & x;
      d2p = previous(d2, kD2);
      x = back<2>(d2, d2p);
      d4 = d2 & x;
      d4p = previous(d4, kD4);
      x = back<4>(d4, d4p);
      d8 = d4 & x;
      x = back<8>(d2, d2p);
      y = back<10>(d1, d1p);
      store(hits, c, kPhone, d8 & x & y, any);
      x = back<8>(d4, d4p);
      y = back<12>(d2, d2p);
      store(hits, c, kId, d8 & x & y, any);
      before_[kD2] = d2, before_[kD4] = d4;
    }
    if constexpr (Read::kNumbers || Read::kAts) dotp = previous(dot, kDot);
    if constexpr (Read::kNumbers) {
      // A digit with a dot before it and a digit before that: the start of a number after a dot.
      x = back<1>(dot, dotp);
      y = back<2>(d1, d1p);
      step = d1 & x & y;
      stepp = previous(step, kStep);
      x = back<2>(step, stepp), y = back<3>(step, stepp), z = back<4>(step, stepp);
      two = step & (x | y | z);
      twop = previous(two, kTwo);
      x = back<2>(two, twop), y = back<3>(two, twop), z = back<4>(two, twop);
      store(hits, c, kIp, two & (x | y | z), any);
      before_[kStep] = step, before_[kTwo] = two;
    }
    if constexpr (Read::kNumbers || Read::kAts) before_[kDot] = dot;
    if constexpr (Read::kSeparators) {
      keyEndp = previous(m.keyEnd, kKeyEnd);
      x = back<1>(m.keyEnd, keyEndp);
      const Mask separators = m.sep & x & keep_[kSecret];
      store(hits, c, kSecret, separators, any);
      separatorChunks_ = Lanes::nonZero(separators);
      before_[kKeyEnd] = m.keyEnd;
    }
    if constexpr (Read::kAts) emailHits(m, hits, c, domains, dotp, any);
    if constexpr (Read::kDigits) before_[kD1] = d1;
    std::memcpy(&hits.events[c], &any, sizeof any);
    // c is a multiple of Lanes::kCount
    hits.withEvents[c / 64] |= Lanes::nonZero(any) << (c % 64);
  }

 private:
  // The masks of the chunks before, by what they hold.
  enum Held {
    kD1,
    kD2,
    kD4,
    kDot,
    kStep,
    kTwo,
    kKeyEnd,
    kAt,
    kDomain,
    kRun,
    kLetter,
    kOpens,
    kHeld
  };

  // push() for the e-mail rule, with `dotp` the dots one lane on.
  [[gnu::always_inline]] void emailHits(const ChunkMasks<Lanes>& m, Stretch& hits, size_t c,
                                        bool domains, const Mask& dotp, Mask& any) {
    if (!domains) {
      store(hits, c, kEmail, Mask{}, any);
      before_[kAt] = before_[kDomain] = before_[kRun] = before_[kLetter] = before_[kOpens] = Mask{};
      return;
    }
    // An "@" with a domain behind it: a run of domain bytes in which a dot, with a byte of
    // the run in front, has two letters behind. The hit is the second letter. A byte beyond
    // ASCII counts as a letter here, which the walk then tells apart (addressEndsAt()).
    const Mask &dom = m.domain, &letter = m.letter;
    const Mask atp = previous(m.at, kAt);
    const Mask opens = back<1>(m.at, atp) & dom;  // the first byte of a run behind an "@"
    // Each run within its lane, from where it opens to its end: adding its first bit to the
    // domain bytes carries through the run and stops behind it.
    const Mask run = ((dom + opens) ^ dom) & dom;
    // A run goes on into a lane where the lane before has one that reaches its last byte, or
    // is domain bytes throughout (a run from further back may go through it).
    const Mask domp = previous(dom, kDomain), notAll = ~domp;
    const Mask allDomain = ((notAll | (Mask{} - notAll)) >> 63) ^ 1;
    const Mask goesOn = ((previous(run, kRun) >> 63) | allDomain) & dom & 1;
    const Mask runs = ((dom + (opens | goesOn)) ^ dom) & dom;
    const Mask x = back<1>(letter, previous(letter, kLetter));
    const Mask y = back<2>(m.dot, dotp);
    // A dot right behind an "@" has no byte of the run in front.
    const Mask z = back<2>(opens, previous(opens, kOpens));
    store(hits, c, kEmail, runs & letter & x & y & ~z, any);
    before_[kAt] = m.at, before_[kDomain] = dom, before_[kRun] = run;
    before_[kLetter] = letter, before_[kOpens] = opens;
    // A run goes on into the next step where the last byte is an "@", or lane 0 there goes
    // on with a run as above.
    const auto last = [](const Mask& v) {
      uint64_t lane = 0;
      std::memcpy(&lane, reinterpret_cast<const char*>(&v) + sizeof v - 8, 8);
      return lane;
    };
    domainRunOpen_ = ((last(m.at) | last(run)) >> 63) != 0 || last(dom) == ~uint64_t{0};
  }

  // Rule r's hits `v`, or none when the rule is not wanted, into chunks c on of `hits`, and
  // ORed into `any`.
  [[gnu::always_inline]] void store(Stretch& hits, size_t c, int r, const Mask& v,
                                    Mask& any) const {
    const Mask kept = v & keep_[r];
    std::memcpy(&hits.hits[r][c], &kept, sizeof kept);
    any |= kept;
  }
  // Lane k: lane k - 1 of `now`, and for lane 0 the last lane of the chunks before.
  [[gnu::always_inline]] Mask previous(const Mask& now, Held held) const {
    return Lanes::previous(now, before_[held]);
  }
  template <int shift>
  [[gnu::always_inline]] static Mask back(const Mask& now, const Mask& prev) {
    return Lanes::template back<shift>(now, prev);
  }

  Mask before_[kHeld] = {};
  uint64_t keep_[kRuleCount];     // all ones for a wanted rule, else 0
  bool domainRunOpen_ = false;    // a run of domain bytes may go on into the next step
  uint64_t separatorChunks_ = 0;  // bit k: lane k of the last step has secret hits
};

constexpr size_t kNowhere = ~size_t{0};

// The lowest and the highest set bit of m. The extra bit makes them defined for 0 too (63 and
// 0), where the result is not used: a caller may take them without a branch on whether m is 0.
inline size_t lowestBit(uint64_t m) {
  return static_cast<size_t>(__builtin_ctzll(m | uint64_t{1} << 63));
}
inline size_t highestBit(uint64_t m) { return 63 - static_cast<size_t>(__builtin_clzll(m | 1)); }

// Walks the lines of a text stretch by stretch, and reports a line when it holds a hit, ends
// with a carriage return (where such lines are wanted), is too long, or when every line is
// wanted. Most lines hold no hit and end no differently from the others: the walk goes from
// event to event and finds the lines around them from the line feed masks, so that such lines
// cost it nothing. The stretches hold hits of the rules in `screened` only; the tests of the
// phone hits are Kind's.
template <typename Kind, uint32_t screened = kAllRuleBits>
class LineWalker {
 public:
  LineWalker(const char* data, size_t n, LineSink& sink, Reporting r)
      : data_(data),
        n_(n),
        sink_(sink),
        everyLine_(r.everyLine),
        markCarriageReturns_(!r.everyLine && !r.carriageReturnLines) {}

  // The next stretch. False when the sink stopped the screening.
  bool stretch(const Stretch& s) {
    const size_t end = s.at + 64 * s.chunks;
    stretchCarriageReturns_ = s.carriageReturns;
    carriageReturnsSince_ = carriageReturnsSince_ || s.carriageReturns;
    size_t cur = s.at;  // the events in front of this are seen to
    if (l_.begin < s.at) {
      // The open line comes from the stretch before: it ends at the first line feed here.
      const size_t lf = firstLineFeed(s, s.at);
      if (lf == kNowhere) {
        collect(s, s.at, end);
        return true;
      }
      collect(s, s.at, lf);
      if (!report(lf)) return false;
      cur = lf + 1;
    }
    for (;;) {
      const size_t event = nextEvent(s, cur);
      if (event == kNowhere) break;
      // The line that holds the event begins behind the last line feed in front of it, or is
      // the open line (which begins at `cur` then).
      if (const size_t lf = lastLineFeed(s, cur, event); lf != kNowhere) l_.begin = lf + 1;
      const size_t lf = firstLineFeed(s, event);
      if (lf == kNowhere) {
        collect(s, event, end);
        return true;
      }
      collect(s, event, lf);
      if (!report(lf)) return false;
      cur = lf + 1;
    }
    if (const size_t lf = lastLineFeed(s, cur, end); lf != kNowhere) l_.begin = lf + 1;
    return true;
  }

  // Whether the text behind the line reported last may hold lines that end with a carriage
  // return, unreported.
  bool carriageReturnsPending() const { return markCarriageReturns_ && carriageReturnsSince_; }
  // Where the line that the next stretch goes on with begins (the end of the stretch when it
  // ends with a line feed).
  size_t openLine() const { return l_.begin; }

  // The final line, when the text does not end with a line feed; then what lies behind the
  // last line reported.
  bool finish() {
    if (l_.begin < n_ && !report(n_)) return false;
    if (markCarriageReturns_ && carriageReturnsSince_) sink_.carriageReturnsBehind();
    return true;
  }

 private:
  // Bits of a chunk at and behind bit i (0 to 63), and at and in front of it.
  static uint64_t from(size_t i) { return ~uint64_t{0} << i; }
  static uint64_t upTo(size_t i) { return ~uint64_t{0} >> (63 - i); }

  // The first event of `s` at or behind p, or kNowhere.
  static size_t nextEvent(const Stretch& s, size_t p) {
    const size_t end = s.at + 64 * s.chunks;
    if (p >= end) return kNowhere;
    size_t c = (p - s.at) / 64;
    if (const uint64_t m = s.events[c] & from((p - s.at) % 64); m != 0) {
      return s.at + 64 * c + lowestBit(m);
    }
    if (++c >= s.chunks) return kNowhere;
    size_t w = c / 64;
    uint64_t chunks = s.withEvents[w] & from(c % 64);
    while (chunks == 0) {
      if (++w >= kStretchChunks / 64) return kNowhere;
      chunks = s.withEvents[w];
    }
    c = 64 * w + lowestBit(chunks);
    return s.at + 64 * c + lowestBit(s.events[c]);
  }

  // The first line feed of `s` at or behind p (inside s), or kNowhere.
  static size_t firstLineFeed(const Stretch& s, size_t p) {
    size_t c = (p - s.at) / 64;
    uint64_t m = s.lineFeed[c] & from((p - s.at) % 64);
    while (m == 0) {
      if (++c >= s.chunks) return kNowhere;
      m = s.lineFeed[c];
    }
    return s.at + 64 * c + lowestBit(m);
  }

  // The last line feed of `s` in [lo, p), or kNowhere.
  static size_t lastLineFeed(const Stretch& s, size_t lo, size_t p) {
    if (p <= lo) return kNowhere;
    const size_t first = (lo - s.at) / 64;
    size_t c = (p - 1 - s.at) / 64;
    uint64_t m = s.lineFeed[c] & upTo((p - 1 - s.at) % 64);
    const uint64_t fromLo = from((lo - s.at) % 64);
    for (;;) {
      m &= fromLo | (uint64_t{0} - uint64_t{c != first});  // without a branch
      if (m != 0) return s.at + 64 * c + highestBit(m);
      if (c == first) return kNowhere;
      m = s.lineFeed[--c];
    }
  }

  // Gives the open line the hits of `s` in [p, q) (no line feed among them), for the rules in
  // `screened` (the others have none). The hits of id and ip are noted without a branch on
  // whether there are any, as which rules have hits in a chunk is hard to foretell; those of
  // phone, email and secret are tested, and only where there are some.
  void collect(const Stretch& s, size_t p, size_t q) {
    if (q <= p) return;
    const size_t first = (p - s.at) / 64, last = (q - 1 - s.at) / 64;
    for (size_t c = first; c <= last; ++c) {
      uint64_t range = ~uint64_t{0};
      if (c == first) range &= from((p - s.at) % 64);
      if (c == last) range &= upTo((q - 1 - s.at) % 64);
      if ((s.events[c] & range) == 0) continue;
      const size_t at = s.at + 64 * c;
      if constexpr ((screened & kEmailBit) != 0) {
        if (const uint64_t mine = s.hits[kEmail][c] & range; mine != 0) noteAddress(at, mine);
      }
      if constexpr ((screened & kIdBit) != 0) note(kId, at, s.hits[kId][c] & range);
      if constexpr ((screened & kIpBit) != 0) note(kIp, at, s.hits[kIp][c] & range);
      if constexpr ((screened & kPhoneBit) != 0) {
        if (const uint64_t mine = s.hits[kPhone][c] & range; mine != 0) {
          noteTested(kPhone, at, mine);
        }
      }
      if constexpr ((screened & kSecretBit) != 0) {
        if (const uint64_t mine = s.hits[kSecret][c] & range; mine != 0) {
          noteTested(kSecret, at, mine);
        }
      }
    }
  }

  // Notes the hits `mine` (perhaps none) of rule r (id or ip) in the chunk at `at`:
  // where its matches begin at the latest (at least kHitReach's nearest in front of the last
  // hit), and when the line had none yet, the rule's bit and where its first match may begin.
  //   id     the hit ends a run of fourteen digits: at most thirteen bytes before, the match
  //          holding the hit's byte
  //   ip     the hit is the start of the fourth number: at most twelve bytes before, the match
  //          holding the hit's byte
  [[gnu::always_inline]] void note(int r, size_t at, uint64_t mine) {
    // How far a match may begin in front of its first hit.
    const size_t before = kHitReach[r].farthest;
    const bool any = mine != 0, first = any && (l_.bits & (1u << r)) == 0;
    const size_t hit = at + lowestBit(mine);
    const size_t start = hit - l_.begin > before ? hit - before : l_.begin;
    l_.until[r] = any ? at + highestBit(mine) + 1 - kHitReach[r].nearest : l_.until[r];
    l_.from[r] = first ? start : l_.from[r];
    l_.bits |= uint32_t{any} << r;
  }

  // The same for the hits `mine` (at least one) of email (Conditions): no match begins
  // behind the last hit; the line gets the bit where one of them ends a domain behind an "@"
  // (addressEndsAt()), and the first match begins no earlier than the local part in front of
  // the first such "@" (localPartStart()).
  void noteAddress(size_t at, uint64_t mine) {
    l_.until[kEmail] = at + highestBit(mine) + 1;
    if ((l_.bits & kEmailBit) != 0) return;
    for (; mine != 0; mine &= mine - 1) {
      if (const size_t q = addressEndsAt(at + lowestBit(mine)); q != kNowhere) {
        l_.from[kEmail] = localPartStart(q);
        l_.bits |= kEmailBit;
        return;
      }
    }
  }

  // Where the local part in front of the "@" at q begins: the run of its ASCII bytes (letters,
  // digits, "._%+-") read back, as a match that holds that "@" begins in the run, and no
  // match begins in front of the first "@" with a domain behind it but in the run before it.
  // Where a byte beyond ASCII stands in front of the run (perhaps a letter that case folding
  // makes ASCII), the line's start.
  size_t localPartStart(size_t q) const {
    size_t j = q;
    for (; j > l_.begin; --j) {
      const unsigned c = static_cast<unsigned char>(data_[j - 1]);
      const bool local = (c | 0x20u) - 'a' < 26u || c - '0' < 10u || c == '.' || c == '_' ||
                         c == '%' || c == '+' || c == '-';
      if (!local) break;
    }
    return j > l_.begin && static_cast<unsigned char>(data_[j - 1]) >= 0x80 ? l_.begin : j;
  }

  // The "@" in front of the e-mail hit at `e` where the hit ends a domain behind it, else
  // kNowhere: the run of domain bytes it ends is read back to the byte in front, which must be
  // an "@"; where the run holds a byte beyond ASCII, which the conditions took for a letter,
  // domainFollows() reads it again from there. A hit whose run went back to one read for a hit
  // before in the line is no domain either: reading stops there, so that no byte of a line is
  // read back twice.
  size_t addressEndsAt(size_t e) {
    if (readBackFrom_ < l_.begin) readBackFrom_ = l_.begin;
    size_t i = e + 1;
    unsigned char beyond = 0;  // bit 7 set where the run holds a byte beyond ASCII
    for (; i > readBackFrom_; --i) {
      const auto c = static_cast<unsigned char>(data_[i - 1]);
      if (c < 0x80 && domain::kKinds[c] == domain::kEnd) break;
      beyond |= c;
    }
    const size_t stop = readBackFrom_;
    readBackFrom_ = e + 1;
    if (i == stop || data_[i - 1] != '@') return kNowhere;
    return (beyond & 0x80) == 0 || domainFollows(data_, i - 1, n_) ? i - 1 : kNowhere;
  }

  // The same for the hits `mine` (at least one) of phone or secret, where the first match
  // begins at the first hit that passes the rule's test (noteFirstAccepted()).
  //   phone  the hit ends a run of eleven digits: a match ten bytes before, where a hit that
  //          passes the test opens a number; none begins behind the last hit's, tested or not
  //   secret the hit is a separator behind a key word and blanks, where the match begins
  //          (found by testing the hits in turn); none begins behind the last
  void noteTested(int r, size_t at, uint64_t mine) {
    const size_t last = at + highestBit(mine);
    // A phone match begins ten bytes in front of its hit; a secret one in front of its hit.
    l_.until[r] = r == kPhone ? last + 1 - kHitReach[kPhone].nearest : last;
    if ((l_.bits & (1u << r)) == 0) noteFirstAccepted(r, at, mine);
  }

  // Notes the first of the hits `mine` of rule r (phone or secret) in the chunk at `at` whose
  // test passes: the rule's bit and where its first match begins.
  void noteFirstAccepted(int r, size_t at, uint64_t mine) {
    for (; mine != 0; mine &= mine - 1) {
      const size_t q = at + lowestBit(mine);
      size_t start = 0;
      if (r == kPhone) {
        if (q + 6 < n_) {
          // The hits from q on that open a number, sixteen positions at a time.
          const size_t j = q - at;
          const uint64_t ends = uint64_t{Kind::endsPhone16(data_, q)} << j;
          if ((mine & ends) == 0) {
            mine &= ~(uint64_t{0xFFFF} << j) | (uint64_t{1} << j);  // the loop clears bit j
            continue;
          }
          start = at + lowestBit(mine & ends) - kHitReach[kPhone].nearest;
        } else if (!endsPhone(data_, q)) {
          continue;
        } else {
          start = q - kHitReach[kPhone].nearest;
        }
      } else {
        start = keyWordStart(data_, q);
        if (start == kNoKeyWord) continue;
      }
      l_.from[r] = start > l_.begin ? start : l_.begin;
      l_.bits |= 1u << r;
      return;
    }
  }

  // Reports the open line, from l_.begin to the line feed at `lf` (or the end of the text),
  // with the rule bits in l_.bits, when it is to be reported; then starts the next line.
  bool report(size_t lf) {
    l_.end = lf;
    l_.next = lf < n_ ? lf + 1 : n_;
    if (lf > l_.begin && data_[lf - 1] == '\r') {
      l_.end = lf - 1;
      l_.bits |= kCarriageReturnBit;
    }
    if (l_.end - l_.begin > kMaxLineBytes) l_.bits |= kTooLongBit;
    // A line whose only bit is its carriage return is left out where such lines are not wanted
    // (the next line reported, or finish(), says that the text may hold such), unless it is the
    // final line and its carriage return stands in front of no line feed.
    const bool onlyCarriageReturn =
        markCarriageReturns_ && l_.bits == kCarriageReturnBit && lf < n_;
    bool go = true;
    if ((l_.bits != 0 && !onlyCarriageReturn) || everyLine_) {
      if (markCarriageReturns_ && carriageReturnsSince_) l_.bits |= kCarriageReturnsBeforeBit;
      go = sink_.line(l_);
      carriageReturnsSince_ = stretchCarriageReturns_;  // the rest of the stretch may have some
    }
    l_.begin = l_.next;
    l_.bits = 0;
    return go;
  }

  const char* data_;
  size_t n_;
  LineSink& sink_;
  bool everyLine_;
  // Lines that only end with a carriage return go unreported: the lines reported say where
  // the text in front may hold such.
  bool markCarriageReturns_;
  size_t readBackFrom_ = 0;              // addressEndsAt() reads no further back
  bool stretchCarriageReturns_ = false;  // the stretch walked has carriage returns
  bool carriageReturnsSince_ = false;    // in the text behind the line reported last
  ScreenedLine l_{};
};

// The bytes of data[0, n) from `at` on, or when fewer than `size` are left, a copy of them in
// `tail` filled up with zero bytes, which match none of the classes.
template <size_t size>
const char* padded(const char* data, size_t n, size_t at, char (&tail)[size]) {
  if (n - at >= size) return data + at;
  std::memset(tail, 0, size);
  std::memcpy(tail, data + at, n - at);
  return tail;
}

// Screens the n bytes at `data` with the primitives of `Kind`, for the rules in `screened` (of
// them, those in `wanted`), stretch by stretch: the kind makes the masks of its chunks, the
// conditions the hits, and the walker then walks the stretch.
template <typename Kind, uint32_t screened>
[[gnu::always_inline]] inline bool screenText(const char* data, size_t n, LineSink& sink,
                                              Reporting r, uint32_t wanted) {
  using Lanes = typename Kind::Lanes;
  constexpr size_t step = Lanes::kCount;
  static_assert(kStretchChunks % step == 0);
  LineWalker<Kind, screened> walker(data, n, sink, r);
  EventMaker events(r);
  Conditions<Lanes, screened> conditions(wanted);
  const bool classes = screened != 0 && wanted != 0;
  char tail[64 * step];
  // No hits: those of rules that are not screened for are never stored.
  uint64_t hits[kRuleCount][kStretchChunks] = {};
  Stretch s{};
  s.hits = hits;
  sink.hitMasks(hits);
  for (size_t at = 0; at < n; at += 64 * kStretchChunks) {
    s.at = at;
    for (uint64_t& w : s.withEvents) w = 0;
    size_t c = 0;
    for (; c < kStretchChunks && at + 64 * c < n; c += step) {
      ChunkMasks<Lanes> m;
      const char* const bytes = padded(data, n, at + 64 * c, tail);
      Kind::template chunks<screened>(bytes, classes, events.wantsCarriageReturns(), m);
      bool domains = false;
      if constexpr (ClassesRead<screened>::kAts) {
        domains = classes && conditions.wantsDomains(m);
        if (domains) Kind::domains(bytes, m);
      }
      if (m.carriageReturnsUnmasked) events.carriageReturnsSeen();
      for (size_t k = 0; k < step; ++k) events.chunk(s, c + k, m.lineFeed[k], m.carriageReturn[k]);
      if (classes) {
        conditions.push(m, s, c, domains);
        if constexpr ((screened & kSecretBit) != 0) {
          if (const uint64_t chunks = conditions.separatorChunks(); chunks != 0) {
            s.keepKeyWordSeparators(data, c, chunks);
          }
        }
      } else {
        s.clearEvents(c, step);
      }
    }
    // Quiet rules' hits are kept, but make no events (the line feeds that end lines to report
    // without a hit come next).
    if (r.quiet != 0 && classes) s.eventsOnlyOf(wanted & ~r.quiet, c);
    events.finish(s, c);
    if (!walker.stretch(s)) return false;
    if (r.quiet != 0 && at + 64 * kStretchChunks < n) {
      sink.stretchWalked(at, walker.openLine(), walker.carriageReturnsPending());
    }
  }
  if (!walker.finish()) return false;
  if (r.quiet != 0 && n != 0) {
    sink.stretchWalked((n - 1) / (64 * kStretchChunks) * (64 * kStretchChunks), n,
                       walker.carriageReturnsPending());
  }
  return true;
}

// screenText() compiled into one loop: the kind's masks, the conditions and the line walk, and
// the tests of the hits the walk calls.
template <typename Kind, uint32_t screened = kAllRuleBits>
[[gnu::flatten]] bool screenFlattened(const char* data, size_t n, LineSink& sink, Reporting r,
                                      uint32_t wanted) {
  return screenText<Kind, screened>(data, n, sink, r, wanted);
}

// The rules whose conditions are made when `wanted` are: phone and id together, as they share
// their digit runs.
constexpr uint32_t screenedFor(uint32_t wanted) {
  return (wanted & (kPhoneBit | kIdBit)) != 0 ? wanted | kPhoneBit | kIdBit : wanted;
}

// screenFlattened() with one instantiation for each of the sixteen sets of rules that
// screenedFor() gives, of which the one for `wanted` runs: a task's rules cost the screen their
// own conditions only (the default task's, phone, e-mail and secret, about a fifth less than
// all five with AVX2).
template <typename Kind, size_t... set>
bool screenEachRuleSet(const char* data, size_t n, LineSink& sink, Reporting r, uint32_t wanted,
                       std::index_sequence<set...>) {
  const uint32_t screened = screenedFor(wanted & kAllRuleBits);
  bool result = false;
  // The one instantiation whose set is `screened`; the sets that screenedFor() never gives
  // (phone without id, say) fall to the ones it gives.
  (void)((screened == screenedFor(set) &&
          (result = screenFlattened<Kind, screenedFor(set)>(data, n, sink, r, wanted), true)) ||
         ...);
  return result;
}
template <typename Kind>
bool screenEachRuleSet(const char* data, size_t n, LineSink& sink, Reporting r, uint32_t wanted) {
  return screenEachRuleSet<Kind>(data, n, sink, r, wanted,
                                 std::make_index_sequence<kAllRuleBits + 1>());
}

}  // namespace
}  // namespace lumcrest::masking::screen
