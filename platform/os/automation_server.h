// Automation classes served by a program: a program started for automation registers its class
// under the user's runtime folder, and each client that connects holds one of its objects until it
// lets go (closes, or ends). The program learns when the last client has let go.
//
// Threading: a server watches its clients on a thread of its own and calls lastClientGone there.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#pragma GCC visibility push(default)
namespace quenbar::os {

// The 0700 folder that holds the registrations; empty when it cannot be made. The automation
// support of a program is there when this folder is.
std::filesystem::path automationDir();

class AutomationServer {
public:
  // Registers classId (e.g. "{A4D30AA3-...}"): nullptr when the folder cannot be had, another live
  // program of this user serves the class already, or its socket cannot be made. lastClientGone runs
  // each time the count of clients falls to 0.
  static std::unique_ptr<AutomationServer> registerClass(std::string_view classId,
                                                         std::function<void()> lastClientGone);
  ~AutomationServer(); // unregisters; clients still connected are let go
  AutomationServer(const AutomationServer&) = delete;
  AutomationServer& operator=(const AutomationServer&) = delete;

  int clientCount() const { return clients_.load(); }

private:
  AutomationServer(int listenFd, int wakeFd, int lockFd, std::filesystem::path path,
                   std::function<void()> lastClientGone);
  void run();

  int listenFd_;
  int wakeFd_; // an eventfd that ends the watch
  int lockFd_; // held while the class is served
  std::filesystem::path path_;
  std::function<void()> lastClientGone_;
  std::atomic<int> clients_{0};
  std::jthread thread_;
};

// A client's hold on one object of a class: held while the object lives.
class AutomationClient {
public:
  // nullptr when no live program of this user serves the class.
  static std::unique_ptr<AutomationClient> connect(std::string_view classId);
  ~AutomationClient();
  AutomationClient(const AutomationClient&) = delete;
  AutomationClient& operator=(const AutomationClient&) = delete;

private:
  explicit AutomationClient(int fd) : fd_(fd) {}
  int fd_;
};

} // namespace quenbar::os
#pragma GCC visibility pop
