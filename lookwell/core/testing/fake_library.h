// For the detector's tests: recorder libraries as in-process fakes. Each fake module answers its
// device-information entry from a script the test sets, counts its calls and notes whether the
// family's session mutex was held during each call.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lookwell/core/recorder_watcher.h"
#include "platform/sync/named_mutex.h"

namespace quenbar::lookwell::testing {

struct ScriptedAnswer {
  int status = 2;
  std::vector<std::string> models;  // one DeviceInfo each; empty: no record pointer
  std::uint32_t count = 0xFFFFFFFF; // default: the number of models
};

// The state of one fake module, found by its module name.
struct FakeModule {
  std::set<std::string> missingEntries;
  bool missing = false;
  std::string mutexName;              // checked during calls
  std::deque<ScriptedAnswer> answers; // front used (and dropped while more than one remains)
  int calls = 0;
  int callsWithoutMutex = 0;
  int closePortCalls = 0;
  std::vector<int> closedPorts;
  std::vector<DeviceInfo> records;
};

inline std::map<std::string, FakeModule>& fakeModules() {
  static std::map<std::string, FakeModule> modules;
  return modules;
}

inline int answerFrom(FakeModule& m, std::uint32_t* count, DeviceInfo** array) {
  ++m.calls;
  if (!m.mutexName.empty() && !sync::NamedMutex::exists(m.mutexName)) ++m.callsWithoutMutex;
  ScriptedAnswer a = m.answers.empty() ? ScriptedAnswer{7, {}, 0} : m.answers.front();
  if (m.answers.size() > 1) m.answers.pop_front();
  m.records.assign(a.models.size(), DeviceInfo{});
  for (std::size_t i = 0; i < a.models.size(); ++i)
    for (std::size_t j = 0; j < 8 && j < a.models[i].size(); ++j) m.records[i].id[j] = a.models[i][j];
  *count = a.count == 0xFFFFFFFF ? static_cast<std::uint32_t>(a.models.size()) : a.count;
  *array = m.records.empty() ? nullptr : m.records.data();
  return a.status;
}

// Every module's entries share these functions; the module is picked by the entry's table.
template <int Slot> int deviceInfoEntry(std::uint32_t* count, DeviceInfo** array);
template <int Slot> int closePortEntry(int);
template <int Slot> int initPortEntry(std::uintptr_t, int);
inline int noArgs() {
  return 2;
}

inline std::map<int, std::string>& slotNames() {
  static std::map<int, std::string> names;
  return names;
}

template <int Slot> int deviceInfoEntry(std::uint32_t* count, DeviceInfo** array) {
  return answerFrom(fakeModules()[slotNames()[Slot]], count, array);
}
template <int Slot> int closePortEntry(int port) {
  FakeModule& m = fakeModules()[slotNames()[Slot]];
  ++m.closePortCalls;
  m.closedPorts.push_back(port);
  return 2;
}
template <int Slot> int initPortEntry(std::uintptr_t, int) {
  return 2;
}

template <int Slot> class FakeLibrarySlot final : public WatcherLibrary {
public:
  bool load(std::string_view moduleName) override {
    name_ = std::string(moduleName);
    auto& modules = fakeModules();
    auto it = modules.find(name_);
    if (it == modules.end() || it->second.missing) return false;
    slotNames()[Slot] = name_;
    return true;
  }
  void* symbol(const char* name) override {
    FakeModule& m = fakeModules()[name_];
    if (m.missingEntries.count(name)) return nullptr;
    std::string n = name;
    if (n.find("DeviceInfo") != std::string::npos) return reinterpret_cast<void*>(&deviceInfoEntry<Slot>);
    if (n.find("Close") != std::string::npos) return reinterpret_cast<void*>(&closePortEntry<Slot>);
    if (n.find("Init") != std::string::npos) return reinterpret_cast<void*>(&initPortEntry<Slot>);
    return reinterpret_cast<void*>(&noArgs);
  }
  void free() override {}

private:
  std::string name_;
};

// Fake libraries by module name: each module gets a slot of its own (up to eight modules).
class FakeLibraries {
public:
  LibraryFactory factory() {
    return [this]() -> std::unique_ptr<WatcherLibrary> { return std::make_unique<Dispatch>(*this); };
  }

private:
  class Dispatch final : public WatcherLibrary {
  public:
    explicit Dispatch(FakeLibraries& owner) : owner_(owner) {}
    bool load(std::string_view moduleName) override {
      int slot = owner_.slotFor(std::string(moduleName));
      switch (slot) {
      case 0: inner_ = std::make_unique<FakeLibrarySlot<0>>(); break;
      case 1: inner_ = std::make_unique<FakeLibrarySlot<1>>(); break;
      case 2: inner_ = std::make_unique<FakeLibrarySlot<2>>(); break;
      case 3: inner_ = std::make_unique<FakeLibrarySlot<3>>(); break;
      case 4: inner_ = std::make_unique<FakeLibrarySlot<4>>(); break;
      case 5: inner_ = std::make_unique<FakeLibrarySlot<5>>(); break;
      case 6: inner_ = std::make_unique<FakeLibrarySlot<6>>(); break;
      default: inner_ = std::make_unique<FakeLibrarySlot<7>>(); break;
      }
      return inner_->load(moduleName);
    }
    void* symbol(const char* name) override { return inner_ ? inner_->symbol(name) : nullptr; }
    void free() override {}

  private:
    FakeLibraries& owner_;
    std::unique_ptr<WatcherLibrary> inner_;
  };

  int slotFor(const std::string& name) {
    auto it = slots_.find(name);
    if (it != slots_.end()) return it->second;
    int slot = static_cast<int>(slots_.size());
    slots_[name] = slot;
    return slot;
  }
  std::map<std::string, int> slots_;
};

} // namespace quenbar::lookwell::testing
