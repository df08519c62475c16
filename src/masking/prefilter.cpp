// The screen's one choice of kind: each kind holds the whole screen, compiled for its own
// instruction set (masking/screen/kinds.h), and the widest that both the caller's `use` and
// the processor allow runs.
#include "masking/prefilter.h"

#include "masking/screen/kinds.h"
#include "platform/cpu.h"

namespace lumcrest::masking {

void LineSink::carriageReturnsBehind() {}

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
  const screen::Reporting r{everyLine, carriageReturnLines};
  const char* data = text.data();
  const size_t n = text.size();
#if defined(LUMCREST_X86_VECTORS)
  if (use == Vectors::avx512 && cpu::has(cpu::Kind::avx512)) {
    return screen::screenAvx512(data, n, sink, r, wanted);
  }
  if ((use == Vectors::avx512 || use == Vectors::avx512bw) && cpu::has(cpu::Kind::avx512bw)) {
    return screen::screenAvx512bw(data, n, sink, r, wanted);
  }
  if (use != Vectors::baseline && cpu::has(cpu::Kind::avx2)) {
    return screen::screenAvx2(data, n, sink, r, wanted);
  }
  return screen::screenSse2(data, n, sink, r, wanted);
#elif defined(LUMCREST_NEON_VECTORS)
  (void)use;
  if (cpu::has(cpu::Kind::neon)) return screen::screenNeon(data, n, sink, r, wanted);
  return screen::screenPortable(data, n, sink, r, wanted);
#else
  (void)use;
  return screen::screenPortable(data, n, sink, r, wanted);
#endif
}

}  // namespace lumcrest::masking
