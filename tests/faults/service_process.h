// The real service binary as a child process of a test: started in the current working
// directory with its standard output captured to a file, stopped with SIGKILL (the only way it
// ever stops).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace lumcrest::testing {

class ServiceProcess {
 public:
  // Starts the binary; its standard output goes to a file beside the working directory.
  ServiceProcess();
  ~ServiceProcess();  // kills it if still running
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Everything written to standard output so far.
  std::string output() const;

  // Polls `done` (every few milliseconds) until it holds or `timeout` passes; its last result.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;

  // True once the output holds the status line with `text`.
  bool showed(const std::string& text) const;

  // SIGKILL, and waits for the process to end.
  void kill();

 private:
  pid_t pid_ = -1;
  std::filesystem::path outPath_;
};

}  // namespace lumcrest::testing
