#include "masking/prefilter.h"

#include <bit>
#include <cstring>
#include <utility>

#include "masking/line_reader.h"
#include "platform/cpu.h"

#ifdef LUMCREST_X86_VECTORS
#include <emmintrin.h>
#include <immintrin.h>
#define LUMCREST_PREFILTER_AVX2 1
#endif
#ifdef LUMCREST_NEON_VECTORS
#include <arm_neon.h>
#endif

namespace lumcrest::masking {
namespace {

// One bit per byte of a 64-byte chunk, bit i for byte i.
struct Masks {
  uint64_t digit = 0, dot = 0, at = 0, sep = 0, keyEnd = 0, lineFeed = 0, carriageReturn = 0;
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
  return m;
}

#ifdef LUMCREST_X86_VECTORS
inline uint64_t bits(__m128i m0, __m128i m1, __m128i m2, __m128i m3) {
  return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m0))) |
         static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m1))) << 16 |
         static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m2))) << 32 |
         static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m3))) << 48;
}

struct Sse2Part {
  __m128i digit, dot, at, sep, keyEnd, lineFeed, carriageReturn;
};

Masks chunkMasks(const char* p) {
  const __m128i digitShift = _mm_set1_epi8(static_cast<char>(128 - '0'));
  const __m128i digitLimit = _mm_set1_epi8(static_cast<char>(-128 + 10));
  const __m128i lowerBit = _mm_set1_epi8(0x20);
  return gatherMasks<Sse2Part>(
      [&](int k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        Sse2Part c;
        // '0'..'9' shifted to the bottom of the signed range: one compare finds them.
        c.digit = _mm_cmplt_epi8(_mm_add_epi8(v, digitShift), digitLimit);
        c.dot = _mm_cmpeq_epi8(v, _mm_set1_epi8('.'));
        c.at = _mm_cmpeq_epi8(v, _mm_set1_epi8('@'));
        c.lineFeed = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
        c.carriageReturn = _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'));
        c.sep = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(':')),
                             _mm_cmpeq_epi8(v, _mm_set1_epi8('=')));
        const __m128i lower = _mm_or_si128(v, lowerBit);
        __m128i end = _mm_or_si128(_mm_cmpeq_epi8(lower, _mm_set1_epi8('d')),
                                   _mm_cmpeq_epi8(lower, _mm_set1_epi8('n')));
        end = _mm_or_si128(end, _mm_cmpeq_epi8(lower, _mm_set1_epi8('y')));
        end = _mm_or_si128(end, _mm_cmpeq_epi8(lower, _mm_set1_epi8('h')));
        end = _mm_or_si128(end, _mm_cmpeq_epi8(lower, _mm_set1_epi8('t')));
        // Blanks that "\s" takes inside a line: space, tab, carriage return, form feed.
        end = _mm_or_si128(end, _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
        end = _mm_or_si128(end, _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
        end = _mm_or_si128(end, c.carriageReturn);
        end = _mm_or_si128(end, _mm_cmpeq_epi8(v, _mm_set1_epi8('\f')));
        c.keyEnd = end;
        return c;
      },
      [](auto... parts) { return bits(parts...); });
}
#elif defined(LUMCREST_NEON_VECTORS)
#include "masking/screen_neon.inc"
#endif

// The masks byte by byte: where the build holds no vector code, and on ARM64 where a test
// limits the kinds to the portable one.
[[maybe_unused]] Masks chunkMasksPortable(const char* p) {
  Masks m;
  for (int i = 0; i < 64; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    const unsigned char lower = c | 0x20;
    const uint64_t bit = uint64_t{1} << i;
    if (c >= '0' && c <= '9') m.digit |= bit;
    if (c == '.') m.dot |= bit;
    if (c == '@') m.at |= bit;
    if (c == '\n') m.lineFeed |= bit;
    if (c == '\r') m.carriageReturn |= bit;
    if (c == ':' || c == '=') m.sep |= bit;
    if (lower == 'd' || lower == 'n' || lower == 'y' || lower == 'h' || lower == 't' || c == ' ' ||
        c == '\t' || c == '\r' || c == '\f') {
      m.keyEnd |= bit;
    }
  }
  return m;
}

#ifdef LUMCREST_NEON_VECTORS
inline Masks chunkMasks(const char* p) {
  return cpu::has(cpu::Kind::neon) ? chunkMasksNeon(p) : chunkMasksPortable(p);
}
#elif !defined(LUMCREST_X86_VECTORS)
inline Masks chunkMasks(const char* p) { return chunkMasksPortable(p); }
#endif

#ifdef LUMCREST_PREFILTER_AVX2
// The same masks 32 bytes at a time, on processors that have AVX2. Each byte is classified
// by two table lookups, one by its low and one by its high four bits, whose AND has a class
// bit set exactly when the byte is in the class; a class that is no such product of nibble
// sets takes several bits (keyEnd: four).
#define LUMCREST_AVX2 __attribute__((target("avx2")))

enum ClassBit : uint8_t {
  kDhn = 1,     // D H N, either case: high nibble 4 or 6, low 4, 8 or E
  kTy = 2,      // T Y, either case: high nibble 5 or 7, low 4 or 9
  kSpace = 4,   // 0x20
  kBlank = 8,   // tab, form feed, carriage return: high nibble 0, low 9, C or D
  kDigit = 16,  // 0x30 to 0x39
  kSep = 32,    // ':' '='
  kDot = 64,    // '.'
  kAt = 128,    // '@'
};

LUMCREST_AVX2 inline uint64_t bits2(__m256i a, __m256i b) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(a))) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(b))) << 32;
}

// The class bits by a byte's low (0 to F) and by its high four bits; they are loaded twice over,
// as the lookup works within each 16-byte half of the vector.
constexpr uint8_t kByLow[16] = {kSpace | kDigit | kAt,
                                kDigit,
                                kDigit,
                                kDigit,
                                kDhn | kTy | kDigit,
                                kDigit,
                                kDigit,
                                kDigit,
                                kDhn | kDigit,
                                kTy | kBlank | kDigit,
                                kSep,
                                0,
                                kBlank,
                                kBlank | kSep,
                                kDhn | kDot,
                                0};
