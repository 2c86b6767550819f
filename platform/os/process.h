// Starting programs from an argument vector, never through a shell, and waiting for their end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#pragma GCC visibility push(default)
namespace quenbar::os {

// A started child process. Destroying a handle whose child still runs leaves the child running and
// hands it to a reaper so it never stays a zombie.
class Process {
public:
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool valid() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Waits for the end; nullopt when the time-out passes first (the child keeps running).
  // The result is the exit code, or 128 + signal number when a signal ended the child.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  int wait(); // without time-out
  // Whether the child has ended (does not block).
  bool finished();
  // Sends SIGKILL (when still running).
  void kill();

private:
  friend std::optional<Process> startProcess(const std::filesystem::path&, const std::vector<std::string>&, int*);
  explicit Process(pid_t pid) : pid_(pid) {}
  void reset();

  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Starts `program` (an absolute path or one relative to the working folder; never looked up on
// PATH) with `args` as argv[1..]; argv[0] is the program path. The child inherits the environment.
// nullopt when it could not be started; *error then carries an errno value.
std::optional<Process> startProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                                    int* error = nullptr);

// Runs a tool of the machine (looked up on PATH: the tests' peer programs, the simulators' speech)
// and waits for its end. Its standard output goes to /dev/null, and so does its standard error
// unless `keepErrors`. True when it ran and exited with status 0.
bool runTool(std::vector<std::string> args, bool keepErrors = false);

// Whether `program` is an absolute path to an existing regular file this user may execute, with no
// control characters or quotes in it: the check for programs whose path comes from settings.
bool isLaunchableProgram(const std::filesystem::path& program);

// Raises this process's soft limit of open descriptors to its hard limit, so that a program that
// keeps many sockets and files open does not run out at the usual soft limit. Only for programs
// that wait on descriptors with poll, never with select. False when the limit could not be set.
bool raiseOpenFileLimit();

} // namespace quenbar::os
#pragma GCC visibility pop
