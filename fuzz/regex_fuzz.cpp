// The masking rules against the reference matcher of the tests. The first byte picks which
// rules run and in what order; the rest is the line. Lines up to 64 bytes are compared with
// the reference (which backtracks, so longer ones would be slow); longer lines only run through
// the engine, for the sanitizers to watch.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "masking/rules.h"
#include "regex/reference_matcher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumcrest;
  if (size == 0) return 0;
  static const char* const kNames[] = {"phone", "email", "id", "ip", "secret"};
  const int first = data[0] % 5, count = 1 + data[0] / 5 % 5;
  const std::string line(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string got = line, out;
  std::vector<std::string_view> names;
  for (int i = 0; i < count; ++i) {
    names.push_back(kNames[(first + i) % 5]);
    if (masking::applyRule(*masking::findRule(names.back()), got, out)) got.swap(out);
  }
  if (line.size() > 64) return 0;

  std::string want = line;
  for (std::string_view name : names) {
    want = reference::replaceAll(masking::regexLib.find(name)->second.pattern,
                                 masking::replaceLib.find(name)->second, want);
  }
  if (got != want) {
    std::fprintf(stderr, "mismatch on rules starting with %s (%d rules)\n", kNames[first], count);
    __builtin_trap();
  }
  return 0;
}