constexpr uint8_t kByHigh[16] = {
    kBlank, 0, kSpace | kDot, kDigit | kSep, kDhn | kAt, kTy, kDhn, kTy, 0, 0, 0, 0, 0, 0, 0, 0};

LUMCREST_AVX2 inline __m256i twice(const uint8_t (&table)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

// The class bits of each byte.
LUMCREST_AVX2 inline __m256i classesOf(__m256i v) {
  const __m256i byLow = twice(kByLow), byHigh = twice(kByHigh);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i low = _mm256_shuffle_epi8(byLow, _mm256_and_si256(v, nibble));
  const __m256i high =
      _mm256_shuffle_epi8(byHigh, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  return _mm256_and_si256(low, high);
}

// Bit `bit` (1 << k) of every byte, moved to the top bit where movemask reads it.
template <int k>
LUMCREST_AVX2 inline __m256i top(__m256i classes) {
  return k == 7 ? classes : _mm256_slli_epi16(classes, 7 - k);
}

// The same classes 64 bytes at a time with AVX-512 (BW): the same lookups, and a test of each
// class bit yields a chunk's mask; with VBMI, VBMI2 and GFNI too, the masks of eight chunks at
// once from their class bits (classLanes()), and each shift that carries bits from lane to lane
// in one instruction.
#define LUMCREST_AVX512BW_SET "avx2,avx512f,avx512bw"
#define LUMCREST_AVX512BW __attribute__((target(LUMCREST_AVX512BW_SET)))
#define LUMCREST_AVX512_SET "avx2,avx512f,avx512bw,avx512vbmi,avx512vbmi2,gfni"
#define LUMCREST_AVX512 __attribute__((target(LUMCREST_AVX512_SET)))

// The class tables four times over, for lookups in each 16-byte quarter of a 64-byte vector.
struct FourTimes {
  uint8_t bytes[64];
};
constexpr FourTimes fourTimes(const uint8_t (&table)[16]) {
  FourTimes f{};
  for (int i = 0; i < 64; ++i) f.bytes[i] = table[i % 16];
  return f;
}
constexpr FourTimes kByLow4 = fourTimes(kByLow), kByHigh4 = fourTimes(kByHigh);

// The class bits of each of the 64 bytes.
LUMCREST_AVX512BW inline __m512i classesOf64(__m512i v) {
  const __m512i byLow = _mm512_loadu_si512(kByLow4.bytes);
  const __m512i byHigh = _mm512_loadu_si512(kByHigh4.bytes);
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  return _mm512_and_si512(
      _mm512_shuffle_epi8(byLow, _mm512_and_si512(v, nibble)),
      _mm512_shuffle_epi8(byHigh, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble)));
}

// The bytes whose class bits share a bit with `bits`.
LUMCREST_AVX512BW inline uint64_t withClass(__m512i classes, int bits) {
  return _mm512_test_epi8_mask(classes, _mm512_set1_epi8(static_cast<char>(bits)));
}

// A chunk's masks from its classes, each class bit tested on its own.
LUMCREST_AVX512BW inline Masks chunkMasksAvx512(const char* p) {
  const __m512i v = _mm512_loadu_si512(p);
  const __m512i classes = classesOf64(v);
  Masks m;
  m.digit = withClass(classes, kDigit);
  m.sep = withClass(classes, kSep);
  m.dot = withClass(classes, kDot);
  m.at = withClass(classes, kAt);
  m.keyEnd = withClass(classes, kDhn | kTy | kSpace | kBlank);
  m.lineFeed = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
  m.carriageReturn = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
  return m;
}

// The bytes 8 * j + i, for i and j from 0 to 7, at 8 * i + j: gathers byte i of each 8-byte
// group into group i.
struct GatherBytes {
  uint8_t bytes[64];
};
constexpr GatherBytes kGatherBytes = [] {
  GatherBytes g{};
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) g.bytes[8 * i + j] = static_cast<uint8_t>(8 * j + i);
  }
  return g;
}();

// The masks of eight chunks, by class bit: out[b], lane k is the mask of the bytes of chunk k
// whose class bits hold 1 << b. Without a move from a mask register per class and chunk:
//   1. In each 8-byte group, an affine step over GF(2) whose matrix is the group itself turns
//      the eight bytes' class bits around: byte b of the result holds class bit b of the eight
//      bytes, the group's last byte in bit 0.
//   2. A byte permutation gathers byte b of the eight groups into the 8-byte group b: the
//      chunk's mask of class bit b, each byte's bits in reverse order.
//   3. The eight chunks' vectors are transposed as an 8 x 8 matrix of 64-bit lanes.
// The bits of each byte are put in order by reverseBytes(). The zero-masked forms, with every
// element kept, as the unmasked ones draw a spurious warning from some compilers.
LUMCREST_AVX512 inline void classLanes(const __m512i (&classes)[8], __m512i (&out)[8]) {
  const __mmask64 kAll = ~__mmask64{0};
  const __m512i units = _mm512_set1_epi64(static_cast<long long>(0x8040201008040201));
  const __m512i gather = _mm512_loadu_si512(kGatherBytes.bytes);
  __m512i a[8], b[8];
  for (int k = 0; k < 8; ++k) {
    a[k] = _mm512_maskz_permutexvar_epi8(
        kAll, gather, _mm512_maskz_gf2p8affine_epi64_epi8(kAll, units, classes[k], 0));
  }
  // a[k] lane b: chunk k, class bit b. Lanes of two, then of four, then all eight chunks.
  for (int k = 0; k < 8; k += 2) {
    b[k] = _mm512_maskz_unpacklo_epi64(0xFF, a[k], a[k + 1]);      // lanes 0, 2, 4, 6 of both
    b[k + 1] = _mm512_maskz_unpackhi_epi64(0xFF, a[k], a[k + 1]);  // lanes 1, 3, 5, 7
  }
  const __m512i low = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
  const __m512i high = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
  for (int k : {0, 1, 4, 5}) {
    a[k] = _mm512_maskz_permutex2var_epi64(0xFF, b[k], low, b[k + 2]);
    a[k + 2] = _mm512_maskz_permutex2var_epi64(0xFF, b[k], high, b[k + 2]);
  }
  // a[0]: class bits 0 and 4 of chunks 0 to 3; a[1]: 1 and 5; a[2]: 2 and 6; a[3]: 3 and 7;
  // a[4] to a[7] the same of chunks 4 to 7.
  for (int k = 0; k < 4; ++k) {
    out[k] = _mm512_maskz_shuffle_i64x2(0xFF, a[k], a[k + 4], 0x44);
    out[k + 4] = _mm512_maskz_shuffle_i64x2(0xFF, a[k], a[k + 4], 0xEE);
  }
}

