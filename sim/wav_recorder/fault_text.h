// Faults for the simulated WAV-family recorder written as text, one fault a line, so that a host
// program (devhost --faults=FILE) can switch them on for a recorder running in another process.
//
//   stall PIPE N           the next N transfers of PIPE (0 data, 1 command, 2 status) stall
//   silence PIPE N         the next N transfers of PIPE are never answered
//   zero-length PIPE N     the next N IN transfers of PIPE get a zero-length packet
//   split BYTES            the data pipe answers at most BYTES bytes a transfer (0: whole)
//   invalid-status N       the next N statuses are preceded by a not-yet-valid one
//   result R               the next command's device result is R (0..255)
//   no-ecc                 units carry no ECC
//   flip UNIT BYTE BIT     flip BIT of unit byte BYTE in unit UNIT of the next file read
//   early-last UNIT        unit UNIT of the next file read says "last"
//   unplug-after-units N   the recorder vanishes once N units of a file read went out
//
// Blank lines and lines starting with '#' are ignored.
#pragma once

#include <string>
#include <string_view>

#include "sim/wav_recorder/wav_recorder.h"

namespace quenbar::sim {

// Parses the text into `faults` (starting from defaults). False with a message naming the line
// on the first line that is not understood; `faults` is then unchanged.
bool parseFaults(std::string_view text, Faults& faults, std::string* error = nullptr);

} // namespace quenbar::sim
