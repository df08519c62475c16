// Fault injection shared by both platform implementations.
#include <array>
#include <atomic>

#include "platform/platform.h"

namespace lumcrest::platform {
namespace {

struct Fault {
  std::atomic<int> countdown{0};  // calls left until the failing one; 0 = none armed
  std::atomic<int> code{0};
};

std::array<Fault, static_cast<size_t>(Op::allocate) + 1> faults;  // one per Op

Fault& faultFor(Op op) { return faults[static_cast<size_t>(op)]; }

}  // namespace

void injectFault(Op op, int nth, int code) {
  Fault& f = faultFor(op);
  f.code = code;
  f.countdown = nth;
}

void clearFaults() {
  for (Fault& f : faults) f.countdown = 0;
}

int takeFault(Op op) {
  Fault& f = faultFor(op);
  if (f.countdown.load(std::memory_order_relaxed) == 0) return 0;
  if (--f.countdown == 0) return f.code;
  return 0;
}

}  // namespace lumcrest::platform