// Each byte's bits in reverse order.
LUMCREST_AVX512 inline __m512i reverseBytes(__m512i v) {
  return _mm512_maskz_gf2p8affine_epi64_epi8(
      ~__mmask64{0}, v, _mm512_set1_epi64(static_cast<long long>(0x8040201008040201)), 0);
}
#endif

// A mask and the same mask of the chunk before, so that shifting towards later bytes carries
// bits over the chunk boundary.
struct Carried {
  uint64_t now = 0, before = 0;
  // Bit i set when bit i - k was set (k from 1 to 63).
  uint64_t back(int k) const { return now << k | before >> (64 - k); }
  void push(uint64_t m) {
    before = now;
    now = m;
  }
};

// The positions of one chunk at which each rule's condition is met, by rule index (the
// position of the rule's bit).
struct Hits {
  uint64_t of[kRuleCount] = {};

  uint64_t any() const { return of[0] | of[1] | of[2] | of[3] | of[4]; }
};

constexpr int kPhone = std::countr_zero(uint32_t{kPhoneBit});
constexpr int kEmail = std::countr_zero(uint32_t{kEmailBit});
constexpr int kId = std::countr_zero(uint32_t{kIdBit});
constexpr int kIp = std::countr_zero(uint32_t{kIpBit});
constexpr int kSecret = std::countr_zero(uint32_t{kSecretBit});

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f'; }

constexpr size_t kNoKeyWord = ~size_t{0};

// A key word as the last bytes of eight read into a 64-bit word (the last byte on top): a
// letter's bit 0x20 is set before comparing, which makes an upper-case ASCII letter lower-case
// and no other byte one of its letters.
struct KeyWord {
  uint64_t bits = 0, fold = 0, mask = 0;
  size_t length = 0;

  constexpr KeyWord(std::string_view word) : length(word.size()) {
    for (size_t i = 0; i < word.size(); ++i) {
      const size_t shift = 8 * (8 - word.size() + i);
      bits |= uint64_t{static_cast<unsigned char>(word[i])} << shift;
      mask |= uint64_t{0xFF} << shift;
      if (word[i] >= 'a' && word[i] <= 'z') fold |= uint64_t{0x20} << shift;
    }
  }
  // Whether the eight bytes `x` end with the word, in either case.
  constexpr bool endsAt(uint64_t x) const { return ((x | fold) & mask) == bits; }
};
constexpr KeyWord kKeyWords[] = {KeyWord("password"), KeyWord("token"), KeyWord("api_key"),
                                 KeyWord("auth"), KeyWord("secret")};

// Where the key word in front of the separator at `q` of `data`, blanks between, begins, or
// kNoKeyWord when none ends there: "password", "token", "api_key", "auth" or "secret" in either
// case, where s may also be U+017F LATIN SMALL LETTER LONG S (C5 BF) and k U+212A KELVIN SIGN
// (E2 84 AA), which "(?i)" folds to them. A line feed is no blank and in no key word, so the
// word is always looked for in the same line. Where the eight bytes in front are ASCII, as
// they mostly are, each word is compared with them at once (KeyWord), without a branch on
// which. Otherwise most separators have no key word's last three letters in front ("ord",
// "ken", "key", "uth", "ret"; the k possibly the last byte of U+212A), so those are tested
// first; they also tell which word to read back in full.
size_t keyWordStart(const char* data, size_t q) {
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
  std::string_view word;
  if (b == 'r' && c == 'd' && a == 'o') {
    word = "password";
  } else if (b == 'e' && c == 'n' && k) {
    word = "token";
  } else if (b == 'e' && c == 'y' && k) {
    word = "api_key";
  } else if (b == 't' && c == 'h' && a == 'u') {
    word = "auth";
  } else if (b == 'e' && c == 't' && a == 'r') {
    word = "secret";
  } else {
    return kNoKeyWord;
  }
  size_t i = q;
  const auto endsWith = [&](std::string_view bytes) {
    return i >= bytes.size() && std::string_view(data + i - bytes.size(), bytes.size()) == bytes;
  };
  for (size_t j = word.size(); j > 0; --j) {
    const char w = word[j - 1];
    if (i > 0 && (data[i - 1] == w || (w >= 'a' && w <= 'z' && data[i - 1] == w - 'a' + 'A'))) {
      i -= 1;
    } else if (w == 's' && endsWith("\xC5\xBF")) {
      i -= 2;
    } else if (w == 'k' && endsWith("\xE2\x84\xAA")) {
      i -= 3;
    } else {
      return kNoKeyWord;
    }
  }
  return i;
}

