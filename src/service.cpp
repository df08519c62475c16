#include "service.h"

#include "console/status.h"
#include "masking/mask.h"
#include "platform/glob.h"
#include "tasks/tasks.h"

namespace lumcrest::service {

std::string bannerText() {
  std::string text;
  text += kToolName;
  text += " v";
  text += kVersion;
  text += " | 高性能日志脱敏 | ";
  text += kWebsite;
  text += "\n";
  text += std::string(50, '-');
  text += "\n";
  return text;
}

std::vector<std::string> filesToProcess(std::string_view resolvedPattern) {
  std::vector<std::string> files;
  for (std::string& path : platform::globFiles(resolvedPattern)) {
    if (path.find(masking::kDoneMarker) == std::string::npos) files.push_back(std::move(path));
  }
  return files;
}

void runPass() {
  const std::vector<tasks::MaskTask> taskList = tasks::parseTasks();
  if (taskList.empty()) {
    console::setStatus(kNoTasksStatus);
    return;
  }
  for (const tasks::MaskTask& t : taskList) {
    const std::vector<std::string> files = filesToProcess(tasks::resolveMacros(t.Input));
    if (files.empty()) {
      console::setStatus(kWaitingStatus);
      continue;
    }
    for (const std::string& file : files) {
      const std::string base = platform::baseName(file);
      console::setStatus("Processing [" + t.Name + "]: " + base);
      if (Error e = masking::doMask(t, file)) {
        console::setStatus("Error [" + t.Name + "]: " + e.text);
      } else {
        console::setStatus("Success [" + t.Name + "]: " + base + " Done");
      }
    }
  }
}

}  // namespace lumcrest::service
