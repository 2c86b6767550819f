// File data with ECC: a file-data read asks for whole 576-byte units, reads them into the receive
// buffer in pieces (as the reply read does) and decodes them: each half with its ECC when the unit
// says it carries one, up to the file's last unit.
#include <cstring>

#include "driver/tmxusb/tmx.h"
#include "proto/ecc.h"

namespace quenbar::tmxusb {

using namespace kernel;
using namespace proto; // the data units and their ECC

static_assert(kReceiveBufferSize == kMaxDataRead / kUnitDataSize * kUnitSize,
              "the receive buffer holds the units of the longest file-data read");

std::uint32_t CTmx::TmxIoctlGetTMXFileData(const IrpPtr& irp) {
  retry_ = 0;
  bulkInTimeout_ = kDefaultTimeoutMs;
  requested_ = remaining_ = irp->outputLength / kUnitDataSize * kUnitSize;
  fileReadPos_ = 0;
  pieceDeadline_ = clock_.now() + Clock::Duration(bulkInTimeout_);
  return submitDataPiece(irp, receive_.data());
}

void CTmx::decodeFileUnits(Irp& irp) {
  const std::uint32_t units = irp.outputLength / kUnitDataSize;
  std::uint8_t* out = irp.systemBuffer.data();
  for (std::uint32_t u = 0; u < units; ++u) {
    std::uint8_t* unit = receive_.data() + static_cast<std::size_t>(u) * kUnitSize;
    std::uint8_t* data = unit + kUnitData;
    if (unit[kUnitEccFlag] != 0) {
      // A stored ECC with one wrong bit (kEccAreaError) fails the read too, though the data is intact.
      if (CorrectionECC(data, unit + kUnitEccFirstHalf) > kEccCorrected ||
          CorrectionECC(data + kEccDataSize, unit + kUnitEccSecondHalf) > kEccCorrected) {
        irp.information = 0;
        driverStatus_ = kDriverStatusEccFailure;
        return;
      }
    }
    std::memcpy(out + static_cast<std::size_t>(u) * kUnitDataSize, data, kUnitDataSize);
    if (unit[kUnitLastFlag] == 0) {
      driverStatus_ = proto::kDriverEndOfData;
      return;
    }
  }
}

} // namespace quenbar::tmxusb
