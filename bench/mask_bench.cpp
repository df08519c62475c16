// Times one way of copying a file, several times over, and prints the medians and the peak
// resident memory of this process.
//   mask_bench copy IN OUTDIR REPEAT: the floor, a plain copy read and written as the service
//     reads and writes a file: the same calls of the platform layer, reads of the line
//     reader's block size into a buffer of the same kind, 1 MiB writes into a copy whose space
//     is set aside first, written under a temporary name and renamed; but no line is looked at.
//   mask_bench mask IN OUTDIR RULES REPEAT: doMask with a task whose rule list is RULES, as
//     the service runs it; the input's done-marker name is turned back after each run.
// Each run writes a new file, as the service does: the output of the run before is removed
// first, outside the timing (replacing it would add the cost of freeing its cached pages).
// Output: one line "cpu=<seconds> wall=<seconds> bytes=<input size> peak_rss_kb=<KiB>", the
// medians of the runs' processor time (user and system) and elapsed time.
// Built with LUMCREST_BENCH_MASK_ONLY, only the mask mode is there: the program then builds
// against an older source tree, to measure that tree's masking against this one's.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "masking/mask.h"
#ifndef LUMCREST_BENCH_MASK_ONLY
#include "masking/line_reader.h"
#include "platform/platform.h"
#endif

namespace fs = std::filesystem;

namespace {

#ifndef LUMCREST_BENCH_MASK_ONLY
namespace platform = lumcrest::platform;

constexpr std::size_t kWriteBlock = 1024 * 1024;  // the service's write block

bool copyFile(const std::string& in, const std::string& out) {
  auto src = platform::InputFile::open(in);
  auto block = platform::MemoryBlock::allocate(kWriteBlock);
  const std::string part = out + ".partial";
  auto dst = platform::OutputFile::create(part, platform::OutputFile::Mode::truncate, 0666);
  if (src.error || block.error || dst.error) return false;
  dst.value.reserve(src.value.size());
  char* const buf = block.value.data();
  std::size_t used = 0;
  for (;;) {
    const std::size_t want = std::min(lumcrest::masking::kReadBlockBytes, kWriteBlock - used);
    auto n = src.value.read(buf + used, want);
    if (n.error) return false;
    used += n.value;
    if (used == kWriteBlock || (n.value == 0 && used > 0)) {
      if (dst.value.write(buf, used)) return false;
      used = 0;
    }
    if (n.value == 0) break;
  }
  if (dst.value.close()) return false;
  return !platform::replaceFile(part, out);
}
#endif

// Gives the input its name back after doMask marked it done.
bool unmark(const fs::path& input) {
  const std::string stem = input.filename().string() + ".";
  for (const auto& e : fs::directory_iterator(input.parent_path())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(stem) && name.ends_with(".maskok")) {
      fs::rename(e.path(), input);
      return true;
    }
  }
  return false;
}

// The process's processor time so far (on Linux to the microsecond).
double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
#ifdef LUMCREST_BENCH_MASK_ONLY
  const bool copy = false;
#else
  const bool copy = mode == "copy" && argc == 5;
#endif
  if (!copy && !(mode == "mask" && argc == 6)) {
    std::fprintf(stderr, "usage: mask_bench copy IN OUTDIR REPEAT | mask IN OUTDIR RULES REPEAT\n");
    return 2;
  }
#ifndef LUMCREST_BENCH_MASK_ONLY
  // QUIET=always or never: how the ip rule is applied (masking::setQuietRule()); adaptive
  // without it.
  if (const char* quiet = std::getenv("QUIET"); quiet != nullptr) {
    using lumcrest::masking::QuietRule;
    const std::string_view q = quiet;
    lumcrest::masking::setQuietRule(q == "always"  ? QuietRule::always
                                    : q == "never" ? QuietRule::never
                                                   : QuietRule::adaptive);
  }
#endif
  const fs::path input = fs::absolute(argv[2]);
  const std::string outDir = argv[3];
  const int repeat = std::max(1, std::atoi(argv[argc - 1]));
  fs::create_directories(outDir);
  const std::string output = copy ? outDir + "/" + input.filename().string() + ".copy"
                                  : lumcrest::masking::maskedCopyPath(outDir, input.string());
  std::vector<double> cpu, wall;
  for (int i = 0; i < repeat; ++i) {
    std::error_code ignored;
    fs::remove(output, ignored);
    const double c0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
#ifndef LUMCREST_BENCH_MASK_ONLY
    if (copy) {
      if (!copyFile(input.string(), output)) {
        std::fprintf(stderr, "copy of %s failed\n", input.c_str());
        return 1;
      }
    }
#endif
    if (!copy) {
      const lumcrest::tasks::MaskTask task{"bench", input.string(), outDir, argv[4]};
      if (lumcrest::Error e = lumcrest::masking::doMask(task, input.string())) {
        std::fprintf(stderr, "%s\n", e.text.c_str());
        return 1;
      }
    }
    const auto t1 = std::chrono::steady_clock::now();
    cpu.push_back(cpuSeconds() - c0);
    wall.push_back(std::chrono::duration<double>(t1 - t0).count());
    if (!copy && !unmark(input)) {
      std::fprintf(stderr, "done marker of %s not found\n", input.c_str());
      return 1;
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("cpu=%.5f wall=%.5f bytes=%.0f peak_rss_kb=%ld\n", median(cpu), median(wall),
              static_cast<double>(fs::file_size(input)), usage.ru_maxrss);
  return 0;
}
