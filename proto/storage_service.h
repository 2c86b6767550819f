// The wire contract between the storage library and the storage service: the control codes, the
// framing of one exchange on the service's Unix socket, and the reply conventions.
//
// One exchange is one SOCK_SEQPACKET message each way: the client sends a ServiceRequest header
// followed by `requestLength` bytes; the service answers with one message of at most `replySize`
// bytes (the reply proper: u32 status, then the data). Attach and release carry no request; asked
// with a reply size of 4 they are answered with the 4-byte status alone, and with a reply size of
// 0 they get no reply, the client not waiting for one. A release undoes only a selection made on
// its own connection, so one still on its way never undoes the next client's selection.
//
// A connection carries any number of exchanges, one after the other; the service hangs up a
// connection that has said nothing for kServiceConnectionTimeout, and a reply it does not give (a
// dropped exchange) is a hang-up too. So a client may keep its connection between exchanges, and
// connects again when it finds the connection closed. Both sides check the peer's user with
// SO_PEERCRED, once a connection, and drop the connection of a stranger.
#pragma once

#include <chrono>
#include <cstdint>

namespace quenbar::proto {

// Control codes; 138 and 139 are not used.
inline constexpr std::uint32_t RT5SVC_ATTACH = 128;
inline constexpr std::uint32_t RT5SVC_SELECT_DRIVE = 129;
inline constexpr std::uint32_t RT5SVC_RELEASE = 130;
inline constexpr std::uint32_t RT5SVC_IDENTIFY = 131;
inline constexpr std::uint32_t RT5SVC_DEVICE_STATUS = 132;
inline constexpr std::uint32_t RT5SVC_SYSTEM_MODE = 133;
inline constexpr std::uint32_t RT5SVC_VERSION = 134;
inline constexpr std::uint32_t RT5SVC_DATE_TIME = 135;
inline constexpr std::uint32_t RT5SVC_SET_AUTHOR_ID = 136;
inline constexpr std::uint32_t RT5SVC_GET_AUTHOR_ID = 137;
inline constexpr std::uint32_t RT5SVC_GET_RIO = 140;
inline constexpr std::uint32_t RT5SVC_GET_ZEL = 141;
inline constexpr std::uint32_t RT5SVC_SET_ZEL = 142;
inline constexpr std::uint32_t RT5SVC_GET_CO = 143;
inline constexpr std::uint32_t RT5SVC_SET_CO = 144;
inline constexpr std::uint32_t RT5SVC_BUTTON_INFO = 145;
inline constexpr std::uint32_t RT5SVC_CHANGE_MODE2 = 146;
inline constexpr std::uint32_t RT5SVC_RESTORE_DEFAULT = 147;
inline constexpr std::uint32_t RT5SVC_SET_SERIAL_ID = 148;
inline constexpr std::uint32_t RT5SVC_GET_SERIAL_ID = 149;
inline constexpr std::uint32_t RT5SVC_FIRM_VERSION = 150;

// The u32 status at reply byte 0.
inline constexpr std::uint32_t kServiceOk = 0;
inline constexpr std::uint32_t kServiceError = 1;
inline constexpr std::uint32_t kServiceTransferError = 2;
// The u32 at reply byte 4 that marks a reply as pending: the client sends the request again.
inline constexpr std::uint32_t kServicePending = 129;

// The select request: 64 bytes holding "\\.\X:" (X the drive letter), zero-filled.
inline constexpr std::uint32_t kSelectRequestSize = 64;
inline constexpr std::uint32_t kSelectReplySize = 256;

#pragma pack(push, 1)
struct ServiceRequest {
  std::uint32_t code;
  std::uint32_t replySize;     // the most the client takes back
  std::uint32_t requestLength; // bytes following this header
};
#pragma pack(pop)
static_assert(sizeof(ServiceRequest) == 12);

// How long the service keeps a connection that says nothing. A client reuses a connection only
// while it has been idle for less than half of it, so its request never meets the hang-up.
inline constexpr std::chrono::milliseconds kServiceConnectionTimeout{2000};

// Bounds what either side accepts: the largest block (16-bit length) plus its length word and
// the header, with room to spare.
inline constexpr std::uint32_t kServiceMaxMessage = 0x20000;

// The socket's file name inside the service's folder, which lies in the user's runtime folder.
inline constexpr char kServiceFolder[] = "storage_service";
inline constexpr char kServiceSocketName[] = "socket";

} // namespace quenbar::proto
