// The screen's one choice of kind: each kind holds the whole screen, compiled for its own
// instruction set (masking/screen/kinds.h), and the widest that both the caller's `use` and
// the processor allow runs.
#include "masking/prefilter.h"

#include "masking/screen/kinds.h"
#include "platform/cpu.h"

namespace lumcrest::masking {

void LineSink::carriageReturnsBehind() {}
void LineSink::stretchWalked(size_t, size_t, bool) {}
void LineSink::hitMasks(const uint64_t (*)[kStretchChunks]) {}

uint32_t candidateRules(std::string_view line, cpu::Kind use, uint32_t wanted) {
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

bool screenLines(std::string_view text, LineSink& sink, bool everyLine, cpu::Kind use,
                 uint32_t wanted, bool carriageReturnLines, uint32_t quiet) {
  const screen::Reporting r{everyLine, carriageReturnLines, static_cast<uint8_t>(quiet)};
  const char* data = text.data();
  const size_t n = text.size();
  // The widest kind allowed: `use` and narrower, where the processor has it.
  const auto allows = [&](cpu::Kind k) { return k <= use && cpu::has(k); };
#if defined(LUMCREST_X86_VECTORS)
  if (allows(cpu::Kind::avx512)) return screen::screenAvx512(data, n, sink, r, wanted);
  if (allows(cpu::Kind::avx512bw)) return screen::screenAvx512bw(data, n, sink, r, wanted);
  if (allows(cpu::Kind::avx2)) return screen::screenAvx2(data, n, sink, r, wanted);
  if (allows(cpu::Kind::sse2)) return screen::screenSse2(data, n, sink, r, wanted);
#elif defined(LUMCREST_NEON_VECTORS)
  if (allows(cpu::Kind::neon)) return screen::screenNeon(data, n, sink, r, wanted);
#endif
  (void)allows;
  return screen::screenPortable(data, n, sink, r, wanted);
}

}  // namespace lumcrest::masking
