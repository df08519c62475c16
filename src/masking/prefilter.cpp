#include "masking/prefilter.h"

#include <bit>
#include <cstring>
#include <utility>

#include "masking/line_reader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define LUMCREST_PREFILTER_AVX2 1
#endif

namespace lumcrest::masking {
namespace {

// One bit per byte of a 64-byte chunk, bit i for byte i.
struct Masks {
  uint64_t digit = 0, dot = 0, at = 0, sep = 0, keyEnd = 0, lineFeed = 0;
};

#if defined(__SSE2__)
inline uint64_t bits(__m128i m0, __m128i m1, __m128i m2, __m128i m3) {
  return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m0))) |
         static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m1))) << 16 |
         static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m2))) << 32 |
         static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m3))) << 48;
}

Masks chunkMasks(const char* p) {
  __m128i v[4];
  for (int k = 0; k < 4; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
  const __m128i digitShift = _mm_set1_epi8(static_cast<char>(128 - '0'));
  const __m128i digitLimit = _mm_set1_epi8(static_cast<char>(-128 + 10));
  const __m128i lowerBit = _mm_set1_epi8(0x20);
  __m128i digit[4], dot[4], at[4], sep[4], keyEnd[4], lineFeed[4];
  for (int k = 0; k < 4; ++k) {
    // '0'..'9' shifted to the bottom of the signed range: one compare finds them.
    digit[k] = _mm_cmplt_epi8(_mm_add_epi8(v[k], digitShift), digitLimit);
    dot[k] = _mm_cmpeq_epi8(v[k], _mm_set1_epi8('.'));
    at[k] = _mm_cmpeq_epi8(v[k], _mm_set1_epi8('@'));
    lineFeed[k] = _mm_cmpeq_epi8(v[k], _mm_set1_epi8('\n'));
    sep[k] = _mm_or_si128(_mm_cmpeq_epi8(v[k], _mm_set1_epi8(':')),
                          _mm_cmpeq_epi8(v[k], _mm_set1_epi8('=')));
    const __m128i lower = _mm_or_si128(v[k], lowerBit);
    __m128i end = _mm_or_si128(_mm_cmpeq_epi8(lower, _mm_set1_epi8('d')),
                               _mm_cmpeq_epi8(lower, _mm_set1_epi8('n')));
    end = _mm_or_si128(end, _mm_cmpeq_epi8(lower, _mm_set1_epi8('y')));
    end = _mm_or_si128(end, _mm_cmpeq_epi8(lower, _mm_set1_epi8('h')));
    end = _mm_or_si128(end, _mm_cmpeq_epi8(lower, _mm_set1_epi8('t')));
    // Blanks that "\s" takes inside a line: space, tab, carriage return, form feed.
    end = _mm_or_si128(end, _mm_cmpeq_epi8(v[k], _mm_set1_epi8(' ')));
    end = _mm_or_si128(end, _mm_cmpeq_epi8(v[k], _mm_set1_epi8('\t')));
    end = _mm_or_si128(end, _mm_cmpeq_epi8(v[k], _mm_set1_epi8('\r')));
    end = _mm_or_si128(end, _mm_cmpeq_epi8(v[k], _mm_set1_epi8('\f')));
    keyEnd[k] = end;
  }
  Masks m;
  m.digit = bits(digit[0], digit[1], digit[2], digit[3]);
  m.dot = bits(dot[0], dot[1], dot[2], dot[3]);
  m.at = bits(at[0], at[1], at[2], at[3]);
  m.sep = bits(sep[0], sep[1], sep[2], sep[3]);
  m.keyEnd = bits(keyEnd[0], keyEnd[1], keyEnd[2], keyEnd[3]);
  m.lineFeed = bits(lineFeed[0], lineFeed[1], lineFeed[2], lineFeed[3]);
  return m;
}
#else
Masks chunkMasks(const char* p) {
  Masks m;
  for (int i = 0; i < 64; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    const unsigned char lower = c | 0x20;
    const uint64_t bit = uint64_t{1} << i;
    if (c >= '0' && c <= '9') m.digit |= bit;
    if (c == '.') m.dot |= bit;
    if (c == '@') m.at |= bit;
    if (c == '\n') m.lineFeed |= bit;
    if (c == ':' || c == '=') m.sep |= bit;
    if (lower == 'd' || lower == 'n' || lower == 'y' || lower == 'h' || lower == 't' || c == ' ' ||
        c == '\t' || c == '\r' || c == '\f') {
      m.keyEnd |= bit;
    }
  }
  return m;
}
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

LUMCREST_AVX2 Masks chunkMasksAvx2(const char* p) {
  const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const __m256i c0 = classesOf(v0), c1 = classesOf(v1);
  Masks m;
  m.digit = bits2(top<4>(c0), top<4>(c1));
  m.sep = bits2(top<5>(c0), top<5>(c1));
  m.dot = bits2(top<6>(c0), top<6>(c1));
  m.at = bits2(top<7>(c0), top<7>(c1));
  // Any of the four low bits: adding 0x7F with saturation sets the top bit.
  const __m256i low4 = _mm256_set1_epi8(0x0F), carry = _mm256_set1_epi8(0x7F);
  m.keyEnd = bits2(_mm256_adds_epu8(_mm256_and_si256(c0, low4), carry),
                   _mm256_adds_epu8(_mm256_and_si256(c1, low4), carry));
  const __m256i lf = _mm256_set1_epi8('\n');
  m.lineFeed = bits2(_mm256_cmpeq_epi8(v0, lf), _mm256_cmpeq_epi8(v1, lf));
  return m;
}

// The same masks 64 bytes at a time with AVX-512 (BW): the same lookups, and a test of each
// class bit yields the chunk's mask directly.
#define LUMCREST_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))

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

// The bytes whose class bits share a bit with `bits`.
LUMCREST_AVX512 inline uint64_t withClass(__m512i classes, int bits) {
  return _mm512_test_epi8_mask(classes, _mm512_set1_epi8(static_cast<char>(bits)));
}

LUMCREST_AVX512 inline Masks chunkMasksAvx512(const char* p) {
  const __m512i v = _mm512_loadu_si512(p);
  const __m512i byLow = _mm512_loadu_si512(kByLow4.bytes);
  const __m512i byHigh = _mm512_loadu_si512(kByHigh4.bytes);
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  const __m512i classes = _mm512_and_si512(
      _mm512_shuffle_epi8(byLow, _mm512_and_si512(v, nibble)),
      _mm512_shuffle_epi8(byHigh, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble)));
  Masks m;
  m.digit = withClass(classes, kDigit);
  m.sep = withClass(classes, kSep);
  m.dot = withClass(classes, kDot);
  m.at = withClass(classes, kAt);
  m.keyEnd = withClass(classes, kDhn | kTy | kSpace | kBlank);
  m.lineFeed = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
  return m;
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

// The hits among `hits` (bits of the chunk at `at`) at whose positions accept() holds, and of
// those only the first in each line, as one is all a line needs: so a line full of hits costs
// one test per rejected hit, and one per line. `lineFeed` holds the chunk's line feeds.
template <typename Accept>
uint64_t firstAcceptedPerLine(size_t at, uint64_t hits, uint64_t lineFeed, Accept accept) {
  uint64_t kept = 0;
  for (uint64_t rest = hits; rest != 0;) {
    const uint64_t bit = rest & -rest;
    if (!accept(at + static_cast<size_t>(std::countr_zero(bit)))) {
      rest &= rest - 1;
      continue;
    }
    kept |= bit;
    const uint64_t later = lineFeed & (0 - (bit << 1));  // line feeds behind the hit
    if (later == 0) break;
    rest &= ~(((later & -later) << 1) - 1);  // on from the next line
  }
  return kept;
}

constexpr size_t kNoKeyWord = ~size_t{0};

// Where the key word in front of the separator at `q` of `data`, blanks between, begins, or
// kNoKeyWord when none ends there: "password", "token", "api_key", "auth" or "secret" in either
// case, where s may also be U+017F LATIN SMALL LETTER LONG S (C5 BF) and k U+212A KELVIN SIGN
// (E2 84 AA), which "(?i)" folds to them. A line feed is no blank and in no key word, so the
// word is always looked for in the same line. Most separators have no key word's last three
// letters in front ("ord", "ken", "key", "uth", "ret"; the k possibly the last byte of U+212A),
// so those are tested first; they also tell which word to read back in full.
size_t keyWordStart(const char* data, size_t q) {
  while (q > 0 && isBlank(data[q - 1])) --q;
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

// Whether the run of eleven digits that ends at `q` of `data` opens with "1" and "3" to "9",
// as a phone number does.
bool endsPhone(const char* data, size_t q) {
  return data[q - 10] == '1' && data[q - 9] >= '3' && data[q - 9] <= '9';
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

// Splits a text into lines chunk by chunk and gives each line the rules of the hits in it.
class LineWalker {
 public:
  LineWalker(std::string_view text, LineSink& sink, bool everyLine, uint32_t wanted)
      : data_(text.data()), n_(text.size()), sink_(sink), everyLine_(everyLine), wanted_(wanted) {}

  // Whether any rule is screened for at all.
  bool screening() const { return wanted_ != 0; }

  // The chunk at `at`: its hits and line feeds. False when the sink stopped the screening.
  // The hits are those of the wanted rules only (the conditions leave the others out).
  bool chunk(size_t at, Hits hits, uint64_t lineFeed) {
    // The hits of the secret and phone conditions are tested one by one; a line that has its
    // bit already needs no more of them.
    const uint64_t firstLineFeed = lineFeed & -lineFeed;
    const uint64_t openLine = firstLineFeed ? (firstLineFeed << 1) - 1 : ~uint64_t{0};
    for (const int r : {kSecret, kPhone}) {
      if (l_.bits & (1u << r)) hits.of[r] &= ~openLine;
    }
    if (hits.of[kSecret] != 0) {
      hits.of[kSecret] = firstAcceptedPerLine(at, hits.of[kSecret], lineFeed, [&](size_t q) {
        const size_t start = keyWordStart(data_, q);
        if (start == kNoKeyWord) return false;
        keyHit_ = q, keyStart_ = start;  // for firstStart(), which asks for it next
        return true;
      });
    }
    if (hits.of[kPhone] != 0) {
      hits.of[kPhone] = firstAcceptedPerLine(at, hits.of[kPhone], lineFeed,
                                             [&](size_t q) { return endsPhone(data_, q); });
    }
    uint64_t rest = hits.any();  // hits not yet given to a line
    for (uint64_t lf = lineFeed; lf != 0; lf &= lf - 1) {
      const int i = std::countr_zero(lf);
      const uint64_t upTo = (uint64_t{2} << i) - 1;  // all bits up to i; all 64 for i = 63
      if (rest & upTo) {
        note(at, hits, rest & upTo);
        rest &= ~upTo;
      }
      if (!report(at + static_cast<size_t>(i))) return false;
    }
    if (rest) note(at, hits, rest);
    return true;
  }

  // The final line, when the text does not end with a line feed.
  bool finish() { return l_.begin >= n_ || report(n_); }

 private:
  // Notes the rules with hits among `positions` (bits of the chunk at `at`), and for a rule
  // the line has no hit of yet, where its first match may begin.
  void note(size_t at, const Hits& hits, uint64_t positions) {
    for (int r = 0; r < kRuleCount; ++r) {
      const uint64_t mine = hits.of[r] & positions;
      if (mine == 0) continue;
      if ((l_.bits & (1u << r)) == 0) {
        l_.from[r] = firstStart(r, at + static_cast<size_t>(std::countr_zero(mine)));
      }
      if (r != kPhone && r != kSecret) {
        l_.until[r] = at + static_cast<size_t>(64 - std::countl_zero(mine));  // past the last
      }
      l_.bits |= 1u << r;
    }
  }

  // Where a match of rule r may begin at the earliest, in the line from l_.begin whose first
  // hit of the rule is at `q`: no match of the rule lies wholly in front of its first hit.
  //   phone  the hit ends an eleven-digit run that opens a number: it begins there
  //   id     the hit ends the first run of fourteen digits: at most thirteen bytes before
  //   ip     the hit is the start of the fourth number: at most twelve bytes before
  //   secret the hit is the first separator behind a key word: the key word's start
  //   email  the hit is an "@": anywhere before it
  size_t firstStart(int r, size_t q) const {
    size_t from = l_.begin;
    if (r == kPhone) {
      from = q - 10;
    } else if (r == kId) {
      from = q - 13;
    } else if (r == kIp) {
      from = q >= 12 ? q - 12 : 0;
    } else if (r == kSecret) {
      from = q == keyHit_ ? keyStart_ : keyWordStart(data_, q);
    }
    return from > l_.begin ? from : l_.begin;
  }

  // Reports the line from l_.begin to the line feed at `lf` (or the end of the text), with the
  // rule bits in l_.bits; then starts the next line.
  bool report(size_t lf) {
    l_.end = lf;
    l_.next = lf < n_ ? lf + 1 : n_;
    if (lf - l_.begin >= kMaxLineBytes) l_.bits |= kTooLongBit;
    if (lf > l_.begin && data_[lf - 1] == '\r') {
      l_.end = lf - 1;
      l_.bits |= kCarriageReturnBit;
    }
    const bool go = (l_.bits == 0 && !everyLine_) || sink_.line(l_);
    l_.begin = l_.next;
    l_.bits = 0;
    return go;
  }

  const char* data_;
  size_t n_;
  LineSink& sink_;
  bool everyLine_;
  uint32_t wanted_;
  ScreenedLine l_;
  size_t keyHit_ = kNoKeyWord, keyStart_ = 0;  // the last secret hit accepted, its key word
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

bool screenBaseline(std::string_view text, LineSink& sink, bool everyLine, uint32_t wanted) {
  const char* data = text.data();
  const size_t n = text.size();
  Conditions conditions(wanted);
  LineWalker walker(text, sink, everyLine, wanted);
  char tail[64];
  for (size_t at = 0; at < n; at += 64) {
    const Masks m = chunkMasks(padded(data, n, at, tail));
    const Hits hits = walker.screening() ? conditions.push(m) : Hits{};
    if (!walker.chunk(at, hits, m.lineFeed)) return false;
  }
  return walker.finish();
}

#ifdef LUMCREST_PREFILTER_AVX2
const bool haveAvx2 = __builtin_cpu_supports("avx2");
const bool haveAvx512 =
    haveAvx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");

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
LUMCREST_AVX512 inline void lanesOnAvx512(LaneVector<8>::type& out, const LaneVector<8>::type& now,
                                          const LaneVector<8>::type& before) {
  out = reinterpret_cast<LaneVector<8>::type>(_mm512_maskz_alignr_epi64(
      0xFF, reinterpret_cast<__m512i>(now), reinterpret_cast<__m512i>(before), 7));
}

// The same conditions for N chunks at once (4 with AVX2, 8 with AVX-512): a mask of each kind
// for 64 * N bytes in one vector, chunk k in lane k. Shifting towards later bytes carries bits
// from each lane into the next, and from the last lane into the first lane of the next N
// chunks. Written with the compiler's generic vectors, so that the one text serves both
// widths: inlined into a function compiled for AVX2 or AVX-512, each operation is one
// instruction of that set. Vectors are passed by reference only, as a function that is not
// compiled for the set would pass them differently.
template <int N>
class WideConditions {
 public:
  using Lanes = typename LaneVector<N>::type;

  explicit WideConditions(uint32_t wanted) {
    for (int r = 0; r < kRuleCount; ++r) keep_[r] = (wanted & (1u << r)) ? ~uint64_t{0} : 0;
  }

  // The hits of the N chunks with the masks `m`, for the wanted rules: hits[r][k] for rule
  // index r in chunk k.
  [[gnu::always_inline]] void push(const Masks (&m)[N], uint64_t (&hits)[kRuleCount][N]) {
    constexpr auto all = std::make_index_sequence<N>();
    Lanes d1, d2, d4, d8, dot, step, two, keyEnd, sep, at;
    lanes(d1, m, &Masks::digit, all);
    lanes(dot, m, &Masks::dot, all);
    lanes(keyEnd, m, &Masks::keyEnd, all);
    lanes(sep, m, &Masks::sep, all);
    lanes(at, m, &Masks::at, all);
    // p*: the same masks one lane on, the last lane of the N chunks before in lane 0.
    Lanes d1p, d2p, d4p, dotp, stepp, twop, keyEndp, x, y, z;
    previous(d1p, d1, kD1, all);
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
    store(hits, kPhone, d8 & x & y);
    back<8>(x, d4, d4p);
    back<12>(y, d2, d2p);
    store(hits, kId, d8 & x & y);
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
    store(hits, kIp, two & (x | y | z));
    previous(keyEndp, keyEnd, kKeyEnd, all);
    back<1>(x, keyEnd, keyEndp);
    store(hits, kSecret, sep & x);
    store(hits, kEmail, at);
    before_[kD1] = d1, before_[kD2] = d2, before_[kD4] = d4, before_[kDot] = dot;
    before_[kStep] = step, before_[kTwo] = two, before_[kKeyEnd] = keyEnd;
  }

 private:
  // The masks of the N chunks before, by kind.
  enum Kind { kD1, kD2, kD4, kDot, kStep, kTwo, kKeyEnd, kKinds };

  // Rule r's hits `v`, or none when the rule is not wanted, into hits[r].
  [[gnu::always_inline]] void store(uint64_t (&hits)[kRuleCount][N], int r, const Lanes& v) const {
    const Lanes kept = v & keep_[r];
    std::memcpy(hits[r], &kept, sizeof kept);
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
    out = now << shift | prev >> (64 - shift);
  }

  Lanes before_[kKinds] = {};
  uint64_t keep_[kRuleCount];  // all ones for a wanted rule, else 0
};

// `lanes` chunks at a time, their masks made with AVX-512 or with AVX2. Inlined into the two
// entry points below, each of which is flattened, so that the masks, the conditions and the
// line walk are compiled into one loop for its instruction set.
template <bool avx512>
[[gnu::always_inline]] inline bool screenWide(std::string_view text, LineSink& sink, bool everyLine,
                                              uint32_t wanted) {
  constexpr int lanes = avx512 ? 8 : 4;
  constexpr size_t block = 64 * lanes;
  const char* data = text.data();
  const size_t n = text.size();
  WideConditions<lanes> conditions(wanted);
  LineWalker walker(text, sink, everyLine, wanted);
  char tail[block];
  Masks m[lanes];
  alignas(64) uint64_t hits[kRuleCount][lanes] = {};
  for (size_t at = 0; at < n; at += block) {
    const char* p = padded(data, n, at, tail);
    for (int k = 0; k < lanes; ++k) {
      if constexpr (avx512) {
        m[k] = chunkMasksAvx512(p + 64 * k);
      } else {
        m[k] = chunkMasksAvx2(p + 64 * k);
      }
    }
    if (walker.screening()) conditions.push(m, hits);
    for (int k = 0; k < lanes; ++k) {
      const Hits chunk{{hits[0][k], hits[1][k], hits[2][k], hits[3][k], hits[4][k]}};
      if (!walker.chunk(at + 64 * static_cast<size_t>(k), chunk, m[k].lineFeed)) return false;
    }
  }
  return walker.finish();
}

__attribute__((target("avx2"), flatten)) bool screenAvx2(std::string_view text, LineSink& sink,
                                                         bool everyLine, uint32_t wanted) {
  return screenWide<false>(text, sink, everyLine, wanted);
}

__attribute__((target("avx2,avx512f,avx512bw"), flatten)) bool screenAvx512(std::string_view text,
                                                                            LineSink& sink,
                                                                            bool everyLine,
                                                                            uint32_t wanted) {
  return screenWide<true>(text, sink, everyLine, wanted);
}
#endif

}  // namespace

uint32_t ruleBit(std::string_view name) {
  if (name == "phone") return kPhoneBit;
  if (name == "email") return kEmailBit;
  if (name == "id") return kIdBit;
  if (name == "ip") return kIpBit;
  if (name == "secret") return kSecretBit;
  return ~0u;
}

uint32_t candidateRules(std::string_view line, Vectors use) {
  // The bits of the line (of every line, should `line` hold line feeds), the line's own bits
  // masked off.
  struct Collect final : LineSink {
    uint32_t found = 0;
    bool line(const ScreenedLine& l) override {
      found |= l.bits;
      return true;
    }
  } collect;
  screenLines(line, collect, false, use);
  return collect.found & kAllRuleBits;
}

bool screenLines(std::string_view text, LineSink& sink, bool everyLine, Vectors use,
                 uint32_t wanted) {
#ifdef LUMCREST_PREFILTER_AVX2
  if (use == Vectors::avx512 && haveAvx512) return screenAvx512(text, sink, everyLine, wanted);
  if (use != Vectors::baseline && haveAvx2) return screenAvx2(text, sink, everyLine, wanted);
#else
  (void)use;
#endif
  return screenBaseline(text, sink, everyLine, wanted);
}

}  // namespace lumcrest::masking
