// The screen's kinds, one for each instruction set it is built for. Each kind is one file
// (screen/<kind>.cpp) compiled with its set's flags, which supplies the primitives of that set
// (screen/primitives.h tells which) and holds the whole screen written over them
// (screen/walk.h). All its code but its entry point below has internal linkage, so that the
// linker never takes a function compiled for a wider set into code that runs on a narrower
// one; for the same reason the screen's code uses no function template of the standard
// library. prefilter.cpp picks the kind at run time (platform/cpu.h).
//
// A new instruction set is one new file of primitives: its entry point here, its line in
// masking/CMakeLists.txt with its flags, and its line where prefilter.cpp picks the kind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "masking/prefilter.h"

namespace lumcrest::masking::screen {

// Which lines are reported besides those with a rule bit or too long (see screenLines()).
struct Reporting {
  bool everyLine;
  bool carriageReturnLines;  // those that end with a carriage return
  uint8_t quiet = 0;         // rule bits whose hits make no line reported (screenLines())
};

// screenLines() of the n bytes at `data` for the rules in `wanted` (rule bits), the lines
// reported as `r` says, with the primitives of one kind: the plain loops (any processor), NEON
// (ARM64), SSE2 (any x86-64 processor), AVX2, AVX-512 BW, and AVX-512 with VBMI, VBMI2 and
// GFNI. Every kind gives the same results; each may only run where cpu::has() its kind, and a
// build holds those of its own family of processors (platform/cpu.h). Returns false when the
// sink stopped the screening.
bool screenPortable(const char* data, size_t n, LineSink& sink, Reporting r, uint32_t wanted);
bool screenNeon(const char* data, size_t n, LineSink& sink, Reporting r, uint32_t wanted);
bool screenSse2(const char* data, size_t n, LineSink& sink, Reporting r, uint32_t wanted);
bool screenAvx2(const char* data, size_t n, LineSink& sink, Reporting r, uint32_t wanted);
bool screenAvx512bw(const char* data, size_t n, LineSink& sink, Reporting r, uint32_t wanted);
bool screenAvx512(const char* data, size_t n, LineSink& sink, Reporting r, uint32_t wanted);

}  // namespace lumcrest::masking::screen
