#include "service.h"

#include <map>
#include <utility>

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

namespace {

// A file that masking refused for what only a change of the file can cure (a line over the
// bound): the snapshot it had when it was read, and the error.
struct Refused {
  platform::FileSnapshot snapshot;
  std::string error;
};

// The refused files of the pass before, by path, used by the main thread only. Each pass keeps
// only the files it listed, so this holds no more than one pass's files.
using RefusedFiles = std::map<std::string, Refused, std::less<>>;
RefusedFiles refusedFiles;

const Refused* findRefused(const RefusedFiles& files, std::string_view path) {
  const auto it = files.find(path);
  return it == files.end() ? nullptr : &it->second;
}

}  // namespace

void runPass() {
  const std::vector<tasks::MaskTask> taskList = tasks::parseTasks();
  RefusedFiles refusedNow;
  if (taskList.empty()) {
    console::setStatus(kNoTasksStatus);
    refusedFiles.clear();
    return;
  }
  for (const tasks::MaskTask& t : taskList) {
    const std::vector<std::string> files = filesToProcess(tasks::resolveMacros(t.Input));
    if (files.empty()) {
      console::setStatus(kWaitingStatus);
      continue;
    }
    for (const std::string& file : files) {
      // A file refused before is read again only once its size or modification time changed.
      const Result<platform::FileSnapshot> snapshot = platform::snapshotPath(file);
      const Refused* before = snapshot.error ? nullptr : findRefused(refusedNow, file);
      if (before == nullptr && !snapshot.error) before = findRefused(refusedFiles, file);
      if (before != nullptr && before->snapshot == snapshot.value) {
        console::setStatus("Error [" + t.Name + "]: " + before->error +
                           std::string(kUnchangedNote));
        refusedNow.try_emplace(file, *before);
        continue;
      }
      const std::string base = platform::baseName(file);
      console::setStatus("Processing [" + t.Name + "]: " + base);
      if (Error e = masking::doMask(t, file)) {
        console::setStatus("Error [" + t.Name + "]: " + e.text);
        if (!snapshot.error && masking::needsChangedInput(e)) {
          refusedNow.insert_or_assign(file, Refused{snapshot.value, e.text});
        }
      } else {
        console::setStatus("Success [" + t.Name + "]: " + base + " Done");
      }
    }
  }
  refusedFiles = std::move(refusedNow);
}

}  // namespace lumcrest::service
