#include "masking/prefilter.h"

#include <bit>
#include <cstring>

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

// The separators among `seps` (bits of the chunk at `at` of `data`) that the last two letters
// of a key word may stand before, blanks between: "rd", "en", "ey", "th" or "et" in either
// case. A separator with no room for them is dropped: a key word is at least four bytes, and
// a line feed is no blank, so the letters are always looked for in the same line.
uint64_t keyWordSeparators(const char* data, size_t at, uint64_t seps) {
  uint64_t kept = 0;
  for (uint64_t rest = seps; rest != 0; rest &= rest - 1) {
    size_t q = at + static_cast<size_t>(std::countr_zero(rest));
    while (q > 0 && isBlank(data[q - 1])) --q;
    if (q < 2) continue;
    const char a = static_cast<char>(data[q - 2] | 0x20), b = static_cast<char>(data[q - 1] | 0x20);
    if ((a == 'r' && b == 'd') || (a == 'e' && (b == 'n' || b == 'y' || b == 't')) ||
        (a == 't' && b == 'h')) {
      kept |= rest & -rest;
    }
  }
  return kept;
}

// The conditions, carried from one chunk to the next.
class Conditions {
 public:
  Hits push(const Masks& m) {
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

 private:
  // Runs of digits ending at each byte: at least 1, 2, 4, 8 long.
  Carried d1_, d2_, d4_, d8_, keyEnd_, dot_, step_, twoSteps_;
};

// screenLines() over chunks from `chunkOf`. Written once, compiled for each vector width.
template <Masks (*chunkOf)(const char*)>
inline bool screenWith(std::string_view text, LineSink& sink, bool everyLine) {
  const char* data = text.data();
  const size_t n = text.size();
  Conditions conditions;
  ScreenedLine l;
  // Notes the rules with hits among `positions`.
  auto note = [&](const Hits& hits, uint64_t positions) {
    for (int r = 0; r < kRuleCount; ++r) {
      if (hits.of[r] & positions) l.bits |= 1u << r;
    }
  };
  // Reports the line from l.begin to the line feed at `lf` (or the end of the text), with the
  // rule bits in l.bits; then starts the next line.
  auto report = [&](size_t lf) {
    l.end = lf;
    l.next = lf < n ? lf + 1 : n;
    if (lf - l.begin >= kMaxLineBytes) l.bits |= kTooLongBit;
    if (lf > l.begin && data[lf - 1] == '\r') {
      l.end = lf - 1;
      l.bits |= kCarriageReturnBit;
    }
    const bool go = (l.bits == 0 && !everyLine) || sink.line(l);
    l.begin = l.next;
    l.bits = 0;
    return go;
  };
  char tail[64];
  for (size_t at = 0; at < n; at += 64) {
    const char* p = data + at;
    if (n - at < 64) {
      // Zero bytes match none of the classes.
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, p, n - at);
      p = tail;
    }
    const Masks m = chunkOf(p);
    Hits hits = conditions.push(m);
    if (hits.of[kSecret] != 0) hits.of[kSecret] = keyWordSeparators(data, at, hits.of[kSecret]);
    uint64_t rest = hits.any();  // hits not yet given to a line
    for (uint64_t lf = m.lineFeed; lf != 0; lf &= lf - 1) {
      const int i = std::countr_zero(lf);
      const uint64_t upTo = (uint64_t{2} << i) - 1;  // all bits up to i; all 64 for i = 63
      if (rest & upTo) {
        note(hits, rest & upTo);
        rest &= ~upTo;
      }
      if (!report(at + static_cast<size_t>(i))) return false;
    }
    if (rest) note(hits, rest);
  }
  return l.begin >= n || report(n);
}

bool screenBaseline(std::string_view text, LineSink& sink, bool everyLine) {
  return screenWith<chunkMasks>(text, sink, everyLine);
}

#ifdef LUMCREST_PREFILTER_AVX2
const bool haveAvx2 = __builtin_cpu_supports("avx2");

// Flattened, so that the chunk masks and the carried conditions are compiled into one loop
// with AVX2.
__attribute__((target("avx2"), flatten)) bool screenAvx2(std::string_view text, LineSink& sink,
                                                         bool everyLine) {
  return screenWith<chunkMasksAvx2>(text, sink, everyLine);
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

uint32_t candidateRules(std::string_view line, bool widest) {
  // The bits of the line (of every line, should `line` hold line feeds), the line's own bits
  // masked off.
  struct Collect final : LineSink {
    uint32_t found = 0;
    bool line(const ScreenedLine& l) override {
      found |= l.bits;
      return true;
    }
  } collect;
  screenLines(line, collect, false, widest);
  return collect.found & kAllRuleBits;
}

bool screenLines(std::string_view text, LineSink& sink, bool everyLine, bool widest) {
#ifdef LUMCREST_PREFILTER_AVX2
  if (widest && haveAvx2) return screenAvx2(text, sink, everyLine);
#else
  (void)widest;
#endif
  return screenBaseline(text, sink, everyLine);
}

}  // namespace lumcrest::masking
