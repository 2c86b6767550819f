// devhost: the stand-in for the kernel. Loads USB driver modules (TMXUSB) and simulated driver
// modules (the WAV-family recorder, the DSS family's driver) from the suite's lib folder, attaches
// USB drivers to the recorders on its simulated bus and to real ones, serves their device objects
// in the device namespace, logs, and ends cleanly on SIGTERM or SIGINT.
//
// Control for tests: SIGUSR1 plugs in one more simulated recorder (generated content), SIGUSR2
// unplugs the most recently plugged one, SIGHUP (re)reads the --faults file into every simulated
// recorder; the simulated modules carry them out. Standard output carries one line per event
// ("ready", "serving TMX0", "cannot serve TMX0", "not driven usb:1-1", "withdrawn TMX0", "faults
// applied", "fault silence 0", "device change N") for the programs that drive it. A host that can
// serve nothing of what its command line asked for says so and exits with 1, never "ready".
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/state_root.h"
#include "platform/device/device_server.h"
#include "platform/dll/library.h"
#include "platform/kernel/dispatch_thread.h"
#include "platform/kernel/driver_module.h"
#include "platform/kernel/sim_driver_module.h"
#include "platform/keys/key.h"
#include "platform/usb/libusb_bus.h"
#include "platform/usb/sim_bus.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "programs/devhost/usb_ids_setting.h"
#include "programs/quenbar-install/install_keys.h"
#include "quenbar/version.h"

