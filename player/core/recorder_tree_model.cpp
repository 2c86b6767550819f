// The recorder tree's contents from the recorders' connection states.
#include "player/core/recorder_tree_model.h"

#include <cstring>

#include "player/core/transfer_rules.h"
#include "player/res/command_ids.h"
#include "player/res/player_string_ids.h"

namespace quenbar::player {

namespace {

// Trims spaces only. For example, "  KQ70 " becomes "KQ70", and an all-blank or empty text becomes
// "".
std::string trimBlanks(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The folder items are shared by both families. Position 3 is folder S on the DSS recorder but
// folder C on the WAV recorder, where S takes position 4, and each item carries its own request,
// destination, menu and command.
const RecorderFolderItem kFolderA{
    1, IDS_FOLDER_A, 163, kFolderCodeA, "\\DSS_FLDA", kRequestA, 1, 1166, cmd::kTreeTransferFolderA};
const RecorderFolderItem kFolderB{
    2, IDS_FOLDER_B, 168, kFolderCodeB, "\\DSS_FLDB", kRequestB, 2, 1167, cmd::kTreeTransferFolderB};
const RecorderFolderItem kDssFolderS{3,    IDS_FOLDER_S,          1192, kFolderCodeS, "\\DSS_FLDS", kRequestS, 4,
                                     1168, cmd::kTreeTransferDssS};
const RecorderFolderItem kWavFolderC{3,    IDS_FOLDER_C,          170, kFolderCodeC, "\\DSS_FLDC", kRequestC, 3,
                                     1185, cmd::kTreeTransferWavC};
const RecorderFolderItem kWavFolderS{4,    IDS_FOLDER_S,          1192, kFolderCodeS, "\\DSS_FLDS", kRequestS, 4,
                                     1186, cmd::kTreeTransferWavS};

} // namespace

RecorderPresence presenceOf(const DEVICESTATE& state) {
  RecorderPresence p;
  p.connected = state.connected.load() != 0;
  // strnlen is bounded by the array's size, so an id that fills all 8 bytes without a NUL is still
  // read in full, and a shorter one stops at its NUL.
  p.deviceId.assign(state.deviceId, strnlen(state.deviceId, sizeof state.deviceId));
  return p;
}

std::string wavModelLabel(const std::string& deviceId) {
  return trimBlanks(deviceId);
}

std::string dssModelLabel(const std::string& deviceId, std::uint32_t language) {
  // Languages 0 and 16 get "B-30" whatever the id is.
  if (language == 0 || language == 16) return "B-30";
  std::string label = trimBlanks(deviceId);
  // "KQ70" is shown as "KQ-70"; an id that has the dash already keeps it.
  if (label.size() >= 2 && label.compare(0, 2, "KQ") == 0 && (label.size() == 2 || label[2] != '-'))
    label.insert(2, "-");
  // An id that is empty after trimming falls back to "KQ-70".
  return label.empty() ? "KQ-70" : label;
}

RecorderItem makeRecorderItem(int family, const std::string& deviceId, std::uint32_t language) {
  RecorderItem item;
  item.family = family;
  // The id is cut to 8 characters before labelling. The model check below compares this untrimmed
  // id, so only exactly "BK-350PC" drops folder S.
  item.deviceId = deviceId.substr(0, 8);
  if (family == kFamilyWav) {
    item.kind = RECORDER_KIND_WAV;
    item.label = wavModelLabel(item.deviceId);
    item.iconId = kWavRecorderIconId;
    item.folders = {kFolderA, kFolderB, kWavFolderC};
    if (item.deviceId != kModelWithoutScheduleFolder) item.folders.push_back(kWavFolderS);
  } else {
    item.kind = RECORDER_KIND_DSS;
    item.label = dssModelLabel(item.deviceId, language);
    item.iconId = kDssRecorderIconId;
    item.folders = {kFolderA, kFolderB, kDssFolderS};
  }
  return item;
}

std::vector<RecorderItem> buildRecorderTree(const RecorderPresence& wav, const RecorderPresence& dss,
                                            std::uint32_t language) {
  std::vector<RecorderItem> tree;
  // Pushing WAV before DSS gives the tree's order.
  if (wav.connected) tree.push_back(makeRecorderItem(kFamilyWav, wav.deviceId, language));
  if (dss.connected) tree.push_back(makeRecorderItem(kFamilyDss, dss.deviceId, language));
  return tree;
}

std::string recorderFolderPath(const RecorderItem& recorder, const RecorderFolderItem& folder) {
  return recorder.label + folder.folderName;
}

std::string transferRecorderText(const RecorderItem& recorder, const RecorderFolderItem* folder) {
  // Uses the raw id where the folder path uses the label. A null folder, as for the recorder item,
  // gives the id plus a backslash.
  return recorder.deviceId + (folder ? folder->folderName : std::string()) + "\\";
}

// Returns the first item of the family, or null when the family is absent.
const RecorderItem* findFamily(const std::vector<RecorderItem>& tree, int family) {
  for (const auto& item : tree)
    if (item.family == family) return &item;
  return nullptr;
}

// Returns only the first newcomer in `after`'s order, so if both families arrive at once, WAV is
// named.
int arrivedFamily(const std::vector<RecorderItem>& before, const std::vector<RecorderItem>& after) {
  for (const auto& item : after)
    if (!findFamily(before, item.family)) return item.family;
  return 0;
}

int departedFamilies(const std::vector<RecorderItem>& before, const std::vector<RecorderItem>& after) {
  // ORs together the family values of every item in `before` that `after` lacks.
  int bits = 0;
  for (const auto& item : before)
    if (!findFamily(after, item.family)) bits |= item.family;
  return bits;
}

} // namespace quenbar::player
