// A helper process for the named-mutex tests: holds, owns, races for or probes a mutex on command.
//   hold NAME    create, print "created" or "existed", then hold the handle until stdin closes
//   own NAME     create and wait for ownership, print the wait result, hold until stdin closes,
//                then release (or, with a third argument "keep", exit without releasing)
//   race NAME    wait for stdin to close (the start signal), create, print "created" or
//                "existed", then hold until killed
//   probe NAME   exit 0 when the name exists, 1 when not
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/sync/named_mutex.h"

using quenbar::sync::NamedMutex;

namespace {

void say(const std::string& line) {
  std::string out = line + "\n";
  [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, out.data(), out.size());
}

void waitForStdinClose() {
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {}
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string cmd = argv[1];
  std::string name = argv[2];
  std::uint32_t error = 0;
  if (cmd == "probe") return NamedMutex::exists(name) ? 0 : 1;
  if (cmd == "hold") {
    NamedMutex m = NamedMutex::create(name, false, &error);
    if (!m.valid()) return 3;
    say(error == quenbar::sync::kErrorAlreadyExists ? "existed" : "created");
    waitForStdinClose();
    return 0;
  }
  if (cmd == "own") {
    NamedMutex m = NamedMutex::create(name, false, &error);
    if (!m.valid()) return 3;
    auto r = m.wait();
    say(std::to_string(static_cast<unsigned>(r)));
    waitForStdinClose();
    if (argc > 3 && std::strcmp(argv[3], "keep") == 0) ::_exit(0);
    m.release();
    return 0;
  }
  if (cmd == "race") {
    waitForStdinClose();
    NamedMutex m = NamedMutex::create(name, false, &error);
    if (!m.valid()) return 3;
    say(error == quenbar::sync::kErrorAlreadyExists ? "existed" : "created");
    for (;;) ::pause();
  }
  return 2;
}
