/*
 * Finds the widest vector kind the processor supports and keeps the kind in use in detail::widest.
 * Start-up sets that variable from the detected kind, narrowed by the environment if asked;
 * limitTo later overwrites it. Both ways pass a requested kind through clamp, so it stays between
 * kFloor and kDetected.
 */
#include "platform/cpu.h"

#include <cstdlib>
#include <string_view>

namespace lumcrest::cpu {
namespace {

Kind detect() {
#ifdef LUMCREST_X86_VECTORS
  if (!__builtin_cpu_supports("avx2")) return Kind::sse2;
  if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw")) {
    return Kind::avx2;
  }
  if (!__builtin_cpu_supports("avx512vbmi") || !__builtin_cpu_supports("avx512vbmi2") ||
      !__builtin_cpu_supports("gfni")) {
    return Kind::avx512bw;
  }
  return Kind::avx512;
#elif defined(LUMCREST_NEON_VECTORS)
  return Kind::neon;
#else
  return Kind::portable;
#endif
}

// Defined ahead of detail::widest, whose initialiser reads it through atStart.
const Kind kDetected = detect();

// The narrowest kind the build runs: an x86-64 build's SSE2 code has no plain-loop twin.
#ifdef LUMCREST_X86_VECTORS
constexpr Kind kFloor = Kind::sse2;
#else
constexpr Kind kFloor = Kind::portable;
#endif

// On an x86-64 processor with AVX2 only, avx512 comes back as avx2, and neon, which ranks below
// sse2, as sse2.
Kind clamp(Kind k) { return k < kFloor ? kFloor : k > kDetected ? kDetected : k; }

// The detected kind, limited by LUMCREST_VECTORS.
Kind atStart() {
  if (const char* asked = std::getenv("LUMCREST_VECTORS")) {
    for (const Kind k : kAllKinds) {
      if (std::string_view(asked) == name(k)) return clamp(k);
    }
  }
  return kDetected;
}

}  // namespace

namespace detail {
Kind widest = atStart();
}

Kind detected() { return kDetected; }

Kind narrowest() { return kFloor; }

void limitTo(Kind k) { detail::widest = clamp(k); }

const char* name(Kind k) {
  switch (k) {
    case Kind::portable:
      return "portable";
    case Kind::neon:
      return "neon";
    case Kind::sse2:
      return "sse2";
    case Kind::avx2:
      return "avx2";
    case Kind::avx512bw:
      return "avx512bw";
    case Kind::avx512:
      return "avx512";
  }
  return "portable";
}

}  // namespace lumcrest::cpu
