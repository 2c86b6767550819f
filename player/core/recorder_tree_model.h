// What the recorder tree shows, worked out from the device controller's state: at most one
// recorder item per family (the WAV recorder first), each with its folders, labels, icons, folder
// codes and the transfer each folder's context menu starts. A recorder is shown only while its
// family's state says connected.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/core/recorders.h"
#include "player/res/player_string_ids.h"

namespace quenbar::player {

inline constexpr unsigned kRootLabelId = IDS_RECORDER_TREE_ROOT; // "ﾚｺｰﾀﾞｰのﾌｫﾙﾀﾞｰ"
inline constexpr unsigned kRootIconId = 1060;
inline constexpr unsigned kWavRecorderIconId = 1227;
inline constexpr unsigned kDssRecorderIconId = 1201;

// Folder codes a selection stores (m_nDeviceFolder).
inline constexpr int kFolderCodeA = 10;
inline constexpr int kFolderCodeB = 11;
inline constexpr int kFolderCodeC = 12;
inline constexpr int kFolderCodeS = 13;
inline constexpr int kNoFolderCode = 255;

// The WAV recorder model that has folders A, B and C only.
inline constexpr const char* kModelWithoutScheduleFolder = "BK-350PC";

struct RecorderFolderItem {
  int position = 0;       // 1..4 under the recorder
  unsigned labelId = 0;   // 61458, 61459, 61460, 61798
  unsigned iconId = 0;    // 163, 168, 170, 1192
  int code = 0;           // kFolderCodeA..S
  std::string folderName; // "\DSS_FLDA" ...
  int request = 0;        // the transfer of its context menu: folder request ...
  int destination = 0;    // ... and PC destination
  unsigned menuId = 0;    // its context menu (1166, 1167, 1168, 1185, 1186)
  unsigned commandId = 0; // the menu's transfer command
};

struct RecorderItem {
  int family = 0;       // kFamilyWav or kFamilyDss
  int kind = 0;         // RECORDER_KIND_WAV or RECORDER_KIND_DSS
  std::string deviceId; // the 8-byte id, as a text (up to its first NUL)
  std::string label;    // the model label (m_strWavModel / m_strDssModel)
  unsigned iconId = 0;
  std::vector<RecorderFolderItem> folders;
};

// One family's state as the tree needs it.
struct RecorderPresence {
  bool connected = false;
  std::string deviceId;
};
RecorderPresence presenceOf(const DEVICESTATE& state);

// The tree below its root: the WAV recorder first, then the DSS recorder, each only when present.
std::vector<RecorderItem> buildRecorderTree(const RecorderPresence& wav, const RecorderPresence& dss,
                                            std::uint32_t language);
// The one family's item (shown or not).
RecorderItem makeRecorderItem(int family, const std::string& deviceId, std::uint32_t language);

// The WAV recorder's label: its id with blanks trimmed.
std::string wavModelLabel(const std::string& deviceId);
// The DSS recorder's label: "B-30" for languages 0 and 16; else the trimmed id with "-" after a
// leading "KQ", and "KQ-70" when that is empty.
std::string dssModelLabel(const std::string& deviceId, std::uint32_t language);

// The recorder folder path the file list and drags carry: label + folder name ("KQ-70\DSS_FLDA").
std::string recorderFolderPath(const RecorderItem& recorder, const RecorderFolderItem& folder);
// The recorder text a transfer from the tree names: id + folder name (none for the recorder
// item) + "\".
std::string transferRecorderText(const RecorderItem& recorder, const RecorderFolderItem* folder);

// The family that arrived between two trees (0 none): the arrival prompt names that recorder.
int arrivedFamily(const std::vector<RecorderItem>& before, const std::vector<RecorderItem>& after);
// The families that left between two trees (bits): their ports are closed.
int departedFamilies(const std::vector<RecorderItem>& before, const std::vector<RecorderItem>& after);
const RecorderItem* findFamily(const std::vector<RecorderItem>& tree, int family);

} // namespace quenbar::player