// Whether the "@" at `q` of `data` (n bytes) is followed by a domain as the e-mail rule takes
// one ("[a-z0-9.-]+\.[a-z]{2}" in either case): a run of letters, digits, dots and hyphens
// in which a dot, with at least one of them in front, has two letters behind. Case folding
// makes U+212A KELVIN SIGN and U+017F LATIN SMALL LETTER LONG S letters too. Most "@" in logs
// stand in object ids ("Foo@1a2b3c"), thread names or "user@host", which this turns away.
bool domainFollows(const char* data, size_t q, size_t n) {
  bool any = false;   // a character of the run lies in front
  int afterDot = -1;  // letters since a dot with a character in front, or -1
  for (size_t i = q + 1; i < n;) {
    const auto c = static_cast<unsigned char>(data[i]);
    size_t len = 1;
    bool letter = false;
    if (((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) {
      letter = true;
    } else if (c == 0xE2 && n - i >= 3 && static_cast<unsigned char>(data[i + 1]) == 0x84 &&
               static_cast<unsigned char>(data[i + 2]) == 0xAA) {
      letter = true;
      len = 3;
    } else if (c == 0xC5 && n - i >= 2 && static_cast<unsigned char>(data[i + 1]) == 0xBF) {
      letter = true;
      len = 2;
    } else if (c != '.' && c != '-' && (c < '0' || c > '9')) {
      break;
    }
    if (c == '.') {
      afterDot = any ? 0 : -1;
    } else if (letter && afterDot >= 0) {
      if (++afterDot == 2) return true;
    } else {
      afterDot = -1;
    }
    any = true;
    i += len;
  }
  return false;
}

// Whether the run of eleven digits that ends at `q` of `data` opens with "1" and "3" to "9",
// as a phone number does.
bool endsPhone(const char* data, size_t q) {
  return data[q - 10] == '1' && data[q - 9] >= '3' && data[q - 9] <= '9';
}

// endsPhone() for the sixteen positions from q on, of a text that holds q + 6: bit j
// for q + j. The hits of a digit run lie next to each other, one behind each digit past the
// eleventh, so one test of sixteen covers a run of up to 26 digits (an identity number's 18,
// say) without a branch on each.
uint32_t endsPhone16(const char* data, size_t q) {
#ifdef LUMCREST_X86_VECTORS
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + q - 10));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + q - 9));
  const __m128i one = _mm_cmpeq_epi8(first, _mm_set1_epi8('1'));
  // "3" to "9": below "3" + 128 after adding 128 - "3", as signed bytes, and not below 128.
  const __m128i shifted = _mm_add_epi8(second, _mm_set1_epi8(static_cast<char>(128 - '3')));
  const __m128i threeToNine = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + 7)));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(one, threeToNine)));
#else
  uint32_t ends = 0;
  for (size_t j = 0; j < 16; ++j) ends |= uint32_t{endsPhone(data, q + j)} << j;
  return ends;
#endif
}

// The conditions, carried from one chunk to the next.
class Conditions {
 public:
  explicit Conditions(uint32_t wanted) {
    for (int r = 0; r < kRuleCount; ++r) keep_[r] = (wanted & (1u << r)) ? ~uint64_t{0} : 0;
  }

  // The hits of the chunk with the masks `m`, for the wanted rules.
  Hits push(const Masks& m) {
    Hits h = all(m);
    for (int r = 0; r < kRuleCount; ++r) h.of[r] &= keep_[r];
    return h;
  }

 private:
  Hits all(const Masks& m) {
    Hits h;
    h.of[kEmail] = m.at;
    d1_.push(m.digit);
    d2_.push(d1_.now & d1_.back(1));
    d4_.push(d2_.now & d2_.back(2));
    d8_.push(d4_.now & d4_.back(4));
    h.of[kPhone] = d8_.now & d2_.back(8) & d1_.back(10);
    h.of[kId] = d8_.now & d4_.back(8) & d2_.back(12);
    // A digit with a dot before it and a digit before that: the start of a number after a dot.
    dot_.push(m.dot);
    step_.push(d1_.now & dot_.back(1) & d1_.back(2));
    twoSteps_.push(step_.now & (step_.back(2) | step_.back(3) | step_.back(4)));
    h.of[kIp] = twoSteps_.now & (twoSteps_.back(2) | twoSteps_.back(3) | twoSteps_.back(4));
    keyEnd_.push(m.keyEnd);
    h.of[kSecret] = m.sep & keyEnd_.back(1);
    return h;
  }

  uint64_t keep_[kRuleCount];  // all ones for a wanted rule, else 0
  // Runs of digits ending at each byte: at least 1, 2, 4, 8 long.
  Carried d1_, d2_, d4_, d8_, keyEnd_, dot_, step_, twoSteps_;
};

// The masks of a stretch of the text, chunk by chunk, made in one pass before the lines are
// walked: the walk then visits only the chunks with something to see. A stretch is short
// enough that its text is still in the first-level cache when the rules read its lines.
constexpr size_t kStretchChunks = 64;  // 4 KiB of text
struct Stretch {
  size_t at = 0;      // the offset of its first chunk
  size_t chunks = 0;  // its chunks; those past the end of the text hold nothing
  uint64_t lineFeed[kStretchChunks];
  // Where EventMaker::wantsCarriageReturns(); otherwise a screen may leave them 0.
  uint64_t carriageReturn[kStretchChunks];
  uint64_t hits[kRuleCount][kStretchChunks];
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
};

// Which lines are reported besides those with a rule bit or too long (see screenLines()).
struct Reporting {
  bool everyLine;
  bool carriageReturnLines;  // those that end with a carriage return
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

  void chunk(Stretch& s, size_t c, const Masks& m) { chunk(s, c, m.lineFeed, m.carriageReturn); }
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

constexpr size_t kNowhere = ~size_t{0};

// The lowest and the highest set bit of m, which is not 0. std::countr_zero() and
// std::countl_zero() are defined for 0 too, and without BMI that costs a test and a branch
// on every use; here 0 cannot come, and the extra bit tells the compiler so.
inline size_t lowestBit(uint64_t m) {
  return static_cast<size_t>(std::countr_zero(m | uint64_t{1} << 63));
}
inline size_t highestBit(uint64_t m) { return 63 - static_cast<size_t>(std::countl_zero(m | 1)); }

// Walks the lines of a text stretch by stretch, and reports a line when it holds a hit, ends
// with a carriage return (where such lines are wanted), is too long, or when every line is
// wanted. Most lines hold no hit and end no differently from the others: the walk goes from
// event to event and finds the lines around them from the line feed masks, so that such lines
// cost it nothing. The stretches hold hits of the rules in `screened` only.
template <uint32_t screened = kAllRuleBits>
class LineWalker {
 public:
  LineWalker(std::string_view text, LineSink& sink, Reporting r)
      : data_(text.data()),
        n_(text.size()),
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
  // where its matches begin at the latest, and when the line had none yet, the rule's bit and
  // where its first match may begin.
  //   id     the hit ends a run of fourteen digits: at most thirteen bytes before, the match
  //          holding the hit's byte
  //   ip     the hit is the start of the fourth number: at most twelve bytes before, the match
  //          holding the hit's byte
  [[gnu::always_inline]] void note(int r, size_t at, uint64_t mine) {
    // How far a match may begin in front of its first hit.
    const size_t before = r == kId ? 13 : 12;
    const bool any = mine != 0, first = any && (l_.bits & (1u << r)) == 0;
    const size_t hit = at + lowestBit(mine);
    const size_t start = hit - l_.begin > before ? hit - before : l_.begin;
    l_.until[r] = any ? at + highestBit(mine) + 1 : l_.until[r];
    l_.from[r] = first ? start : l_.from[r];
    l_.bits |= uint32_t{any} << r;
  }

