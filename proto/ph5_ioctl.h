// The I/O control requests of the DSS recorder family's driver ("\\.\PH5n"), as KQ70USB sends
// them and the driver (or its simulator) answers them: device type 0x9814, buffered, any access.
#pragma once

#include <cstdint>

namespace quenbar::ph5 {

// Adds 4 for each function number above 0x800; for example, 0x822 gives 0x98142000 + 0x88 =
// 0x98142088. The subtraction is unsigned, so it only makes sense for function numbers of 0x800
// and up.
constexpr std::uint32_t ph5Code(std::uint32_t function) {
  return 0x98142000u + 4u * (function - 0x800u);
}

// Function 0x800; each following code is 4 higher, that is, the next function number.
inline constexpr std::uint32_t IOCTL_PH5_GET_DEVICE_INFO = 0x98142000;
inline constexpr std::uint32_t IOCTL_PH5_CONNECT = 0x98142004;
// 0x9814200C is function 0x803; function 0x802 has no code here.
inline constexpr std::uint32_t IOCTL_PH5_SET_COM_POWER = 0x9814200C;
inline constexpr std::uint32_t IOCTL_PH5_DSS_FILE_INFO_FIRST = 0x98142010;
inline constexpr std::uint32_t IOCTL_PH5_DSS_FILE_INFO_NEXT = 0x98142014;
inline constexpr std::uint32_t IOCTL_PH5_GET_FILE_NUM = 0x98142018;
inline constexpr std::uint32_t IOCTL_PH5_START_PLAY = 0x9814201C;
inline constexpr std::uint32_t IOCTL_PH5_PLAY_DATA_REQUEST = 0x98142020;
inline constexpr std::uint32_t IOCTL_PH5_STOP = 0x98142024;
inline constexpr std::uint32_t IOCTL_PH5_SET_TARGET_FILE = 0x98142028;
inline constexpr std::uint32_t IOCTL_PH5_READ_FILE = 0x9814202C;
inline constexpr std::uint32_t IOCTL_PH5_SET_PC_TIME = 0x98142030;
inline constexpr std::uint32_t IOCTL_PH5_DELETE_FILE = 0x98142034;
inline constexpr std::uint32_t IOCTL_PH5_START_RECORDING = 0x98142038;
inline constexpr std::uint32_t IOCTL_PH5_GET_ENCODE_DATA = 0x9814203C;
inline constexpr std::uint32_t IOCTL_PH5_GET_LAST_STATUS = 0x98142040;
inline constexpr std::uint32_t IOCTL_PH5_GET_DEV_DATA = 0x98142044;
inline constexpr std::uint32_t IOCTL_PH5_SELECT_PLAY_FILE = 0x98142048;
inline constexpr std::uint32_t IOCTL_PH5_WRITE_DATA = 0x9814204C;
inline constexpr std::uint32_t IOCTL_PH5_START_STREAM = 0x98142050;
inline constexpr std::uint32_t IOCTL_PH5_GET_FOLDER_INFO = 0x98142054;
inline constexpr std::uint32_t IOCTL_PH5_SET_FOLDER_INFO = 0x98142058;
inline constexpr std::uint32_t IOCTL_PH5_OPEN_UPLOAD_FILE = 0x9814205C;
inline constexpr std::uint32_t IOCTL_PH5_GET_RECORDER_INFO = 0x98142060;
inline constexpr std::uint32_t IOCTL_PH5_SET_RECORDER_INFO = 0x98142064;
inline constexpr std::uint32_t IOCTL_PH5_SET_PRIORITY = 0x98142068;
inline constexpr std::uint32_t IOCTL_PH5_UPLOAD_DATABASE = 0x9814206C;
inline constexpr std::uint32_t IOCTL_PH5_DOWNLOAD_DATABASE = 0x98142070;
inline constexpr std::uint32_t IOCTL_PH5_UPLOAD_DATABASE2 = 0x98142074;
inline constexpr std::uint32_t IOCTL_PH5_DOWNLOAD_DATABASE2 = 0x98142078;
inline constexpr std::uint32_t IOCTL_PH5_GET_DEVICE_FREE_SPACE = 0x9814207C;
inline constexpr std::uint32_t IOCTL_PH5_GET_FILE_DATA = 0x98142080;
inline constexpr std::uint32_t IOCTL_PH5_GET_DRIVER_STATUS = 0x98142084;
inline constexpr std::uint32_t IOCTL_PH5_BUS_RESET = 0x98142088;

// These checks tie the formula to both ends of the table: 0x810 gives 0x98142040 and 0x822 gives
// 0x98142088.
static_assert(ph5Code(0x822) == IOCTL_PH5_BUS_RESET);
static_assert(ph5Code(0x810) == IOCTL_PH5_GET_LAST_STATUS);

// Sizes of the records that cross the interface.
inline constexpr std::uint32_t kDssFileInfoBytes = 16;
// The folder-information reply is 12 bytes; FolderInfo keeps bytes 4 to 11 of it.
inline constexpr std::uint32_t kFolderInfoReplyBytes = 12;
inline constexpr std::uint32_t kRecorderInfoBytes = 64;
inline constexpr std::uint32_t kRecorderDatabaseBytes = 324;
inline constexpr std::uint32_t kRecorderDatabase2Bytes = 28;
// The encode-data reply is 4 bytes longer than the 64-byte encode frame below.
inline constexpr std::uint32_t kEncodeDataBytes = 68;
inline constexpr std::uint32_t kEncodeFrameBytes = 64;
// Size of the request that opens an upload.
inline constexpr std::uint32_t kUploadOpenBytes = 23;

} // namespace quenbar::ph5
