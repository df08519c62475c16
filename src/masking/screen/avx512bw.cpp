// The screen with AVX-512 F and BW (built with -mavx512f -mavx512bw): eight chunks at a time,
// one in each 64-bit lane. Each chunk's classes come from one 64-byte vector, a test of each
// class bit giving its mask, and the eight chunks' masks of a class are put into lanes.
#include <immintrin.h>

#include "masking/screen/avx512.h"
#include "masking/screen/walk.h"

namespace lumcrest::masking::screen {
namespace {

// A chunk's masks from its classes, each class bit tested on its own.
inline Masks chunkMasks(const char* p) {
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

// The masks of one class of the eight chunks `m` in lanes.
inline EightLanes::type lanes(const Masks (&m)[8], uint64_t Masks::*field) {
  uint64_t each[8];
  for (int k = 0; k < 8; ++k) each[k] = m[k].*field;
  return lanesOf(each);
}

struct Avx512bw {
  using Lanes = EightLanes;

  // The masks of the eight chunks at `p`, every class made.
  template <uint32_t>
  static void chunks(const char* p, bool classes, bool, ChunkMasks<EightLanes>& out) {
    Masks m[8];
    for (int k = 0; k < 8; ++k) {
      m[k] = chunkMasks(p + 64 * k);
      out.lineFeed[k] = m[k].lineFeed;
      out.carriageReturn[k] = m[k].carriageReturn;
    }
    if (!classes) return;
    out.digit = lanes(m, &Masks::digit);
    out.dot = lanes(m, &Masks::dot);
    out.keyEnd = lanes(m, &Masks::keyEnd);
    out.sep = lanes(m, &Masks::sep);
    out.at = lanes(m, &Masks::at);
  }

  static void domains(const char* p, ChunkMasks<EightLanes>& out) {
    domainsOf64(p, out.letter, out.domain);
  }

  static uint32_t endsPhone16(const char* data, size_t q) { return endsPhone16Sse2(data, q); }
};

}  // namespace

bool screenAvx512bw(const char* data, size_t n, LineSink& sink, Reporting r, uint32_t wanted) {
  return screenFlattened<Avx512bw>(data, n, sink, r, wanted);
}

}  // namespace lumcrest::masking::screen
