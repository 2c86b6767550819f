// The I/O control codes of the TMX devices (device type 0x9818, buffered, any access).
#pragma once

#include <cstdint>

namespace quenbar::tmxusb {

// The function number is shifted left by 2 and ORed under device type 0x9818. This equals adding
// only while function << 2 stays below 0x10000, that is, for functions below 0x4000. For example,
// 0x820 << 2 = 0x2080, which gives 0x98182080.
constexpr std::uint32_t TmxCtlCode(std::uint32_t function) {
  return (0x9818u << 16) | (function << 2);
}

// Function 0x800; each entry from here to IOCTL_TMX_START_STREAM is 4 above the one before it.
inline constexpr std::uint32_t IOCTL_TMX_CONECT_CONFIRM = 0x98182000;
inline constexpr std::uint32_t IOCTL_TMX_GET_DEVICE_INFO = 0x98182004;
inline constexpr std::uint32_t IOCTL_TMX_CONNECT = 0x98182008;
inline constexpr std::uint32_t IOCTL_TMX_CLOSE_USB_PORT = 0x9818200C;
inline constexpr std::uint32_t IOCTL_TMX_GET_FILE_NUM = 0x98182010;
inline constexpr std::uint32_t IOCTL_TMX_VOICE_FILE_INFO_FIRST = 0x98182014;
inline constexpr std::uint32_t IOCTL_TMX_VOICE_FILE_INFO_NEXT = 0x98182018;
inline constexpr std::uint32_t IOCTL_TMX_PIC_FILE_INFO_FIRST = 0x9818201C;
inline constexpr std::uint32_t IOCTL_TMX_PIC_FILE_INFO_NEXT = 0x98182020;
inline constexpr std::uint32_t IOCTL_TMX_STOP = 0x98182024;
inline constexpr std::uint32_t IOCTL_TMX_SET_TARGET_FILE = 0x98182028;
inline constexpr std::uint32_t IOCTL_TMX_READ_FILE = 0x9818202C;
inline constexpr std::uint32_t IOCTL_TMX_START_RECORDING = 0x98182030;
inline constexpr std::uint32_t IOCTL_TMX_GET_RECORDING_DATA = 0x98182034;
inline constexpr std::uint32_t IOCTL_TMX_START_MONITOR = 0x98182038;
inline constexpr std::uint32_t IOCTL_TMX_GET_PICTURE_DATA = 0x9818203C;
inline constexpr std::uint32_t IOCTL_TMX_GET_REC_MONITOR_DATA = 0x98182040;
inline constexpr std::uint32_t IOCTL_TMX_DELETE_FILE = 0x98182044;
inline constexpr std::uint32_t IOCTL_TMX_START_PLAYBACK = 0x98182048;
inline constexpr std::uint32_t IOCTL_TMX_GET_PLAYBACK_DATA = 0x9818204C;
inline constexpr std::uint32_t IOCTL_TMX_OPEN_UPLOAD_FILE = 0x98182050;
inline constexpr std::uint32_t IOCTL_TMX_WRITE_FILE = 0x98182054;
inline constexpr std::uint32_t IOCTL_TMX_GET_DEVICE_FREE_SPACE = 0x98182058;
inline constexpr std::uint32_t IOCTL_TMX_BUS_RESET = 0x9818205C;
inline constexpr std::uint32_t IOCTL_TMX_SET_LINK_DATA = 0x98182060;
inline constexpr std::uint32_t IOCTL_TMX_SET_PC_TIME = 0x98182064;
inline constexpr std::uint32_t IOCTL_TMX_SET_CMOS_SENSOR_IC = 0x98182068;
inline constexpr std::uint32_t IOCTL_TMX_SET_JPEG_ENCORD_IC = 0x9818206C;
inline constexpr std::uint32_t IOCTL_TMX_GET_LAST_STATUS = 0x98182070;
inline constexpr std::uint32_t IOCTL_TMX_GET_DEV_DATA = 0x98182074;
inline constexpr std::uint32_t IOCTL_TMX_GET_DRIVER_STATUS = 0x98182078;
inline constexpr std::uint32_t IOCTL_TMX_GET_FILE_DATA = 0x9818207C;
inline constexpr std::uint32_t IOCTL_TMX_START_STREAM = 0x98182080;
// 0x981820A0 is function 0x828, which leaves functions 0x821 to 0x827 without a code.
inline constexpr std::uint32_t IOCTL_TMX_DEBUG = 0x981820A0;

// These checks pin the first and last consecutive entries of the table to the formula.
static_assert(TmxCtlCode(0x800) == IOCTL_TMX_CONECT_CONFIRM);
static_assert(TmxCtlCode(0x820) == IOCTL_TMX_START_STREAM);

} // namespace quenbar::tmxusb
