// The table of version profiles and the process's choice among them.
#include "platform/os/version.h"

#include <atomic>
#include <cstdlib>

#include "platform/base/ascii.h"

namespace quenbar::os {
namespace {

using base::equalNoCase;

// Pairs a lookup name with its profile. The table's order fixes the order of versionProfileNames
// and the meaning of kDefault.
struct NamedProfile {
  const char* name;
  VersionProfile profile;
};

const NamedProfile kProfiles[] = {
    {"98", {PlatformId::Windows, 4, 10, 1998, "", 0, false}},
    {"ME", {PlatformId::Windows, 4, 90, 3000, "", 0, false}},
    {"2000", {PlatformId::WindowsNT, 5, 0, 2195, "Service Pack 4", 4, false}},
    {"XP", {PlatformId::WindowsNT, 5, 1, 2600, "Service Pack 3", 3, false}},
    {"Vista-x64", {PlatformId::WindowsNT, 6, 0, 6000, "", 0, true}},
    {"Vista-x64-SP1", {PlatformId::WindowsNT, 6, 0, 6001, "Service Pack 1", 1, true}},
    {"7-x86", {PlatformId::WindowsNT, 6, 1, 7601, "Service Pack 1", 1, false}},
    {"7-x64", {PlatformId::WindowsNT, 6, 1, 7601, "Service Pack 1", 1, true}},
};
// An index into kProfiles, so inserting rows before XP means changing it.
constexpr std::size_t kDefault = 3; // XP

// An unset, empty or unknown name silently yields the default.
const VersionProfile* fromEnvironment() {
  const char* env = std::getenv("QUENBAR_OS_PROFILE");
  if (env && *env) {
    if (const VersionProfile* p = findVersionProfile(env)) return p;
  }
  return &kProfiles[kDefault].profile;
}

// Null until the first versionProfile or selectVersionProfile call. It only ever points into
// kProfiles, which lives as long as the program, so references returned earlier stay valid.
std::atomic<const VersionProfile*> selected{nullptr};

} // namespace

// A case-insensitive whole-name match, so "xp" finds XP but "X" finds nothing. The first matching
// row wins.
const VersionProfile* findVersionProfile(std::string_view name) {
  for (const NamedProfile& p : kProfiles) {
    if (equalNoCase(name, p.name)) return &p.profile;
  }
  return nullptr;
}

// For example: "98, ME, 2000, XP, Vista-x64, ...".
std::string versionProfileNames() {
  std::string names;
  for (const NamedProfile& p : kProfiles) {
    if (!names.empty()) names += ", ";
    names += p.name;
  }
  return names;
}

const VersionProfile& versionProfile() {
  const VersionProfile* p = selected.load(std::memory_order_acquire);
  if (!p) {
    const VersionProfile* initial = fromEnvironment();
    // Only the first caller's choice sticks, so every thread sees one profile.
    selected.compare_exchange_strong(p, initial, std::memory_order_acq_rel);
    // Reloading picks up whichever pointer won, including one stored meanwhile by
    // selectVersionProfile.
    p = selected.load(std::memory_order_acquire);
  }
  return *p;
}

bool selectVersionProfile(std::string_view name) {
  const VersionProfile* p = findVersionProfile(name);
  if (!p) return false;
  // Replaces any earlier choice, including the one taken from the environment. Every later
  // versionProfile call returns this one.
  selected.store(p, std::memory_order_release);
  return true;
}

unsigned versionWord(const VersionProfile& profile) {
  // For XP, 5 | (1 << 8) gives 0x0105, and build 2600 (0xA28) in the high word gives 0x0A280105.
  unsigned low = (profile.major & 0xFF) | ((profile.minor & 0xFF) << 8);
  if (profile.platformId == PlatformId::WindowsNT) return low | ((profile.build & 0xFFFF) << 16);
  // For 98, 4 | (10 << 8) gives 0x0A04. With build 1998 (0x7CE) and the high bit, the word is
  // 0x87CE0A04.
  return low | 0x80000000u | ((profile.build & 0x7FFF) << 16);
}

} // namespace quenbar::os
