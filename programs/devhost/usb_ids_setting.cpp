// Reading and extending the TMXUSB driver's list of real recorders' ids in the registry stand-in.
#include "programs/devhost/usb_ids_setting.h"

#include <unordered_set>

#include "platform/keys/key.h"

namespace quenbar::devhost {
namespace {

// The value's text; "" when the key or value is missing.
bool readText(std::string& text, std::string* error) {
  text.clear();
  keys::Key key;
  auto s = keys::openKey(keys::Hive::LocalMachine, kTmxUsbParametersKey, keys::Access::Read, key);
  if (s == keys::kErrorFileNotFound) return true;
  if (s == keys::kErrorSuccess) s = key.readString(kUsbIdsValue, text);
  if (s == keys::kErrorSuccess || s == keys::kErrorFileNotFound) return true;
  if (error) *error = "cannot read " + std::string(kUsbIdsValue) + " (error " + std::to_string(s) + ")";
  return false;
}

constexpr const char* kUsbIdsLockName = "Local\\QUENBAR-TMXUSB-UsbIds";

} // namespace

UsbIdsLock::UsbIdsLock() : mutex_(sync::NamedMutex::create(kUsbIdsLockName, false)) {
  if (!mutex_.valid()) return;
  const sync::WaitResult r = mutex_.wait();
  // An abandoned lock is ours now: its owner died between its read and its write, and the hive's
  // transaction kept the value whole.
  held_ = r == sync::WaitResult::Signaled || r == sync::WaitResult::Abandoned;
}

UsbIdsLock::~UsbIdsLock() {
  if (held_) mutex_.release();
}

bool readUsbIds(std::vector<usb::UsbId>& ids, std::string* error) {
  ids.clear();
  std::string text;
  if (!readText(text, error)) return false;
  std::string why;
  auto parsed = usb::parseUsbIdList(text, &why);
  if (!parsed) {
    if (error) *error = std::string(kUsbIdsValue) + ": " + why;
    return false;
  }
  ids = std::move(*parsed);
  return true;
}

bool addUsbId(const usb::UsbId& id, std::string* error) {
  return addUsbIds({id}, error);
}

bool addUsbIds(const std::vector<usb::UsbId>& added, std::string* error) {
  UsbIdsLock lock;
  if (!lock.held()) {
    if (error) *error = "cannot lock the recorder id list for the change";
    return false;
  }
  std::vector<usb::UsbId> ids;
  if (!readUsbIds(ids, error)) return false; // never overwrite a value we cannot read
  std::unordered_set<std::uint32_t> known;
  for (const usb::UsbId& id : ids) known.insert(std::uint32_t{id.vendorId} << 16 | id.productId);
  const std::size_t before = ids.size();
  for (const usb::UsbId& id : added)
    if (known.insert(std::uint32_t{id.vendorId} << 16 | id.productId).second) ids.push_back(id);
  if (ids.size() == before) return true; // nothing new: the value stays as it is
  keys::setMachineWritable(true);
  keys::Key key;
  auto s = keys::createKey(keys::Hive::LocalMachine, kTmxUsbParametersKey, keys::Access::Write, key);
  if (s == keys::kErrorSuccess) s = key.setString(kUsbIdsValue, usb::formatUsbIdList(ids));
  keys::setMachineWritable(false);
  if (s != keys::kErrorSuccess) {
    if (error) *error = "cannot write " + std::string(kUsbIdsValue) + " (error " + std::to_string(s) + ")";
    return false;
  }
  return true;
}

} // namespace quenbar::devhost