namespace quenbar::devhost {
namespace {

std::mutex logMutex;
std::ofstream logFile;

void log(const std::string& line) {
  std::lock_guard lock(logMutex);
  std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", std::localtime(&now));
  (logFile.is_open() ? static_cast<std::ostream&>(logFile) : std::cerr) << stamp << " devhost: " << line << std::endl;
}

// One event line on standard output, whole, from any thread.
void announce(const std::string& line) {
  std::lock_guard lock(logMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Forwards the device namespace's calls to a driver's device object.
class ObjectHandler final : public device::DeviceHandler {
public:
  explicit ObjectHandler(std::shared_ptr<kernel::DeviceObject> object) : object_(std::move(object)) {}
  device::NtStatus create(device::FileId file) override { return object_->create(file); }
  void ioControl(device::IoControlRequest r, device::IoControlCompletion done) override {
    kernel::DispatchThread dispatching; // the device server's connection thread, free to wait
    object_->ioControl(std::move(r), std::move(done));
  }
  void cancel(device::FileId file, std::uint64_t id) override { object_->cancel(file, id); }
  void cleanup(device::FileId file) override { object_->cleanup(file); }
  void close(device::FileId file) override { object_->close(file); }

private:
  std::shared_ptr<kernel::DeviceObject> object_;
};

struct Attached {
  std::shared_ptr<kernel::PnpDevice> pnp;
  std::vector<std::shared_ptr<device::ServedDevice>> served;
};

// Tells every top-level window of the user that the device tree changed, as the system does on
// each arrival and removal.
void broadcastDeviceChange() {
  int reached = win::broadcastMessage(win::WM_DEVICECHANGE, win::DBT_DEVNODES_CHANGED, 0);
  log("device change (WM_DEVICECHANGE, DBT_DEVNODES_CHANGED) to " + std::to_string(reached) + " window(s)");
  announce("device change " + std::to_string(reached));
}

class Host {
public:
  bool loadDriver(const std::string& name) {
    std::uint32_t error = 0;
    dll::Library lib = dll::Library::load(name, &error);
    if (!lib.valid()) {
      log("cannot load " + name + ": error " + std::to_string(error));
      return false;
    }
    auto entry = lib.function<QuenbarDriverEntryFn>(kQuenbarDriverEntryName);
    unload_ = lib.function<QuenbarDriverUnloadFn>(kQuenbarDriverUnloadName);
    if (!entry) {
      log(name + " has no driver entry");
      return false;
    }
    host_.log = [](const std::string& line) { log(line); };
    // The driver names each device object as it makes it, and tries its next name when this one
    // is served already (by another host).
    host_.nameDevice = [this](std::shared_ptr<kernel::DeviceObject> object,
                              device::NtStatus* status) -> std::shared_ptr<void> {
      std::uint32_t error = 0;
      std::shared_ptr<device::ServedDevice> served = serve(object, &error);
      if (!served) {
        if (status) *status = error == 183 ? device::kStatusObjectNameCollision : device::kStatusUnsuccessful;
        return nullptr;
      }
      std::lock_guard lock(mutex_);
      named_[object.get()] = served;
      return served;
    };
    std::uint32_t status = entry(kernel::kDriverModuleAbi, &host_, &module_);
    if (status != 0 || !module_) {
      log(name + " did not load, status " + std::to_string(status));
      return false;
    }
    // The driver library stays mapped for the process's life: threads of its own may still be
    // unwinding when it is unloaded.
    lib.release();
    log("loaded driver " + name);
    return true;
  }

  bool loadSimModule(const std::string& name, const std::string& options) {
    std::uint32_t error = 0;
    SimModule m{dll::Library::load(name, &error)};
    if (!m.library.valid()) {
      log("cannot load simulated driver " + name + ": error " + std::to_string(error));
      return false;
    }
    auto start = m.library.function<QuenbarSimDriverStartFn>(kQuenbarSimDriverStartName);
    m.stop = m.library.function<QuenbarSimDriverStopFn>(kQuenbarSimDriverStopName);
    m.control = m.library.function<QuenbarSimDriverControlFn>(kQuenbarSimDriverControlName);
    if (auto bind = m.library.function<QuenbarSimDriverBindHostFn>(kQuenbarSimDriverBindHostName)) bind(&simHost_);
    if (!start || !m.stop || start(options.c_str()) != 0) {
      log("simulated driver " + name + " did not start");
      announce("cannot serve " + name);
      return false;
    }
    simModules_.push_back(std::move(m));
    log("started simulated driver " + name);
    ++servedCount_;
    return true;
  }

  // Passes a control command to every simulated module that takes commands.
  void control(const std::string& command) {
    for (auto& m : simModules_)
      if (m.control) m.control(command.c_str());
  }

  void arrived(std::uint64_t id, std::shared_ptr<usb::UsbDevice> usb) {
    if (!module_) return;
    auto pnp = module_->addDevice(usb);
    if (!pnp) {
      log("no device object for " + usb->location());
      announce("not driven " + usb->location());
      return;
    }
    if (auto s = pnp->start(); s != 0) {
      log("start failed for " + usb->location());
      pnp->remove();
      std::lock_guard lock(mutex_);
      for (auto& obj : pnp->deviceObjects()) named_.erase(obj.get()); // their names go with them
      return;
    }
    Attached a{pnp, {}};
    for (auto& obj : pnp->deviceObjects()) {
      std::shared_ptr<device::ServedDevice> served;
      {
        std::lock_guard lock(mutex_);
        if (auto it = named_.find(obj.get()); it != named_.end()) {
          served = std::move(it->second); // named by the driver while it made the object
          named_.erase(it);
        }
      }
      if (!served) served = serve(obj);
      if (!served) continue;
      log("serving \\\\.\\" + obj->name() + " for " + usb->location());
      a.served.push_back(std::move(served));
    }
    {
      std::lock_guard lock(mutex_);
      attached_[id] = std::move(a);
    }
    broadcastDeviceChange();
  }

  void removed(std::uint64_t id, std::shared_ptr<usb::UsbDevice> usb) {
    Attached a;
    {
      std::lock_guard lock(mutex_);
      auto it = attached_.find(id);
      if (it == attached_.end()) return;
      a = std::move(it->second);
      attached_.erase(it);
    }
    // The driver fails what is in flight and lets go of the device; then the names go.
    a.pnp->remove();
    for (auto& s : a.served) {
      log("withdrawing \\\\.\\" + s->name() + " (" + usb->location() + " removed)");
      s->stop();
      announce("withdrawn " + s->name());
    }
    broadcastDeviceChange();
  }

  void shutdown() {
    bus.unplugAll();
    // The modules stay mapped, as the driver does: a simulated device the bus or a driver thread
    // still holds must not outlive its code.
    for (auto& m : simModules_) {
      m.stop();
      m.library.release();
    }
    simModules_.clear();
    if (module_ && unload_) unload_(module_);
    module_ = nullptr;
  }

  // Serves one device object under its name; null (with the error) when the name cannot be served.
  std::shared_ptr<device::ServedDevice> serve(const std::shared_ptr<kernel::DeviceObject>& object,
                                              std::uint32_t* error = nullptr) {
    std::uint32_t e = 0;
    std::shared_ptr<device::ServedDevice> served =
        device::serveDevice(object->name(), std::make_shared<ObjectHandler>(object), {}, &e);
    if (!served) {
      log("cannot serve " + object->name() + ": error " + std::to_string(e));
      announce("cannot serve " + object->name());
      if (error) *error = e;
      return nullptr;
    }
    announce("serving " + object->name());
    ++servedCount_;
    return served;
  }

  // Device objects served and simulated drivers started, since the start.
  std::size_t servedCount() const { return servedCount_.load(); }

  usb::SimBus bus;

private:
  std::atomic<std::size_t> servedCount_{0};
  struct SimModule {
    dll::Library library;
    QuenbarSimDriverStopFn stop = nullptr;
    QuenbarSimDriverControlFn control = nullptr;
  };

  kernel::DriverHost host_;
  kernel::DriverModule* module_ = nullptr;
  QuenbarDriverUnloadFn unload_ = nullptr;
  // What simulated modules that bring USB devices get: this host's log, event lines and bus.
  kernel::SimDriverHost simHost_{[](const std::string& line) { log(line); },
                                 [](const std::string& line) { announce(line); },
                                 [this](std::shared_ptr<usb::SimulatedDevice> device) { return bus.plug(device); },
                                 [this](std::uint64_t id) { bus.unplug(id); }};
  std::vector<SimModule> simModules_;
  std::mutex mutex_;
  std::map<std::uint64_t, Attached> attached_;
  // Names the driver made for objects addDevice has not returned yet.
  std::map<const kernel::DeviceObject*, std::shared_ptr<device::ServedDevice>> named_;
};

constexpr std::uint64_t kRealUsbIdBase = 1ull << 62; // real devices' ids apart from simulated ones
constexpr const char* kWavRecorderModule = "wav_recorder_sim";

void usage() {
  std::cerr << "usage: devhost [--simulate-default] [--simulate-wav[=DIR]]... [--sim-module=NAME[:options]]...\n"
               "               [--usb] [--faults=FILE] [--no-speech] [--sim-clock=FILE] [--log=FILE]\n"
               "       devhost --add-usb-id=VID:PID   (adds a recorder's ids to TMXUSB's settings and exits)\n"
               "       devhost --version\n";
}

int run(int argc, char** argv) {
  std::vector<std::string> wavs;
  std::vector<std::pair<std::string, std::string>> simModules;
  bool usbReal = false;
  bool speech = true;
  std::string faultFile, clockFile;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--simulate-default") {
      wavs.push_back("");
      simModules.push_back({"dss_driver_sim", "recorders=1;content=generated"});
    } else if (a == "--simulate-wav") {
      wavs.push_back("");
    } else if (a.rfind("--simulate-wav=", 0) == 0) {
      wavs.push_back(a.substr(15));
    } else if (a.rfind("--sim-module=", 0) == 0) {
      auto v = a.substr(13);
      auto colon = v.find(':');
      simModules.push_back({v.substr(0, colon), colon == std::string::npos ? "" : v.substr(colon + 1)});
    } else if (a == "--usb") {
      usbReal = true;
    } else if (a.rfind("--add-usb-id=", 0) == 0) {
      auto id = usb::parseUsbId(a.substr(13));
      std::string error;
      if (!id) {
        std::cerr << "devhost: not a VID:PID pair: " << usb::quotedForMessage(a.substr(13)) << "\n";
        return 2;
      }
      if (const std::string why = usb::whyNoRecorderId(*id); !why.empty()) {
        std::cerr << "devhost: " << usb::formatUsbIdList({*id}) << " refused: " << why << "\n";
        return 2;
      }
      keys::setDurableWrites(true); // "added" is said only once it is on the disk
      if (!addUsbId(*id, &error)) {
        std::cerr << "devhost: " << error << "\n";
        return 1;
      }
      std::cout << "added " << usb::formatUsbIdList({*id}) << " to TMXUSB's UsbIds\n";
      return 0;
    } else if (a.rfind("--faults=", 0) == 0 && a.size() > 9) {
      faultFile = a.substr(9);
    } else if (a.rfind("--sim-clock=", 0) == 0 && a.size() > 12) {
      clockFile = a.substr(12); // tests: the simulated recorders' time, in milliseconds
    } else if (a == "--no-speech") {
      speech = false;
    } else if (a.rfind("--log=", 0) == 0) {
      logFile.open(a.substr(6), std::ios::app);
    } else {
      usage();
      return 2;
    }
  }

  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before any thread starts

  Host host;
  host.loadDriver("TMXUSB");
  host.bus.setListener(
      {[&](auto id, auto dev) { host.arrived(id, dev); }, [&](auto id, auto dev) { host.removed(id, dev); }});
  // The WAV-family recorder's module is there, so that SIGUSR1 can plug one in, unless the host
  // serves real recorders only (--usb alone: the user service).
  const bool asked = !wavs.empty() || !simModules.empty();
  std::string wavOptions = speech ? "" : "speech=0";
  if (!faultFile.empty()) wavOptions += (wavOptions.empty() ? "faults=" : ";faults=") + faultFile;
  if (!clockFile.empty()) wavOptions += (wavOptions.empty() ? "clock=" : ";clock=") + clockFile;
  if (asked || !usbReal) host.loadSimModule(kWavRecorderModule, wavOptions);
  const std::size_t before = host.servedCount(); // the WAV recorders' module serves nothing itself
  for (auto& [name, options] : simModules) host.loadSimModule(name, options);
  for (auto& dir : wavs) host.control(dir.empty() ? "plug" : "plug=" + dir);
  // The simulated recorders are attached by now (the simulated bus announces on the plugging thread).
  if (asked && host.servedCount() == before) {
    log("none of the devices asked for could be served");
    host.shutdown();
    return 1;
  }

  std::unique_ptr<usb::LibusbBus> realBus;
  if (usbReal) {
    std::vector<usb::UsbId> ids;
    std::string error;
    if (!readUsbIds(ids, &error)) log(error + "; no real recorder is watched");
    realBus = std::make_unique<usb::LibusbBus>(ids, [](const std::string& line) { log(line); });
    realBus->start({[&](auto id, auto dev) { host.arrived(kRealUsbIdBase + id, dev); },
                    [&](auto id, auto dev) { host.removed(kRealUsbIdBase + id, dev); }});
  }
  log("ready");
  announce("ready");

  for (;;) {
    int sig = 0;
    if (sigwait(&signals, &sig) != 0) continue;
    if (sig == SIGUSR1) {
      host.control("plug");
    } else if (sig == SIGUSR2) {
      host.control("unplug");
    } else if (sig == SIGHUP) {
      if (!faultFile.empty()) host.control("faults");
    } else {
      break;
    }
  }
  log("shutting down");
  if (realBus) realBus->stop();
  host.shutdown();
  return 0;
}

} // namespace
} // namespace quenbar::devhost

int main(int argc, char** argv) {
  if (quenbar::printVersionIfAsked(argc, argv, "devhost")) return 0;
  // Started with the user's session, the driver host is often the suite's first program to run.
  quenbar::install::ensureInstallKeys();
  return quenbar::devhost::run(argc, argv);
}