  // The same for the hits `mine` (at least one) of email, each an "@": a match may begin
  // anywhere before it and not behind the last; the line gets the bit where a domain follows
  // one of them.
  void noteAddress(size_t at, uint64_t mine) {
    l_.until[kEmail] = at + highestBit(mine) + 1;
    if ((l_.bits & kEmailBit) != 0) return;
    for (; mine != 0; mine &= mine - 1) {
      if (domainFollows(data_, at + lowestBit(mine), n_)) {
        l_.from[kEmail] = l_.begin;
        l_.bits |= kEmailBit;
        return;
      }
    }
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
    l_.until[r] = r == kPhone ? last - 9 : last;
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
          const uint64_t ends = uint64_t{endsPhone16(data_, q)} << j;
          if ((mine & ends) == 0) {
            mine &= ~(uint64_t{0xFFFF} << j) | (uint64_t{1} << j);  // the loop clears bit j
            continue;
          }
          start = at + lowestBit(mine & ends) - 10;
        } else if (!endsPhone(data_, q)) {
          continue;
        } else {
          start = q - 10;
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
  bool stretchCarriageReturns_ = false;  // the stretch walked has carriage returns
  bool carriageReturnsSince_ = false;    // in the text behind the line reported last
  ScreenedLine l_;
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

// Screens the text stretch by stretch: `make(s, at, c)` makes the masks and hits of the
// chunks of stretch `s` from offset `at` on, from chunk c on, `step` chunks at a time, with
// `events`; the walker then walks the stretch.
template <size_t step, uint32_t screened = kAllRuleBits, typename Make>
[[gnu::always_inline]] inline bool screenStretches(std::string_view text, LineSink& sink,
                                                   Reporting r, Make make) {
  static_assert(kStretchChunks % step == 0);
  const size_t n = text.size();
  LineWalker<screened> walker(text, sink, r);
  EventMaker events(r);
  Stretch s{};  // no hits: those of rules that are not screened for are never stored
  for (size_t at = 0; at < n; at += 64 * kStretchChunks) {
    s.at = at;
    for (uint64_t& w : s.withEvents) w = 0;
    size_t c = 0;
    for (; c < kStretchChunks && at + 64 * c < n; c += step) make(s, at + 64 * c, c, events);
    events.finish(s, c);
    if (!walker.stretch(s)) return false;
  }
  return walker.finish();
}

bool screenBaseline(std::string_view text, LineSink& sink, Reporting r, uint32_t wanted) {
  const char* data = text.data();
  const size_t n = text.size();
  Conditions conditions(wanted);
  char tail[64];
  return screenStretches<1>(text, sink, r,
                            [&](Stretch& s, size_t at, size_t c, EventMaker& events) {
                              const Masks m = chunkMasks(padded(data, n, at, tail));
                              const Hits hits = wanted != 0 ? conditions.push(m) : Hits{};
                              for (int r = 0; r < kRuleCount; ++r) s.hits[r][c] = hits.of[r];
                              s.events[c] = hits.any();
                              s.withEvents[c / 64] |= uint64_t{s.events[c] != 0} << (c % 64);
                              events.chunk(s, c, m);
                            });
}

#ifdef LUMCREST_PREFILTER_AVX2
// The compiler's generic vector of N 64-bit lanes.
template <int N>
struct LaneVector;
template <>
struct LaneVector<2> {
  typedef uint64_t type __attribute__((vector_size(16)));
};
template <>
struct LaneVector<4> {
  typedef uint64_t type __attribute__((vector_size(32)));
};
template <>
struct LaneVector<8> {
  typedef uint64_t type __attribute__((vector_size(64)));
};

// Lane k of `out`: lane k - 1 of `now`, and for lane 0 lane 7 of `before` (valignq). In its
// zero-masked form with every lane kept, as the unmasked one draws a spurious warning from
// some compilers.
LUMCREST_AVX512BW inline void lanesOnAvx512(LaneVector<8>::type& out,
                                            const LaneVector<8>::type& now,
                                            const LaneVector<8>::type& before) {
  out = reinterpret_cast<LaneVector<8>::type>(_mm512_maskz_alignr_epi64(
      0xFF, reinterpret_cast<__m512i>(now), reinterpret_cast<__m512i>(before), 7));
}

// Each lane of `now` shifted left by `shift` bits, the bits shifted out of the same lane of
// `prev` coming in (VPSHLDQ).
template <int shift>
LUMCREST_AVX512 inline void concatShiftOnAvx512(LaneVector<8>::type& out,
                                                const LaneVector<8>::type& now,
                                                const LaneVector<8>::type& prev) {
  out = reinterpret_cast<LaneVector<8>::type>(
      _mm512_shldi_epi64(reinterpret_cast<__m512i>(now), reinterpret_cast<__m512i>(prev), shift));
}

// Bit k set when lane k is not zero.
LUMCREST_AVX512BW inline uint64_t nonZeroLanes(const LaneVector<8>::type& v) {
  const __m512i x = reinterpret_cast<__m512i>(v);
  return _mm512_test_epi64_mask(x, x);
}
LUMCREST_AVX2 inline uint64_t nonZeroLanes(const LaneVector<4>::type& v) {
  const __m256i zero = _mm256_cmpeq_epi64(reinterpret_cast<__m256i>(v), _mm256_setzero_si256());
  return ~static_cast<uint64_t>(_mm256_movemask_pd(_mm256_castsi256_pd(zero))) & 0xF;
}

// The same conditions for N chunks at once (4 with AVX2, 8 with AVX-512): a mask of each kind
// for 64 * N bytes in one vector, chunk k in lane k. Shifting towards later bytes carries bits
// from each lane into the next, and from the last lane into the first lane of the next N
// chunks. Written with the compiler's generic vectors, so that the one text serves both
// widths: inlined into a function compiled for AVX2 or AVX-512, each operation is one
// instruction of that set. Vectors are passed by reference only, as a function that is not
// compiled for the set would pass them differently.
// Only the conditions of the rules in `screened` (rule bits) are made, and only their hits are
// stored: the others' stay as they stand (a stretch starts with none). Phone and id share their
// digit runs, and go together.
template <int N, Vectors use, uint32_t screened = kAllRuleBits>
class WideConditions {
 public:
  using Lanes = typename LaneVector<N>::type;
  static constexpr bool kDigitRuns = (screened & (kPhoneBit | kIdBit)) != 0;
  static constexpr bool kNumbers = (screened & kIpBit) != 0;  // digits and dots
  static constexpr bool kAts = (screened & kEmailBit) != 0;
  static constexpr bool kSeparators = (screened & kSecretBit) != 0;  // behind a key word's end
  static constexpr bool kDigits = kDigitRuns || kNumbers;

  explicit WideConditions(uint32_t wanted) {
    for (int r = 0; r < kRuleCount; ++r) keep_[r] = (wanted & (1u << r)) ? ~uint64_t{0} : 0;
  }

  // The hits of the N chunks with the masks `m`, for the wanted rules, into chunks c to
  // c + N - 1 of `hits`, and all of them together into its events.
  [[gnu::always_inline]] void push(const Masks (&m)[N], Stretch& hits, size_t c) {
    constexpr auto all = std::make_index_sequence<N>();
    Lanes d1, dot, keyEnd, sep, at;
    lanes(d1, m, &Masks::digit, all);
    lanes(dot, m, &Masks::dot, all);
    lanes(keyEnd, m, &Masks::keyEnd, all);
    lanes(sep, m, &Masks::sep, all);
    lanes(at, m, &Masks::at, all);
    push(d1, dot, keyEnd, sep, at, hits, c);
  }

  // The same from the masks of each kind, chunk k in lane k.
  [[gnu::always_inline]] void push(const Lanes& d1, const Lanes& dot, const Lanes& keyEnd,
                                   const Lanes& sep, const Lanes& at, Stretch& hits, size_t c) {
    constexpr auto all = std::make_index_sequence<N>();
    Lanes d2, d4, d8, step, two;
    // p*: the same masks one lane on, the last lane of the N chunks before in lane 0.
    Lanes d1p, d2p, d4p, dotp, stepp, twop, keyEndp, x, y, z, any = {};
    if constexpr (kDigits) previous(d1p, d1, kD1, all);
    if constexpr (kDigitRuns) {
      back<1>(x, d1, d1p);
      d2 = d1 & x;
      previous(d2p, d2, kD2, all);
      back<2>(x, d2, d2p);
      d4 = d2 & x;
      previous(d4p, d4, kD4, all);
      back<4>(x, d4, d4p);
      d8 = d4 & x;
      back<8>(x, d2, d2p);
      back<10>(y, d1, d1p);
      store(hits, c, kPhone, d8 & x & y, any);
      back<8>(x, d4, d4p);
      back<12>(y, d2, d2p);
      store(hits, c, kId, d8 & x & y, any);
      before_[kD2] = d2, before_[kD4] = d4;
    }
    if constexpr (kNumbers) {
      // A digit with a dot before it and a digit before that: the start of a number after a dot.
      previous(dotp, dot, kDot, all);
      back<1>(x, dot, dotp);
      back<2>(y, d1, d1p);
      step = d1 & x & y;
      previous(stepp, step, kStep, all);
      back<2>(x, step, stepp), back<3>(y, step, stepp), back<4>(z, step, stepp);
      two = step & (x | y | z);
      previous(twop, two, kTwo, all);
      back<2>(x, two, twop), back<3>(y, two, twop), back<4>(z, two, twop);
      store(hits, c, kIp, two & (x | y | z), any);
      before_[kDot] = dot, before_[kStep] = step, before_[kTwo] = two;
    }
    if constexpr (kSeparators) {
      previous(keyEndp, keyEnd, kKeyEnd, all);
      back<1>(x, keyEnd, keyEndp);
      store(hits, c, kSecret, sep & x, any);
      before_[kKeyEnd] = keyEnd;
    }
    if constexpr (kAts) store(hits, c, kEmail, at, any);
    if constexpr (kDigits) before_[kD1] = d1;
    std::memcpy(&hits.events[c], &any, sizeof any);
    hits.withEvents[c / 64] |= nonZeroLanes(any) << (c % 64);  // c is a multiple of N
  }

 private:
  // The masks of the N chunks before, by kind.
  enum Kind { kD1, kD2, kD4, kDot, kStep, kTwo, kKeyEnd, kKinds };

  // Rule r's hits `v`, or none when the rule is not wanted, into chunks c on of `hits`, and
  // ORed into `any`.
  [[gnu::always_inline]] void store(Stretch& hits, size_t c, int r, const Lanes& v,
                                    Lanes& any) const {
    const Lanes kept = v & keep_[r];
    std::memcpy(&hits.hits[r][c], &kept, sizeof kept);
    any |= kept;
  }
  // Built from pairs, and those from halves, as inserting one lane after another would chain
  // N dependent instructions.
  template <std::size_t... k>
  [[gnu::always_inline]] static void lanes(Lanes& out, const Masks (&m)[N], uint64_t Masks::*field,
                                           std::index_sequence<k...>) {
    using Pair = LaneVector<2>::type;
    using Four = LaneVector<4>::type;
    const Pair a{m[0].*field, m[1].*field}, b{m[2].*field, m[3].*field};
    const Four low = __builtin_shufflevector(a, b, 0, 1, 2, 3);
    if constexpr (N == 4) {
      out = low;
    } else {
      const Pair c{m[4].*field, m[5].*field}, d{m[6].*field, m[7].*field};
      const Four high = __builtin_shufflevector(c, d, 0, 1, 2, 3);
      out = __builtin_shufflevector(low, high, k...);
    }
  }
  // Lane k of `out`: lane k - 1 of `now`, and for lane 0 the last lane of the N chunks before.
  template <std::size_t... k>
  [[gnu::always_inline]] void previous(Lanes& out, const Lanes& now, Kind kind,
                                       std::index_sequence<k...>) const {
    if constexpr (N == 8) {
      lanesOnAvx512(out, now, before_[kind]);  // one instruction, where a compiler may take two
    } else {
      out = __builtin_shufflevector(before_[kind], now, (N - 1 + k)...);
    }
  }
  // Bit i of each lane of `out` set when bit i - shift of `now` was set, counting on into the
  // lane before, `prev` (see previous()).
  template <int shift>
  [[gnu::always_inline]] static void back(Lanes& out, const Lanes& now, const Lanes& prev) {
    if constexpr (use == Vectors::avx512) {
      concatShiftOnAvx512<shift>(out, now, prev);  // one instruction (VBMI2) for three
    } else {
      out = now << shift | prev >> (64 - shift);
    }
  }

  Lanes before_[kKinds] = {};
  uint64_t keep_[kRuleCount];  // all ones for a wanted rule, else 0
};

// Eight chunks at `p` with AVX-512: their line feeds and carriage returns into chunks c on of
// the stretch, and their hits when any rule is `wanted`, the masks of the classes moved
// straight into lanes (classLanes()).
LUMCREST_AVX512 inline void chunksOnAvx512(const char* p, Stretch& s, size_t c, EventMaker& events,
                                           WideConditions<8, Vectors::avx512>& conditions,
                                           bool wanted) {
  __m512i classes[8], byClass[8];
  for (int k = 0; k < 8; ++k) {
    const __m512i v = _mm512_loadu_si512(p + 64 * k);
    if (wanted) classes[k] = classesOf64(v);
    events.chunk(s, c + k, _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')),
                 _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')));
  }
  if (!wanted) {
    s.clearEvents(c, 8);
    return;
  }
  classLanes(classes, byClass);
  for (int b = 0; b < 8; ++b) byClass[b] = reverseBytes(byClass[b]);
  using Lanes = LaneVector<8>::type;
  const __m512i keyEnd = _mm512_ternarylogic_epi64(  // any of the four classes of kDhn to kBlank
      byClass[0], byClass[1], _mm512_or_si512(byClass[2], byClass[3]), 0xFE);
  const Lanes d1 = reinterpret_cast<Lanes>(byClass[4]), dot = reinterpret_cast<Lanes>(byClass[6]),
              ends = reinterpret_cast<Lanes>(keyEnd), sep = reinterpret_cast<Lanes>(byClass[5]),
              at = reinterpret_cast<Lanes>(byClass[7]);
  conditions.push(d1, dot, ends, sep, at, s, c);
}

// Four chunks at `p` with AVX2: their line feeds and carriage returns into chunks c on of the
// stretch, and their hits for the rules in `screened`. Each class's masks go straight into the
// lanes of a vector, not through a Masks record in memory, and only the classes those rules'
// conditions read are made. A carriage return is rare: one mask of all four chunks tells
// whether there is any, and only then, and when the lines that end with one are wanted, are
// their masks made.
template <uint32_t screened>
LUMCREST_AVX2 inline void chunksOnAvx2(const char* p, Stretch& s, size_t c, EventMaker& events,
                                       WideConditions<4, Vectors::avx2, screened>& conditions) {
  using Conditions = WideConditions<4, Vectors::avx2, screened>;
  const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
  // keyEnd: any of the four low class bits; adding 0x7F with saturation sets the top bit.
  const __m256i low4 = _mm256_set1_epi8(0x0F), carry = _mm256_set1_epi8(0x7F);
  uint64_t digit[4] = {}, dot[4] = {}, keyEnd[4] = {}, sep[4] = {}, at[4] = {};
  uint64_t lineFeed[4], carriageReturn[4] = {};
  __m256i carriageReturns = _mm256_setzero_si256();
  for (int k = 0; k < 4; ++k) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * k));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * k + 32));
    lineFeed[k] = bits2(_mm256_cmpeq_epi8(v0, lf), _mm256_cmpeq_epi8(v1, lf));
    carriageReturns = _mm256_or_si256(
        carriageReturns, _mm256_or_si256(_mm256_cmpeq_epi8(v0, cr), _mm256_cmpeq_epi8(v1, cr)));
    if constexpr (screened != 0 && !Conditions::kSeparators) {
      // Without the key words' ends, each class is one or two compares, cheaper than the
      // lookups: a digit is below "0" + 10 after adding 128 - "0", as signed bytes.
      const __m256i zero = _mm256_set1_epi8(static_cast<char>(128 - '0'));
      const __m256i ten = _mm256_set1_epi8(static_cast<char>(-128 + 10));
      if constexpr (Conditions::kDigits) {
        digit[k] = bits2(_mm256_cmpgt_epi8(ten, _mm256_add_epi8(v0, zero)),
                         _mm256_cmpgt_epi8(ten, _mm256_add_epi8(v1, zero)));
      }
      if constexpr (Conditions::kNumbers) {
        const __m256i dots = _mm256_set1_epi8('.');
        dot[k] = bits2(_mm256_cmpeq_epi8(v0, dots), _mm256_cmpeq_epi8(v1, dots));
      }
      if constexpr (Conditions::kAts) {
        const __m256i ats = _mm256_set1_epi8('@');
        at[k] = bits2(_mm256_cmpeq_epi8(v0, ats), _mm256_cmpeq_epi8(v1, ats));
      }
    } else if constexpr (screened != 0) {
      const __m256i c0 = classesOf(v0), c1 = classesOf(v1);
      if constexpr (Conditions::kDigits) digit[k] = bits2(top<4>(c0), top<4>(c1));
      if constexpr (Conditions::kNumbers) dot[k] = bits2(top<6>(c0), top<6>(c1));
      if constexpr (Conditions::kAts) at[k] = bits2(top<7>(c0), top<7>(c1));
      if constexpr (Conditions::kSeparators) {
        sep[k] = bits2(top<5>(c0), top<5>(c1));
        keyEnd[k] = bits2(_mm256_adds_epu8(_mm256_and_si256(c0, low4), carry),
                          _mm256_adds_epu8(_mm256_and_si256(c1, low4), carry));
      }
    }
  }
  if (_mm256_movemask_epi8(carriageReturns) != 0) {
    if (!events.wantsCarriageReturns()) {
      events.carriageReturnsSeen();
    } else {
      for (int k = 0; k < 4; ++k) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * k));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * k + 32));
        carriageReturn[k] = bits2(_mm256_cmpeq_epi8(v0, cr), _mm256_cmpeq_epi8(v1, cr));
      }
    }
  }
  for (int k = 0; k < 4; ++k) events.chunk(s, c + k, lineFeed[k], carriageReturn[k]);
  if constexpr (screened == 0) {
    s.clearEvents(c, 4);
    return;
  }
  using Lanes = LaneVector<4>::type;
  const Lanes d1{digit[0], digit[1], digit[2], digit[3]}, dots{dot[0], dot[1], dot[2], dot[3]};
  const Lanes ends{keyEnd[0], keyEnd[1], keyEnd[2], keyEnd[3]},
      seps{sep[0], sep[1], sep[2], sep[3]};
  const Lanes ats{at[0], at[1], at[2], at[3]};
  conditions.push(d1, dots, ends, seps, ats, s, c);
}

