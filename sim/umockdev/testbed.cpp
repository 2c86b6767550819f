// The testbed through libumockdev's C interface.
#include "sim/umockdev/testbed.h"

#include <umockdev.h>

#include <filesystem>
#include <fstream>

namespace quenbar::sim::umockdev {
namespace {

// Builds the null-terminated key, value, key, value array that the C interface takes; its pointers
// lead into the strings of pairs, so pairs must outlive the result, as they do inside addDevice().
std::vector<gchar*> flatten(const Pairs& pairs) {
  std::vector<gchar*> v;
  for (auto& [k, val] : pairs) {
    v.push_back(const_cast<gchar*>(k.c_str()));
    v.push_back(const_cast<gchar*>(val.c_str()));
  }
  v.push_back(nullptr);
  return v;
}

} // namespace

Testbed::Testbed() : testbed_(umockdev_testbed_new()) {}
Testbed::~Testbed() {
  g_object_unref(testbed_);
}

// Searches this process's memory maps for the preload library's name; a file that cannot be read
// counts as not active.
bool Testbed::active() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libumockdev-preload") != std::string::npos) return true;
  return false;
}

std::string Testbed::addDevice(const std::string& subsystem, const std::string& name, const std::string& parent,
                               const Pairs& attributes, const Pairs& properties, bool announce) {
  auto a = flatten(attributes);
  auto p = flatten(properties);
  // The uevent goes to the listeners' sockets in the testbed's root ("event<fd>" of each uevent
  // monitor): set aside, they hear nothing.
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> hidden;
  if (!announce) {
    // Every file in the root whose name starts with "event" is renamed to "quiet-" plus its name
    // while the device is added; a file that fails to move stays, and its listener still hears.
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(root, ec)) {
      const std::string file = e.path().filename().string();
      if (file.rfind("event", 0) != 0) continue;
      auto aside = e.path().parent_path() / ("quiet-" + file);
      std::filesystem::rename(e.path(), aside, ec);
      if (!ec) hidden.emplace_back(e.path(), aside);
    }
    g_free(root);
  }
  // An empty parent becomes null, which adds the device at the top of /sys/devices.
  gchar* path = umockdev_testbed_add_devicev(testbed_, subsystem.c_str(), name.c_str(),
                                             parent.empty() ? nullptr : parent.c_str(), a.data(), p.data());
  std::string out = path ? path : "";
  g_free(path);
  // The files are renamed back whether or not the add worked.
  for (auto& [original, aside] : hidden) {
    std::error_code ec;
    std::filesystem::rename(aside, original, ec);
  }
  return out;
}

void Testbed::setBinaryAttribute(const std::string& sysPath, const std::string& name,
                                 const std::vector<std::uint8_t>& value) {
  umockdev_testbed_set_attribute_binary(testbed_, sysPath.c_str(), name.c_str(), const_cast<guint8*>(value.data()),
                                        static_cast<gint>(value.size()));
}

bool Testbed::createNode(const std::string& devNode) {
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  // relative_path() drops the leading slash, so "/dev/sg1" becomes root/dev/sg1 inside the testbed
  // and not the system's /dev/sg1.
  std::filesystem::path node = std::filesystem::path(root) / std::filesystem::path(devNode).relative_path();
  g_free(root);
  std::error_code ec;
  std::filesystem::create_directories(node.parent_path(), ec);
  // An empty regular file; the result says whether the file exists afterwards.
  std::ofstream(node, std::ios::binary).flush();
  return std::filesystem::exists(node, ec);
}

void Testbed::removeNode(const std::string& devNode) {
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  std::error_code ec;
  // A node that is not there is ignored.
  std::filesystem::remove(std::filesystem::path(root) / std::filesystem::path(devNode).relative_path(), ec);
  g_free(root);
}

bool Testbed::attachIoctl(const std::string& devNode, UMockdevIoctlBase* handler) {
  GError* error = nullptr;
  // The error detail is dropped; only success or failure is returned.
  gboolean ok = umockdev_testbed_attach_ioctl(testbed_, devNode.c_str(), handler, &error);
  if (error) g_error_free(error);
  return ok;
}

void Testbed::uevent(const std::string& sysPath, const std::string& action) {
  umockdev_testbed_uevent(testbed_, sysPath.c_str(), action.c_str());
}

void Testbed::removeDevice(const std::string& sysPath) {
  umockdev_testbed_remove_device(testbed_, sysPath.c_str());
}

} // namespace quenbar::sim::umockdev
