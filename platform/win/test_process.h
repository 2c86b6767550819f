// Starting the window tests' peer program as a child process and reading its output lines.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#pragma GCC visibility push(default)
namespace quenbar::win::testing {

class PeerProcess {
public:
  // Starts win_test_peer (beside the test program) with the arguments.
  explicit PeerProcess(const std::vector<std::string>& args);
  // Started through a launcher (a program and its arguments, found on the PATH), as in
  // {"unshare", "-p", "-f", ...}: the launcher runs the peer with the arguments.
  PeerProcess(const std::vector<std::string>& launcher, const std::vector<std::string>& args);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of its standard output ("" at its end).
  std::string readLine();
  // Waits for the end; its exit status, or -1 when it was killed.
  int wait();
  void kill();
  // Waits until it has ended but leaves it unreaped (a zombie).
  void waitEndedUnreaped();

private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

} // namespace quenbar::win::testing
#pragma GCC visibility pop