// `lanes` chunks at a time, their masks made with AVX2 (four chunks, chunksOnAvx2()), AVX-512
// BW (eight) or AVX-512 with VBMI, VBMI2 and GFNI (eight, chunksOnAvx512()). Inlined into the three
// entry points below, each of which is flattened, so that the masks, the conditions and the line
// walk are compiled into one loop for its instruction set.
template <Vectors kind, uint32_t screened = kAllRuleBits>
[[gnu::always_inline]] inline bool screenWide(std::string_view text, LineSink& sink, Reporting r,
                                              uint32_t wanted) {
  constexpr int lanes = kind == Vectors::avx2 ? 4 : 8;
  constexpr size_t block = 64 * lanes;
  const char* data = text.data();
  const size_t n = text.size();
  WideConditions<lanes, kind, screened> conditions(wanted);
  char tail[block];
  Masks m[lanes];
  return screenStretches<lanes, screened>(
      text, sink, r, [&](Stretch& s, size_t at, size_t c, EventMaker& events) {
        const char* p = padded(data, n, at, tail);
        if constexpr (kind == Vectors::avx512) {
          chunksOnAvx512(p, s, c, events, conditions, wanted != 0);
        } else if constexpr (kind == Vectors::avx2) {
          chunksOnAvx2<screened>(p, s, c, events, conditions);
        } else {
          for (int k = 0; k < lanes; ++k) {
            m[k] = chunkMasksAvx512(p + 64 * k);
          }
          if (wanted != 0) {
            conditions.push(m, s, c);
          } else {
            s.clearEvents(c, lanes);
          }
          for (int k = 0; k < lanes; ++k) events.chunk(s, c + k, m[k]);
        }
      });
}

