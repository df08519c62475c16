// lumcrest: masks personal data in log files. Every 10 seconds it reads the tasks of
// "rules.txt", writes a masked copy of each new input file and marks the input done. It takes
// no arguments, reads no environment and runs until it is terminated.
#include <thread>

#include "console/status.h"
#include "platform/platform.h"
#include "service.h"
#include "tasks/tasks.h"

int main() {
  using namespace lumcrest;
  platform::setupConsole();
  platform::writeStdout(service::bannerText());
  tasks::ensureConfig();
  // From here on only the status printer writes to standard output.
  std::thread(console::statusTicker).detach();
  while (true) {
    service::runPass();
    platform::sleepMillis(service::kPollIntervalMillis);
  }
}
