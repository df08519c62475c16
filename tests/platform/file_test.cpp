// Files written in order: space set aside for them never shows in their size or content, and
// what the writes left unused is given back when the file is closed.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace lumcrest::platform {
namespace {

// Writes `content` to `name` with `reserve` bytes set aside first, and closes it.
void writeReserved(const std::string& name, const std::string& content, std::uint64_t reserve) {
  Result<OutputFile> out = OutputFile::create(name, OutputFile::Mode::truncate, 0644);
  ASSERT_FALSE(out.error) << out.error.text;
  out.value.reserve(reserve);
  // In two writes, as a copy is written block by block.
  ASSERT_FALSE(out.value.write(content.data(), content.size() / 2));
  ASSERT_FALSE(
      out.value.write(content.data() + content.size() / 2, content.size() - content.size() / 2));
  ASSERT_FALSE(out.value.close());
}

TEST(OutputFileTest, SpaceSetAsideShowsNeitherInTheSizeNorAfterTheClose) {
  testing::ScratchDir dir;
  std::string content;
  for (int i = 0; content.size() < 100000; ++i) content += "line " + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    std::uint64_t reserve;
  };
  // Set aside far more than is written, exactly as much, less, and none.
  for (const Case c : {Case{"more", 8u << 20}, Case{"same", content.size()},
                       Case{"less", content.size() / 3}, Case{"none", 0}}) {
    writeReserved(c.name, content, c.reserve);
    EXPECT_EQ(testing::readFile(c.name), content) << c.name;
    Result<InputFile> in = InputFile::open(c.name);
    ASSERT_FALSE(in.error) << in.error.text;
    EXPECT_EQ(in.value.size(), content.size()) << c.name;
#ifndef _WIN32
    // The file holds no more space than its content needs (a few blocks of slack at most).
    struct stat st {};
    ASSERT_EQ(::stat(c.name, &st), 0);
    EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, content.size() + 64 * 1024) << c.name;
#endif
  }
}

}  // namespace
}  // namespace lumcrest::platform