template <uint32_t screened>
__attribute__((target("avx2"), flatten)) bool screenAvx2(std::string_view text, LineSink& sink,
                                                         Reporting r, uint32_t wanted) {
  return screenWide<Vectors::avx2, screened>(text, sink, r, wanted);
}

// The rules whose conditions are made when `wanted` are: phone and id together, as they share
// their digit runs. One instantiation of screenAvx2() for each of the sixteen sets: a task's
// rules cost the screen their own conditions only (the default task's, phone, e-mail and
// secret, about a fifth less than all five).
constexpr uint32_t screenedFor(uint32_t wanted) {
  return (wanted & (kPhoneBit | kIdBit)) != 0 ? wanted | kPhoneBit | kIdBit : wanted;
}

template <size_t... set>
bool screenAvx2For(std::string_view text, LineSink& sink, Reporting r, uint32_t wanted,
                   std::index_sequence<set...>) {
  const uint32_t screened = screenedFor(wanted & kAllRuleBits);
  bool result = false;
  // The one instantiation whose set is `screened`; the sets that screenedFor() never gives
  // (phone without id, say) fall to the ones it gives.
  (void)((screened == screenedFor(set) &&
          (result = screenAvx2<screenedFor(set)>(text, sink, r, wanted), true)) ||
         ...);
  return result;
}

