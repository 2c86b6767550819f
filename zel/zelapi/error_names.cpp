// The name and text tables of the error codes.
#include "zel/zelapi/error_names.h"

#include "zel/zelapi/zel_mci.h"

namespace quenbar::zel {
namespace {

// One row of the error table: the numeric code, the constant's own spelling as its name, and a
// text for users. An empty text means the code has no text.
struct Entry {
  std::uint32_t code;
  std::string_view name;
  std::string_view text;
};

// #code turns the argument into a string, so each name matches the constant's spelling exactly.
// For example, ZEL_E(MCIERR_HARDWARE, "...") gives the name "MCIERR_HARDWARE", and that is what
// errorName returns for the code.
#define ZEL_E(code, text)                                                                                              \
  { code, #code, text }

// Rows may come in any order because find scans them linearly and takes the first row with an
// equal code. If two constants shared a value, the earlier row would supply both the name and the
// text. The rows from MCIERR_CUSTOM_DRIVER_BASE on carry empty texts; errorText never reaches
// them, since it returns early for codes at or above that base.
constexpr Entry kEntries[] = {
    ZEL_E(MCIERR_NO_ERROR, ""),
    ZEL_E(MCIERR_BASE, ""),
    ZEL_E(MCIERR_INVALID_DEVICE_ID, "No open device has this id; send commands with the id the open returned."),
    ZEL_E(MCIERR_UNRECOGNIZED_KEYWORD, "A word of the command is not one of its keywords."),
    ZEL_E(MCIERR_UNRECOGNIZED_COMMAND, "The command word is not known."),
    ZEL_E(MCIERR_HARDWARE, "The device reports a hardware fault."),
    ZEL_E(MCIERR_INVALID_DEVICE_NAME, "No open device goes by this name, or the device type is not known."),
    ZEL_E(MCIERR_OUT_OF_MEMORY, "Out of memory."),
    ZEL_E(MCIERR_DEVICE_OPEN, "The device is open already."),
    ZEL_E(MCIERR_CANNOT_LOAD_DRIVER, "The device's driver library could not be loaded."),
    ZEL_E(MCIERR_MISSING_COMMAND_STRING, "The command text is empty."),
    ZEL_E(MCIERR_PARAM_OVERFLOW, "The result does not fit into the buffer given for it."),
    ZEL_E(MCIERR_MISSING_STRING_ARGUMENT, "A keyword that takes a text was given none."),
    ZEL_E(MCIERR_BAD_INTEGER, "A number of the command is not a plain decimal number, or may not be given as text."),
    ZEL_E(MCIERR_PARSER_INTERNAL, "The driver answered with a result of an unknown type."),
    ZEL_E(MCIERR_DRIVER_INTERNAL, "The driver failed inside."),
    ZEL_E(MCIERR_MISSING_PARAMETER, "A value the command needs is missing."),
    ZEL_E(MCIERR_UNSUPPORTED_FUNCTION, "This device cannot do what the command asks."),
    ZEL_E(MCIERR_FILE_NOT_FOUND, "The file does not exist."),
    ZEL_E(MCIERR_DEVICE_NOT_READY, "The device is not ready or is in use."),
    ZEL_E(MCIERR_INTERNAL, "The device could not be set up."),
    ZEL_E(MCIERR_DRIVER, "The driver reports a failure."),
    ZEL_E(MCIERR_CANNOT_USE_ALL, "This command cannot be sent to every device at once."),
    ZEL_E(MCIERR_MULTIPLE, "Several devices failed."),
    ZEL_E(MCIERR_EXTENSION_NOT_FOUND, "No device type belongs to this file name's extension."),
    ZEL_E(MCIERR_OUTOFRANGE, "A value is outside the range the command takes."),
    ZEL_E(MCIERR_FLAGS_NOT_COMPATIBLE, "Two of the keywords given exclude each other."),
    ZEL_E(MCIERR_FILE_NOT_SAVED, "The file could not be saved."),
    ZEL_E(MCIERR_DEVICE_TYPE_REQUIRED, "The device was not found."),
    ZEL_E(MCIERR_DEVICE_LOCKED, "The device is closing; try again shortly."),
    ZEL_E(MCIERR_DUPLICATE_ALIAS, "This program uses the alias already."),
    ZEL_E(MCIERR_BAD_CONSTANT, "The value is none of those this keyword takes."),
    ZEL_E(MCIERR_MUST_USE_SHAREABLE, "The driver is in use; open the device as shareable to use it too."),
    ZEL_E(MCIERR_MISSING_DEVICE_NAME, "The command names no device."),
    ZEL_E(MCIERR_BAD_TIME_FORMAT, "The time format is not valid."),
    ZEL_E(MCIERR_NO_CLOSING_QUOTE, "A quoted value has no closing quote."),
    ZEL_E(MCIERR_DUPLICATE_FLAGS, "A keyword was given twice."),
    ZEL_E(MCIERR_INVALID_FILE, "The device cannot play this file."),
    ZEL_E(MCIERR_NULL_PARAMETER_BLOCK, "The command came without its parameter block."),
    ZEL_E(MCIERR_UNNAMED_RESOURCE, "A file without a name cannot be saved; give it one."),
    ZEL_E(MCIERR_NEW_REQUIRES_ALIAS, "A new element needs an alias."),
    ZEL_E(MCIERR_NOTIFY_ON_AUTO_OPEN, "A device opened implicitly cannot notify."),
    ZEL_E(MCIERR_NO_ELEMENT_ALLOWED, "This device takes no file name."),
    ZEL_E(MCIERR_NONAPPLICABLE_FUNCTION, "The commands cannot run in this order."),
    ZEL_E(MCIERR_ILLEGAL_FOR_AUTO_OPEN, "A device opened implicitly cannot run this command."),
    ZEL_E(MCIERR_FILENAME_REQUIRED, "The file name is not valid."),
    ZEL_E(MCIERR_EXTRA_CHARACTERS, "Text follows a quoted value."),
    ZEL_E(MCIERR_DEVICE_NOT_INSTALLED, "The device is not installed."),
    ZEL_E(MCIERR_GET_CD, "The file or device cannot be reached."),
    ZEL_E(MCIERR_SET_CD, "The folder cannot be made current."),
    ZEL_E(MCIERR_SET_DRIVE, "The drive cannot be made current."),
    ZEL_E(MCIERR_DEVICE_LENGTH, "The device or driver name is too long (78 characters at most)."),
    ZEL_E(MCIERR_DEVICE_ORD_LENGTH, "The device or driver name is too long (68 characters at most)."),
    ZEL_E(MCIERR_NO_INTEGER, "A keyword that takes a number was given none."),
    ZEL_E(MCIERR_WAVE_OUTPUTSINUSE, "Every sound output that plays this format is busy."),
    ZEL_E(MCIERR_WAVE_SETOUTPUTINUSE, "The chosen sound output is busy."),
    ZEL_E(MCIERR_WAVE_INPUTSINUSE, "Every sound input that records this format is busy."),
    ZEL_E(MCIERR_WAVE_SETINPUTINUSE, "The chosen sound input is busy."),
    ZEL_E(MCIERR_WAVE_OUTPUTUNSPECIFIED, "No sound output is chosen; any suitable one will do."),
    ZEL_E(MCIERR_WAVE_INPUTUNSPECIFIED, "No sound input is chosen; any suitable one will do."),
    ZEL_E(MCIERR_WAVE_OUTPUTSUNSUITABLE, "No sound output plays this format."),
    ZEL_E(MCIERR_WAVE_SETOUTPUTUNSUITABLE, "The chosen sound output does not play this format."),
    ZEL_E(MCIERR_WAVE_INPUTSUNSUITABLE, "No sound input records this format."),
    ZEL_E(MCIERR_WAVE_SETINPUTUNSUITABLE, "The chosen sound input does not record this format."),
    ZEL_E(MCIERR_SEQ_DIV_INCOMPATIBLE, "The song-position and SMPTE time formats cannot be used together."),
    ZEL_E(MCIERR_SEQ_PORT_INUSE, "The MIDI port is busy."),
    ZEL_E(MCIERR_SEQ_PORT_NONEXISTENT, "The MIDI device is not installed."),
    ZEL_E(MCIERR_SEQ_PORT_MAPNODEVICE, "The MIDI set-up names a device that is not installed."),
    ZEL_E(MCIERR_SEQ_PORT_MISCERROR, "The MIDI port failed."),
    ZEL_E(MCIERR_SEQ_TIMER, "No timer is free."),
    ZEL_E(MCIERR_SEQ_PORTUNSPECIFIED, "No MIDI port is chosen."),
    ZEL_E(MCIERR_SEQ_NOMIDIPRESENT, "No MIDI device is installed."),
    ZEL_E(MCIERR_NO_WINDOW, "There is no window to show the picture in."),
    ZEL_E(MCIERR_CREATEWINDOW, "The window could not be made or used."),
    ZEL_E(MCIERR_FILE_READ, "The file could not be read."),
    ZEL_E(MCIERR_FILE_WRITE, "The file could not be written."),
    ZEL_E(MCIERR_NO_IDENTITY, "The device does not say what it is."),
    ZEL_E(MCIERR_CUSTOM_DRIVER_BASE, ""),
    ZEL_E(MCIERR_SET_DRIVERSDATA, ""),
    ZEL_E(MCIERR_NO_DEVICE, ""),
    ZEL_E(MCIERR_INSUFFICIENT_BUFFER, ""),
    ZEL_E(MCIERR_DEVICE_BUSY, ""),
    ZEL_E(MCIERR_INVALID_HANDLE, ""),
    ZEL_E(MCIERR_DEVICE_NOT_OPEN, ""),
    ZEL_E(MCIERR_ACCESS_DENIED, ""),
    ZEL_E(MCIERR_MISSING_PARAM, ""),
    ZEL_E(MCIERR_LOADDLL_SPTI, ""),
    ZEL_E(MCIERR_DATAFORMAT_ERROR, ""),
    ZEL_E(MCIERR_ZEL_NO_OBJECT, ""),
    ZEL_E(MCIERR_ZEL_NO_HEADER, ""),
    ZEL_E(MCIERR_DEVICE_NOT_SUPPORTED, ""),
    ZEL_E(MCIERR_LOADDLL_EJECT, ""),
    ZEL_E(MCIERR_LOADDLL_WTSAPI32, ""),
    ZEL_E(MCIERR_BACKGROUND, ""),
    ZEL_E(MCIERR_EXCEPTION_ERROR, ""),
    ZEL_E(MCIERR_OTHER_WIN32_ERROR, ""),
    ZEL_E(MCIERR_SPTI_COMMAND, ""),
    ZEL_E(MCIERR_SPTI_TRANS_ERROR, ""),
    ZEL_E(MCIERR_SPTI_INSUFFICIENT_BUFFER, ""),
    ZEL_E(MCIERR_SPTI_BAD_ID, ""),
    ZEL_E(MCIERR_SPTI_BAD_LENGTH, ""),
    ZEL_E(MCIERR_SPTI_DEVICE_NOT_SUPPORTED, ""),
    ZEL_E(MCIERR_SPTI_NO_RESPONSE, ""),
    ZEL_E(MCIERR_SPTI_SERVICE_ERROR, ""),
    ZEL_E(MCIERR_SPTI_NO_DEVICE, ""),
    ZEL_E(MCIERR_SPTI_DATAFORMAT_ERROR, ""),
    ZEL_E(MCIERR_FOLDER_OTHER_ERROR, ""),
    ZEL_E(MCIERR_FOLDER_INVALID_PARAM, ""),
    ZEL_E(MCIERR_FOLDER_FILE_NOT_FOUND, ""),
    ZEL_E(MCIERR_FOLDER_PATH_NOT_FOUND, ""),
    ZEL_E(MCIERR_SPTI_EXCEPTION_ERROR, ""),
    ZEL_E(MCIERR_SPTI_OTHER_WIN32_ERROR, ""),
};

#undef ZEL_E

// Compares the code with every row until one matches exactly and returns nullptr when none does.
// It applies no mask, so each caller decides first whether high bits count; errorName strips them,
// while errorText keeps them.
const Entry* find(std::uint32_t code) {
  for (const Entry& entry : kEntries)
    if (entry.code == code) return &entry;
  return nullptr;
}

} // namespace

// Looks up only the low 16 bits, so a code with a higher bit set names the same row as the code
// without it. For example, MCIERR_DEVICE_BUSY | 0x10000 yields "MCIERR_DEVICE_BUSY".
std::string_view errorName(std::uint32_t code) {
  const Entry* entry = find(code & 0xFFFF);
  // An unknown code yields kNoSettingErrcode rather than an empty view, so a caller always has a
  // name to show.
  return entry ? entry->name : kNoSettingErrcode;
}

std::string_view errorText(std::uint32_t code) {
  // Driver codes, with or without the layer's bit, have no text.
  if (code >= MCIERR_CUSTOM_DRIVER_BASE) return {};
  // Codes below the driver base are looked up exactly as given, with no mask.
  const Entry* entry = find(code);
  // An unknown code, and a row whose text is empty such as MCIERR_NO_ERROR, both come back as an
  // empty view, which callers read as having no text.
  return entry ? entry->text : std::string_view{};
}

} // namespace quenbar::zel
