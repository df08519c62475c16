// The screen in plain loops, for processors the build holds no vector code for, and wherever a
// caller limits the kinds to this one (tests do, on every processor): the classes of a chunk
// byte by byte, one chunk at a time.
#include "masking/screen/walk.h"

namespace lumcrest::masking::screen {
namespace {

Masks chunkMasks(const char* p) {
  Masks m;
  uint64_t hyphen = 0;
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
    if ((lower >= 'a' && lower <= 'z') || c >= 0x80) m.letter |= bit;
    if (c == '-') hyphen |= bit;
    if (lower == 'd' || lower == 'n' || lower == 'y' || lower == 'h' || lower == 't' || c == ' ' ||
        c == '\t' || c == '\r' || c == '\f') {
      m.keyEnd |= bit;
    }
  }
  m.domain = m.letter | m.digit | m.dot | hyphen;
  return m;
}

using Portable = OneChunkAtATime<chunkMasks, endsPhone16Bytewise>;

}  // namespace

bool screenPortable(const char* data, size_t n, LineSink& sink, Reporting r, uint32_t wanted) {
  return screenText<Portable, kAllRuleBits>(data, n, sink, r, wanted);
}

}  // namespace lumcrest::masking::screen
