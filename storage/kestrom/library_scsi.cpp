// The SCSI road: one vendor command on a recorder's address, or on the recorder behind a drive.
#include "storage/kestrom/library.h"

namespace quenbar::kestrom {

int Library::scsiAt(ScsiAddress address, const std::array<std::uint8_t, 6>& cdb, DataDirection direction,
                    std::span<std::uint8_t> data) {
  if (!env_.scsi) return SPTIERR_TRANS_ERROR;
  ScsiCommand command;
  command.cdb = cdb;
  command.direction = data.empty() ? DataDirection::None : direction;
  command.data = data;
  command.timeoutMs = commandTimeoutMs(cdb);
  const ScsiOutcome outcome = env_.scsi->exec(address, command);
  return outcome.completed ? 0 : SPTIERR_TRANS_ERROR;
}

int Library::scsiCommand(char letter, const std::array<std::uint8_t, 6>& cdb, DataDirection direction,
                         std::span<std::uint8_t> data) {
  if (!env_.scsi) return SPTIERR_NO_DEVICE;
  const auto address = env_.scsi->driveAddress(letter);
  if (!address) return SPTIERR_NO_DEVICE;
  return scsiAt(*address, cdb, direction, data);
}
} // namespace quenbar::kestrom
