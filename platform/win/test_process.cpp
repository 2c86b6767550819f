// Child processes for the window tests.
#include "platform/win/test_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>

#include "platform/base/state_root.h"

namespace quenbar::win::testing {

// Delegates with an empty launcher, so argv starts with the peer program's own path.
PeerProcess::PeerProcess(const std::vector<std::string>& args) : PeerProcess({}, args) {}

PeerProcess::PeerProcess(const std::vector<std::string>& launcher, const std::vector<std::string>& args) {
  // Beside the test program, or in the tests folder for the benchmarks.
  auto dir = base::executableDir();
  std::string program = (dir / "win_test_peer").string();
  // The first choice is used only when it exists and is executable; otherwise the tests folder
  // path is taken without a check, and a failed exec shows up as exit status 127.
  if (::access(program.c_str(), X_OK) != 0) program = (dir / ".." / "tests" / "win_test_peer").string();
  // The launcher's words come first, then the peer path, then the arguments, so execvp finds the
  // launcher on the PATH and the launcher receives the peer path as its command.
  std::vector<std::string> copy = launcher;
  copy.push_back(program);
  copy.insert(copy.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The char pointers point into copy's strings, which stay alive through execvp because copy is
  // local to this constructor.
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  // With no pipe, pid_ and out_ stay -1, so readLine returns "" and wait returns -1.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(fds[1], 1);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  out_ = fds[0];
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0 && !reaped_) {
    kill();
    wait();
  }
  if (out_ >= 0) ::close(out_);
}

std::string PeerProcess::readLine() {
  std::string line;
  char c;
  // Reading byte by byte leaves everything after the newline in the pipe for the next call; end of
  // file or an error returns whatever was read so far.
  while (out_ >= 0 && ::read(out_, &c, 1) == 1) {
    if (c == '\n') break;
    line += c;
  }
  return line;
}

int PeerProcess::wait() {
  if (pid_ <= 0) return -1;
  if (!reaped_) {
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {}
    reaped_ = true;
    // A child ended by kill() has no exit status, so it reports -1.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return status_;
}

void PeerProcess::waitEndedUnreaped() {
  if (pid_ <= 0 || reaped_) return;
  siginfo_t info{};
  // WNOWAIT leaves the child waitable, so a later wait() still reaps it and gets its status.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
}

void PeerProcess::kill() {
  // Skipped once reaped, because the pid may then belong to another process.
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

} // namespace quenbar::win::testing
