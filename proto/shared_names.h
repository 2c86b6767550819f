// Names that several programs must spell alike: the recorder families' session mutexes (whose
// existence tells the resident detector who holds a family), the access libraries' dialogue
// locks, the registered message and the window titles and classes programs find each other by.
#pragma once

namespace quenbar::proto {

// Session mutexes: created by the player, probed by the detector. The player prefixes "Global\"
// on the systems that have one session namespace per machine.
inline constexpr const char* kSessionMutexKq70 = "QUENBAR-TREMMICK-KQ70";
inline constexpr const char* kSessionMutexBkpc = "QUENBAR-TREMMICK-BKPC";
inline constexpr const char* kSessionMutexVsl = "QUENBAR-TREMMICK-VSL";
inline constexpr const char* kSessionMutexPhx = "QUENBAR-TREMMICK-PHX";
inline constexpr const char* kSessionMutexPh5 = "QUENBAR-TREMMICK-PH5";
inline constexpr const char* kSessionMutexPh250 = "QUENBAR-TREMMICK-PH250";
inline constexpr const char* kSessionMutexTmx = "QUENBAR-TREMMICK-TMX";

// The player's single-instance mutex.
inline constexpr const char* kPlayerInstanceMutex = "QUENBAR-VOSSDEL";

// One dialogue with a family's recorders at a time, across every process that loads the library.
inline constexpr const char* kLibraryLockBkusb = "QUENBAR-RECUSB-BKUSB";
inline constexpr const char* kLibraryLockKq70usb = "QUENBAR-RECUSB-KQ70USB";

// Registered by the detector; the direct-recording notice of the command layer's devices.
inline constexpr const char* kSkelvinDeviceChangeMessage = "QUENBAR_PENDREL_SKELVIN_WM_DEVICECHANGE";

// Window classes and titles other programs look for.
inline constexpr const char* kPlayerWindowClass = "Vossdel";
inline constexpr const char* kDetectorWindowClass = "Detector";
inline constexpr const char* kDetectorWindowTitle = "Lookwell";

// The folder of the runtime folder in which simulated HID recorders appear as nodes (sockets),
// watched by the recorder driver beside the system's hidraw nodes.
inline constexpr const char* kSimulatedHidFolder = "hid";

} // namespace quenbar::proto
