// The name and text tables of the error codes.
#include "zel/zelapi/error_names.h"

#include "zel/zelapi/zel_mci.h"

namespace quenbar::zel {
namespace {

struct Entry {
  std::uint32_t code;
  std::string_view name;
  std::string_view text;
};

#define ZEL_E(code, text)                                                                                              \
  { code, #code, text }

constexpr Entry kEntries[] = {
    ZEL_E(MCIERR_NO_ERROR, ""),
    ZEL_E(MCIERR_BASE, ""),
    ZEL_E(MCIERR_INVALID_DEVICE_ID, "Invalid device ID. Use the ID given to the device when the device was opened."),
    ZEL_E(MCIERR_UNRECOGNIZED_KEYWORD, "The driver cannot recognize the specified command parameter."),
    ZEL_E(MCIERR_UNRECOGNIZED_COMMAND, "The driver cannot recognize the specified command."),
    ZEL_E(MCIERR_HARDWARE, "There is a problem with your media device. Make sure it is working correctly."),
    ZEL_E(MCIERR_INVALID_DEVICE_NAME, "The specified device is not open or is not recognized."),
    ZEL_E(MCIERR_OUT_OF_MEMORY, "There is not enough memory available for this task."),
    ZEL_E(MCIERR_DEVICE_OPEN, "The device name is already being used as an alias by this application."),
    ZEL_E(MCIERR_CANNOT_LOAD_DRIVER, "The specified device driver could not be loaded."),
    ZEL_E(MCIERR_MISSING_COMMAND_STRING, "No command was specified."),
    ZEL_E(MCIERR_PARAM_OVERFLOW, "The output string was too large to fit in the return buffer."),
    ZEL_E(MCIERR_MISSING_STRING_ARGUMENT, "The specified command requires a character-string parameter."),
    ZEL_E(MCIERR_BAD_INTEGER, "The specified integer is invalid for this command."),
    ZEL_E(MCIERR_PARSER_INTERNAL, "The device driver returned an invalid return type."),
    ZEL_E(MCIERR_DRIVER_INTERNAL, "There is a problem with the device driver."),
    ZEL_E(MCIERR_MISSING_PARAMETER, "The specified command requires a parameter. Please supply one."),
    ZEL_E(MCIERR_UNSUPPORTED_FUNCTION, "The device you are using does not support the specified command."),
    ZEL_E(MCIERR_FILE_NOT_FOUND, "Cannot find the specified file."),
    ZEL_E(MCIERR_DEVICE_NOT_READY, "The device driver is not ready."),
    ZEL_E(MCIERR_INTERNAL, "A problem occurred in initializing the device."),
    ZEL_E(MCIERR_DRIVER, "The device driver reported an error."),
    ZEL_E(MCIERR_CANNOT_USE_ALL, "The device name \"all\" is not allowed for this command."),
    ZEL_E(MCIERR_MULTIPLE, "Errors occurred in more than one device."),
    ZEL_E(MCIERR_EXTENSION_NOT_FOUND, "Cannot determine the device type from the given filename extension."),
    ZEL_E(MCIERR_OUTOFRANGE, "The specified parameter is out of range for the specified command."),
    ZEL_E(MCIERR_FLAGS_NOT_COMPATIBLE, "The specified parameters cannot be used together."),
    ZEL_E(MCIERR_FILE_NOT_SAVED, "Cannot save the specified file."),
    ZEL_E(MCIERR_DEVICE_TYPE_REQUIRED, "Cannot find the specified device."),
    ZEL_E(MCIERR_DEVICE_LOCKED, "The specified device is being closed. Wait a few seconds, and then try again."),
    ZEL_E(MCIERR_DUPLICATE_ALIAS, "The specified alias is already being used in this application."),
    ZEL_E(MCIERR_BAD_CONSTANT, "The specified parameter is invalid for this command."),
    ZEL_E(MCIERR_MUST_USE_SHAREABLE, "The device driver is already in use. To share it, use the shareable parameter."),
    ZEL_E(MCIERR_MISSING_DEVICE_NAME, "The specified command requires an alias, file, driver, or device name."),
    ZEL_E(MCIERR_BAD_TIME_FORMAT, "The specified value for the time format is invalid."),
    ZEL_E(MCIERR_NO_CLOSING_QUOTE, "A closing double-quotation mark is missing from the parameter value."),
    ZEL_E(MCIERR_DUPLICATE_FLAGS, "A parameter or value was specified twice. Specify it only once."),
    ZEL_E(MCIERR_INVALID_FILE, "The specified file cannot be played on the specified device."),
    ZEL_E(MCIERR_NULL_PARAMETER_BLOCK, "A null parameter block was passed to the driver."),
    ZEL_E(MCIERR_UNNAMED_RESOURCE, "Cannot save an unnamed file. Supply a filename."),
    ZEL_E(MCIERR_NEW_REQUIRES_ALIAS, "You must specify an alias when using the \"new\" parameter."),
    ZEL_E(MCIERR_NOTIFY_ON_AUTO_OPEN, "Cannot use the \"notify\" flag with auto-opened devices."),
    ZEL_E(MCIERR_NO_ELEMENT_ALLOWED, "Cannot use a filename with the specified device."),
    ZEL_E(MCIERR_NONAPPLICABLE_FUNCTION, "Cannot carry out the commands in the order specified."),
    ZEL_E(MCIERR_ILLEGAL_FOR_AUTO_OPEN, "Cannot carry out the specified command on an auto-opened device."),
    ZEL_E(MCIERR_FILENAME_REQUIRED, "The filename is invalid. Make sure the filename is not longer than 8 characters."),
    ZEL_E(MCIERR_EXTRA_CHARACTERS, "Cannot specify extra characters after a string enclosed in quotation marks."),
    ZEL_E(MCIERR_DEVICE_NOT_INSTALLED, "The specified device is not installed on the system."),
    ZEL_E(MCIERR_GET_CD, "Cannot access the specified file or MCI device."),
    ZEL_E(MCIERR_SET_CD, "Cannot access the specified file or MCI device."),
    ZEL_E(MCIERR_SET_DRIVE, "Cannot access the specified file or MCI device."),
    ZEL_E(MCIERR_DEVICE_LENGTH, "Specify a device or driver name that is less than 79 characters."),
    ZEL_E(MCIERR_DEVICE_ORD_LENGTH, "Specify a device or driver name that is less than 69 characters."),
    ZEL_E(MCIERR_NO_INTEGER, "The specified command requires an integer parameter. Please provide one."),
    ZEL_E(MCIERR_WAVE_OUTPUTSINUSE, "All wave devices that can play files in the current format are in use."),
    ZEL_E(MCIERR_WAVE_SETOUTPUTINUSE, "Cannot set the current wave device for play back. It is in use."),
    ZEL_E(MCIERR_WAVE_INPUTSINUSE, "All wave devices that can record files in the current format are in use."),
    ZEL_E(MCIERR_WAVE_SETINPUTINUSE, "Cannot set the current wave device for recording. It is in use."),
    ZEL_E(MCIERR_WAVE_OUTPUTUNSPECIFIED, "Any compatible waveform playback device may be used."),
    ZEL_E(MCIERR_WAVE_INPUTUNSPECIFIED, "Any compatible waveform recording device may be used."),
    ZEL_E(MCIERR_WAVE_OUTPUTSUNSUITABLE, "No wave device that can play files in the current format is installed."),
    ZEL_E(MCIERR_WAVE_SETOUTPUTUNSUITABLE, "The device cannot play the current file format."),
    ZEL_E(MCIERR_WAVE_INPUTSUNSUITABLE, "No wave device that can record files in the current format is installed."),
    ZEL_E(MCIERR_WAVE_SETINPUTUNSUITABLE, "The device cannot record in the current file format."),
    ZEL_E(MCIERR_SEQ_DIV_INCOMPATIBLE, "The time formats of the \"song pointer\" and SMPTE are mutually exclusive."),
    ZEL_E(MCIERR_SEQ_PORT_INUSE, "The specified MIDI port is already in use."),
    ZEL_E(MCIERR_SEQ_PORT_NONEXISTENT, "The specified MIDI device is not installed on the system."),
    ZEL_E(MCIERR_SEQ_PORT_MAPNODEVICE, "The current MIDI setup refers to a MIDI device that is not installed."),
    ZEL_E(MCIERR_SEQ_PORT_MISCERROR, "An error occurred with the specified port."),
    ZEL_E(MCIERR_SEQ_TIMER, "All multimedia timers are being used by other applications."),
    ZEL_E(MCIERR_SEQ_PORTUNSPECIFIED, "There is no current MIDI port."),
    ZEL_E(MCIERR_SEQ_NOMIDIPRESENT, "There are no MIDI devices installed on the system."),
    ZEL_E(MCIERR_NO_WINDOW, "There is no display window."),
    ZEL_E(MCIERR_CREATEWINDOW, "Could not create or use window."),
    ZEL_E(MCIERR_FILE_READ, "Cannot read the specified file."),
    ZEL_E(MCIERR_FILE_WRITE, "Cannot write to the specified file."),
    ZEL_E(MCIERR_NO_IDENTITY, "The device has no identity."),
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

const Entry* find(std::uint32_t code) {
  for (const Entry& entry : kEntries)
    if (entry.code == code) return &entry;
  return nullptr;
}

} // namespace

std::string_view errorName(std::uint32_t code) {
  const Entry* entry = find(code & 0xFFFF);
  return entry ? entry->name : kNoSettingErrcode;
}

std::string_view errorText(std::uint32_t code) {
  // Driver codes, with or without the layer's bit, have no text.
  if (code >= MCIERR_CUSTOM_DRIVER_BASE) return {};
  const Entry* entry = find(code);
  return entry ? entry->text : std::string_view{};
}

} // namespace quenbar::zel
