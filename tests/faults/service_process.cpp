/*
 * Forks a child that runs the service with its standard output sent to a file, which the test then
 * reads and polls. The constructor does not wait for the service to come up, so a test calls
 * waitFor before relying on output.
 */
#include "faults/service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/exec_service.h"
#include "support/test_support.h"

namespace lumcrest::testing {

namespace fs = std::filesystem;

ServiceProcess::ServiceProcess() {
  outPath_ = fs::current_path().string() + ".stdout";
  pid_ = ::fork();
  if (pid_ == 0) {
    int fd = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    execService();
    _exit(127);
  }
}

ServiceProcess::~ServiceProcess() {
  kill();
  std::error_code ec;
  fs::remove(outPath_, ec);
}

std::string ServiceProcess::output() const { return readFile(outPath_); }

bool ServiceProcess::waitFor(const std::function<bool()>& done,
                             std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last check, so a condition met during the final sleep still counts.
  return done();
}

bool ServiceProcess::showed(const std::string& text) const {
  return output().find("\r[Status] " + text) != std::string::npos;
}

void ServiceProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Makes a second call, such as the destructor's, return early instead of signalling a reaped
  // pid.
  pid_ = -1;
}

}  // namespace lumcrest::testing
