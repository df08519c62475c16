// The vector instructions the program holds code for and the processor has: detected once, in
// this one place, for every caller (the screen, the byte scans, the carriage-return copy).
//
// An x86-64 build holds SSE2 code, used on every such processor, and AVX2 and AVX-512 code
// chosen at run time. A build with LUMCREST_PORTABLE defined (the CMake option of that name)
// holds none: the plain loops that processors of other kinds run are then built and tested on
// x86-64 too.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(LUMCREST_PORTABLE)
#define LUMCREST_X86_VECTORS 1
#endif
#if defined(__aarch64__) && defined(__ARM_NEON) && !defined(LUMCREST_PORTABLE)
#define LUMCREST_NEON_VECTORS 1
#endif

namespace lumcrest::cpu {

// The kinds of vector code, narrowest first; each needs the ones before it of its own family
// of processors (a build holds the code of one family only).
//   portable  plain loops, byte by byte or a word at a time
//   neon      ARM64's 16-byte compares (every ARM64 processor)
//   sse2      16-byte compares (every x86-64 processor)
//   avx2      32-byte compares
//   avx512bw  AVX-512 F and BW: 64-byte compares into byte masks
//   avx512    avx512bw with VBMI, VBMI2 and GFNI: byte permutes, compress, bit-matrix steps
enum class Kind { portable, neon, sse2, avx2, avx512bw, avx512 };
inline constexpr Kind kAllKinds[] = {Kind::portable, Kind::neon,     Kind::sse2,
                                     Kind::avx2,     Kind::avx512bw, Kind::avx512};
// The widest kind: as a limit a caller passes (a kind and every narrower one may run), none.
inline constexpr Kind kWidestKind = Kind::avx512;

namespace detail {
extern Kind widest;  // the kind in use: read on every vector step, so a plain variable
}

// The widest kind the build holds and the processor has, unless limited to a narrower one.
inline Kind widest() { return detail::widest; }

// Whether code of kind `k` may run.
inline bool has(Kind k) { return k <= detail::widest; }

// The widest kind the build holds and the processor has, whatever the limit.
Kind detected();

// The narrowest kind the build runs: sse2 in an x86-64 build (its SSE2 code has no plain-loop
// twin there), else portable.
Kind narrowest();

// Limits the kinds used to `k` and narrower (never wider than detected(), never narrower than
// narrowest()), from now on, for the whole process; Kind::avx512 lifts the limit. Tests run each
// kind this way, before any thread that masks starts. At start-up the program limits itself so when
// its environment names a kind in LUMCREST_VECTORS (see name()); any other value is ignored.
void limitTo(Kind k);

// "portable", "neon", "sse2", "avx2", "avx512bw" or "avx512".
const char* name(Kind k);

}  // namespace lumcrest::cpu
