// What each kind of the screen supplies, and the records its primitives fill. A kind is a
// struct of static members, in the unnamed namespace of its own file (screen/kinds.h):
//   Lanes                  the lane operations, a struct of its own (below): the masks of
//                          Lanes::kCount chunks of 64 bytes at a time, chunk k in lane k
//   chunks<screened>(p, classes, carriageReturns, out)
//                          the masks of the 64 * Lanes::kCount bytes at p, into `out`
//                          (ChunkMasks): each chunk's line feeds; its carriage returns when
//                          `carriageReturns`, or else at least, where there are any,
//                          out.carriageReturnsUnmasked; and when `classes`, the class masks that
//                          the conditions of the rules in `screened` read (ClassesRead), which
//                          may be left as they are otherwise
//   domains(p, out)        the letters and the domain bytes of the same bytes into `out`
//                          (ChunkMasks::letter, domain), and their dots where chunks() makes
//                          them only for the ip rule: asked for only where the step may hold an
//                          e-mail hit, as few do (Conditions::wantsDomains())
//   endsPhone16(data, q)   endsPhone() for the sixteen positions from q on, of a text that
//                          holds q + 6: bit j for q + j
// The lane operations, on `type`, the masks of kCount chunks:
//   previous(now, before)  lane k - 1 of `now` in lane k, and the last lane of `before` (the
//                          same mask of the chunks before) in lane 0
//   back<shift>(now, prev) bit i of each lane set when bit i - shift (1 to 63) of `now` was,
//                          counting on into the lane before, prev = previous(now, before)
//   nonZero(v)             bit k set when lane k of v is not 0
// Every primitive is inlined into the screen of its kind (screen/walk.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "masking/prefilter.h"

namespace lumcrest::masking::screen {
namespace {

// One bit per byte of a 64-byte chunk, bit i for byte i. A letter is one of ASCII in either
// case or a byte beyond ASCII (of which some stand for letters that case folding makes ASCII
// ones); a domain byte is a letter so taken, a digit, a dot or a hyphen.
struct Masks {
  uint64_t digit = 0, dot = 0, at = 0, sep = 0, keyEnd = 0, lineFeed = 0, carriageReturn = 0;
  uint64_t letter = 0, domain = 0;
};

// A chunk's masks from its four 16-byte parts: classify(k) gives part k's compares, one member
// for each class of Masks (each byte all ones or zeros), and bits() gathers the four parts'
// compares of a class into its 64 bits. The vector kinds that go 16 bytes at a time supply the
// two, and a Part type with the members of Masks holding their vectors.
template <typename Part, typename Classify, typename Bits>
inline Masks gatherMasks(Classify classify, Bits bits) {
  Part c[4];
  for (int k = 0; k < 4; ++k) c[k] = classify(k);
  const auto of = [&](auto Part::*cls) { return bits(c[0].*cls, c[1].*cls, c[2].*cls, c[3].*cls); };
  Masks m;
  m.digit = of(&Part::digit);
  m.dot = of(&Part::dot);
  m.at = of(&Part::at);
  m.sep = of(&Part::sep);
  m.keyEnd = of(&Part::keyEnd);
  m.lineFeed = of(&Part::lineFeed);
  m.carriageReturn = of(&Part::carriageReturn);
  m.letter = of(&Part::letter);
  m.domain = of(&Part::domain);
  return m;
}

// The classes that the conditions of the rules in `screened` (rule bits) read. Phone and id
// share their digit runs, and go together.
template <uint32_t screened>
struct ClassesRead {
  static constexpr bool kDigitRuns = (screened & (kPhoneBit | kIdBit)) != 0;
  static constexpr bool kNumbers = (screened & kIpBit) != 0;  // digits and dots
  static constexpr bool kAts = (screened & kEmailBit) != 0;   // with letters, domain bytes, dots
  static constexpr bool kSeparators = (screened & kSecretBit) != 0;  // behind a key word's end
  static constexpr bool kDigits = kDigitRuns || kNumbers;
};

// The masks of one step of a kind: Lanes::kCount chunks.
template <typename Lanes>
struct ChunkMasks {
  using Mask = typename Lanes::type;
  Mask digit{}, dot{}, keyEnd{}, sep{}, at{};
  Mask letter{}, domain{};  // left 0 by chunks(), where the kind has domains()
  uint64_t lineFeed[Lanes::kCount];
  uint64_t carriageReturn[Lanes::kCount] = {};
  // Some chunk holds a carriage return, where their masks were not asked for and left 0.
  bool carriageReturnsUnmasked = false;
};

// One chunk at a time, its mask a 64-bit word.
struct OneLane {
  using type = uint64_t;
  static constexpr int kCount = 1;
  static type previous(type, type before) { return before; }
  template <int shift>
  static type back(type now, type prev) {
    return now << shift | prev >> (64 - shift);
  }
  static uint64_t nonZero(type v) { return v != 0; }
};

// Whether the run of eleven digits that ends at `q` of `data` opens with "1" and "3" to "9",
// as a phone number does.
inline bool endsPhone(const char* data, size_t q) {
  return data[q - 10] == '1' && data[q - 9] >= '3' && data[q - 9] <= '9';
}

// endsPhone16() a position at a time. The hits of a digit run lie next to each other, one
// behind each digit past the eleventh, so one test of sixteen covers a run of up to 26 digits
// (an identity number's 18, say) without a branch on each.
inline uint32_t endsPhone16Bytewise(const char* data, size_t q) {
  uint32_t ends = 0;
  for (size_t j = 0; j < 16; ++j) ends |= uint32_t{endsPhone(data, q + j)} << j;
  return ends;
}

// A kind that takes one chunk at a time, from its masks: `masksOf(p)` gives the Masks of the
// 64 bytes at p, and `phone16` is its endsPhone16(). Every class is made, whatever is read.
template <Masks (*masksOf)(const char*), uint32_t (*phone16)(const char*, size_t)>
struct OneChunkAtATime {
  using Lanes = OneLane;
  template <uint32_t screened>
  static void chunks(const char* p, bool, bool, ChunkMasks<OneLane>& out) {
    const Masks m = masksOf(p);
    out.digit = m.digit, out.dot = m.dot, out.keyEnd = m.keyEnd, out.sep = m.sep, out.at = m.at;
    out.letter = m.letter, out.domain = m.domain;
    out.lineFeed[0] = m.lineFeed;
    out.carriageReturn[0] = m.carriageReturn;
  }
  static void domains(const char*, ChunkMasks<OneLane>&) {}  // made with the others
  static uint32_t endsPhone16(const char* data, size_t q) { return phone16(data, q); }
};

}  // namespace
}  // namespace lumcrest::masking::screen
