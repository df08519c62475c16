// The service: start-up texts and one polling pass.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumcrest::service {

inline constexpr std::string_view kToolName = "lumcrest";
inline constexpr std::string_view kVersion = "1.1.0";
inline constexpr std::string_view kWebsite = "https://lumcrest.example.com";
inline constexpr int kPollIntervalMillis = 10000;

inline constexpr std::string_view kNoTasksStatus = "rules.txt 中没有任务";
inline constexpr std::string_view kWaitingStatus = "Scanning logs... Waiting for new files.";
// Behind the error of a file that is skipped because only a change of it can cure the error.
inline constexpr std::string_view kUnchangedNote = " (skipped until the file changes)";

// The two banner lines: "lumcrest v1.1.0 | 高性能日志脱敏 | <address>\n" and 50 hyphens.
std::string bannerText();

// The input paths one task's resolved pattern names, in the matcher's order, without those
// whose text holds the done marker ".maskok" anywhere (compared byte for byte).
std::vector<std::string> filesToProcess(std::string_view resolvedPattern);

// One pass: reads the task file, and for each task masks every new file its pattern names,
// setting the status text before and after each file. A failure never stops the pass.
// A file refused for what only a change of it can cure (masking::needsChangedInput(), a line
// over the bound) is not read again while its size and modification time stay as they were:
// the status shows its error again, followed by kUnchangedNote. Only the files listed by the
// pass before are remembered.
void runPass();

}  // namespace lumcrest::service
