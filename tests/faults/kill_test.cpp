// The service killed with SIGKILL in the middle of a large file, then started again: the file
// must end up masked completely, exactly as an uninterrupted run masks it, and nothing may be
// lost or left half-written under a final name.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "faults/service_process.h"
#include "masking/mask.h"
#include "support/test_support.h"
#include "tasks/tasks.h"

namespace lumcrest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::listNames;
using testing::ServiceProcess;

constexpr uintmax_t kBigBytes = 200u << 20;

// Writes about `bytes` of log lines with data for every rule, mixed line endings and an
// unterminated last line.
void writeBigLog(const fs::path& path, uintmax_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::string block;
  uint32_t seed = 12345;
  uintmax_t written = 0;
  for (uint64_t n = 0; written < bytes; ++n) {
    seed = seed * 1103515245u + 12345u;
    char line[256];
    int len = std::snprintf(
        line, sizeof line,
        "2026-01-%02u 10:%02u:%02u INFO user%u mail u%u.x@example.com phone 13%09u "
        "client 10.%u.%u.7 token=%08x id 1101051990%08u%s",
        1 + seed % 28, seed % 60, (seed >> 8) % 60, seed % 9973, seed % 777, seed % 1000000000u,
        seed % 256, (seed >> 16) % 256, seed, seed % 100000000u, (n % 3 == 0) ? "\r\n" : "\n");
    block.append(line, static_cast<size_t>(len));
    if (n % 1000 == 999) block += std::string(3000 + seed % 2000, 'z') + "\n";
    if (block.size() > (1u << 20)) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      written += block.size();
      block.clear();
    }
  }
  out << "last line without an end\r";
}

// "" when both files hold the same bytes, else where they first differ.
std::string compareFiles(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return "cannot open " + (fa ? b : a).string();
  std::vector<char> ba(1 << 20), bb(1 << 20);
  uintmax_t offset = 0;
  while (true) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    const auto na = fa.gcount(), nb = fb.gcount();
    for (std::streamsize i = 0; i < std::min(na, nb); ++i) {
      if (ba[i] != bb[i]) return "differ at byte " + std::to_string(offset + i);
    }
    if (na != nb) return "lengths differ after byte " + std::to_string(offset + std::min(na, nb));
    if (na == 0) return "";
    offset += na;
  }
}

uintmax_t sizeOf(const fs::path& p) {
  std::error_code ec;
  const uintmax_t n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

TEST(KillTest, KilledMidFileTheRestartMasksItAsAnUninterruptedRunWould) {
  testing::ScratchDir dir;
  const std::string rules = "phone,email,secret,ip,id";
  testing::writeFile("rules.txt", "big | logs/{yyyymmdd}/*.log | out | " + rules + "\n");
  const std::string day = tasks::resolveMacros("{yyyymmdd}");
  const fs::path input = "logs/" + day + "/big.log";
  const fs::path partial = "out/.big.log.mask~";
  const fs::path copy = "out/big.log.masked";

  // The uninterrupted run, in this process with the same rule table.
  writeBigLog("ref/big.log", kBigBytes);
  ASSERT_FALSE(masking::doMask(tasks::MaskTask{"ref", "", "ref-out", rules}, "ref/big.log"));
  const fs::path refCopy = "ref-out/big.log.masked";
  const fs::path refInput = "ref/" + listNames("ref");

  uintmax_t partialAtKill = 0;
  {
    ServiceProcess service;
    // The dated folder does not exist yet: the first pass waits.
    ASSERT_TRUE(service.waitFor(
        [&] { return service.showed("Scanning logs... Waiting for new files."); }, 20s))
        << service.output();
    // The input appears whole (written elsewhere, then moved in) in a folder made after start.
    writeBigLog("staging/big.log", kBigBytes);
    fs::create_directories(input.parent_path());
    fs::rename("staging/big.log", input);

    // The next pass starts within 10 s; kill it once the copy is well under way.
    ASSERT_TRUE(service.waitFor([&] { return sizeOf(partial) > (8u << 20); }, 30s))
        << listNames("out") << service.output();
    service.kill();
    partialAtKill = sizeOf(partial);
  }
  // Killed mid-file: the input keeps its name, only the temporary copy exists, and it is short.
  EXPECT_EQ(listNames(input.parent_path()), "big.log");
  EXPECT_EQ(listNames("out"), ".big.log.mask~");
  EXPECT_LT(partialAtKill, sizeOf(refCopy));

  {
    ServiceProcess service;
    ASSERT_TRUE(
        service.waitFor([&] { return service.showed("Success [big]: big.log Done"); }, 120s))
        << service.output();
  }
  const std::string marked = listNames(input.parent_path());
  EXPECT_TRUE(std::regex_match(marked, std::regex(R"(big\.log\.\d{6}\.maskok)"))) << marked;
  EXPECT_EQ(listNames("out"), "big.log.masked");  // the leftover temporary copy was reused
  EXPECT_EQ(compareFiles(copy, refCopy), "");
  EXPECT_EQ(compareFiles(input.parent_path() / marked, refInput), "");
}

}  // namespace
}  // namespace lumcrest