__attribute__((target(LUMCREST_AVX512BW_SET), flatten)) bool screenAvx512bw(std::string_view text,
                                                                            LineSink& sink,
                                                                            Reporting r,
                                                                            uint32_t wanted) {
  return screenWide<Vectors::avx512bw>(text, sink, r, wanted);
}

__attribute__((target(LUMCREST_AVX512_SET), flatten)) bool screenAvx512(std::string_view text,
                                                                        LineSink& sink, Reporting r,
                                                                        uint32_t wanted) {
  return screenWide<Vectors::avx512>(text, sink, r, wanted);
}
#endif

}  // namespace

uint32_t candidateRules(std::string_view line, Vectors use, uint32_t wanted) {
  // The bits of the line (of every line, should `line` hold line feeds), the line's own bits
  // masked off.
  struct Collect final : LineSink {
    uint32_t found = 0;
    bool line(const ScreenedLine& l) override {
      found |= l.bits;
      return true;
    }
  } collect;
  screenLines(line, collect, false, use, wanted);
  return collect.found & kAllRuleBits;
}

bool screenLines(std::string_view text, LineSink& sink, bool everyLine, Vectors use,
                 uint32_t wanted, bool carriageReturnLines) {
  const Reporting r{everyLine, carriageReturnLines};
#ifdef LUMCREST_PREFILTER_AVX2
  if (use == Vectors::avx512 && cpu::has(cpu::Kind::avx512))
    return screenAvx512(text, sink, r, wanted);
  if ((use == Vectors::avx512 || use == Vectors::avx512bw) && cpu::has(cpu::Kind::avx512bw)) {
    return screenAvx512bw(text, sink, r, wanted);
  }
  if (use != Vectors::baseline && cpu::has(cpu::Kind::avx2)) {
    return screenAvx2For(text, sink, r, wanted, std::make_index_sequence<kAllRuleBits + 1>());
  }
#else
  (void)use;
#endif
  return screenBaseline(text, sink, r, wanted);
}

}  // namespace lumcrest::masking
