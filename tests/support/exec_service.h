// Starts the built program in place of the calling (forked) process, through the emulator when
// the tests run on another kind of processor than the program's.
#pragma once

#include <unistd.h>

namespace lumcrest::testing {

// execl() of the program with `arg` (or none); returns only when that failed.
inline void execService(const char* arg = nullptr) {
#ifdef LUMCREST_EMULATOR
  ::execl(LUMCREST_EMULATOR, LUMCREST_EMULATOR, LUMCREST_BINARY, arg, nullptr);
#else
  ::execl(LUMCREST_BINARY, LUMCREST_BINARY, arg, nullptr);
#endif
}

}  // namespace lumcrest::testing
