// Times one way of copying a file, several times over, and prints the median and the peak
// resident memory of this process.
//   mask_bench copy IN OUTDIR REPEAT: a plain read/write loop in 64 KiB blocks (the floor).
//   mask_bench mask IN OUTDIR RULES REPEAT: doMask with a task whose rule list is RULES, as
//     the service runs it; the input's done-marker name is turned back after each run.
// Each run writes a new file, as the service does: the output of the run before is removed
// first, outside the timing (replacing it would add the cost of freeing its cached pages).
// Output: one line "seconds=<median> bytes=<input size> mbps=<MB/s> peak_rss_kb=<KiB>".
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "masking/mask.h"

namespace fs = std::filesystem;

namespace {

bool copyFile(const std::string& in, const std::string& out) {
  const int src = ::open(in.c_str(), O_RDONLY);
  const int dst = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (src < 0 || dst < 0) return false;
  std::vector<char> block(64 * 1024);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(src, block.data(), block.size());
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (::write(dst, block.data(), static_cast<size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  ::close(src);
  return ::close(dst) == 0 && ok;
}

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

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "copy" && argc == 5) || (mode == "mask" && argc == 6))) {
    std::fprintf(stderr, "usage: mask_bench copy IN OUTDIR REPEAT | mask IN OUTDIR RULES REPEAT\n");
    return 2;
  }
  const fs::path input = fs::absolute(argv[2]);
  const std::string outDir = argv[3];
  const int repeat = std::max(1, std::atoi(argv[argc - 1]));
  fs::create_directories(outDir);
  const std::string output = mode == "copy"
                                 ? outDir + "/" + input.filename().string() + ".copy"
                                 : lumcrest::masking::maskedCopyPath(outDir, input.string());
  std::vector<double> times;
  for (int i = 0; i < repeat; ++i) {
    std::error_code ignored;
    fs::remove(output, ignored);
    const auto t0 = std::chrono::steady_clock::now();
    if (mode == "copy") {
      if (!copyFile(input.string(), output)) {
        std::fprintf(stderr, "copy failed\n");
        return 1;
      }
    } else {
      const lumcrest::tasks::MaskTask task{"bench", input.string(), outDir, argv[4]};
      if (lumcrest::Error e = lumcrest::masking::doMask(task, input.string())) {
        std::fprintf(stderr, "%s\n", e.text.c_str());
        return 1;
      }
    }
    const auto t1 = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double>(t1 - t0).count());
    if (mode == "mask" && !unmark(input)) {
      std::fprintf(stderr, "done marker of %s not found\n", input.c_str());
      return 1;
    }
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  const auto bytes = static_cast<double>(fs::file_size(input));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds=%.4f bytes=%.0f mbps=%.1f peak_rss_kb=%ld\n", median, bytes,
              bytes / 1e6 / median, usage.ru_maxrss);
  return 0;
}
