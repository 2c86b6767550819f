// The recorder tree's contents from the recorders' states.
#include "player/core/recorder_tree_model.h"

#include <gtest/gtest.h>

#include <cstring>

#include "player/core/transfer_rules.h"

namespace {

using namespace quenbar::player;

// Collects the folder codes in tree order, so that a whole folder layout can be compared in one
// check.
std::vector<int> codes(const RecorderItem& item) {
  std::vector<int> out;
  for (const auto& f : item.folders) out.push_back(f.code);
  return out;
}

TEST(RecorderTreeModel, RecordersShowOnlyWhilePresentWavFirst) {
  // `absent` keeps a device id but is not connected, which shows that the id alone does not
  // produce an item.
  RecorderPresence wav{true, "TMX-SIM1"}, dss{true, "KQ70"}, absent{false, "TMX-SIM1"};
  EXPECT_TRUE(buildRecorderTree(absent, {false, ""}, 1).empty());

  auto both = buildRecorderTree(wav, dss, 1);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].family, kFamilyWav);
  EXPECT_EQ(both[0].kind, RECORDER_KIND_WAV);
  EXPECT_EQ(both[0].label, "TMX-SIM1");
  // The WAV recorder gets codes 10 to 13. The DSS recorder below gets 10, 11 and 13, since it has
  // no folder C.
  EXPECT_EQ(codes(both[0]), (std::vector<int>{10, 11, 12, 13}));
  EXPECT_EQ(both[1].family, kFamilyDss);
  EXPECT_EQ(both[1].label, "KQ-70");
  EXPECT_EQ(codes(both[1]), (std::vector<int>{10, 11, 13}));

  // Only a DSS recorder: it is the only item, not a WAV slot without a recorder.
  auto dssOnly = buildRecorderTree(absent, dss, 1);
  ASSERT_EQ(dssOnly.size(), 1u);
  EXPECT_EQ(dssOnly[0].family, kFamilyDss);

  // "BK-350PC" is exactly eight characters, so the cut id matches the model and folder S (13) is
  // left out.
  auto bk350 = buildRecorderTree({true, "BK-350PC"}, {false, ""}, 1);
  ASSERT_EQ(bk350.size(), 1u);
  EXPECT_EQ(codes(bk350[0]), (std::vector<int>{10, 11, 12}));
}

TEST(RecorderTreeModel, LabelsPathsAndTransfersOfTheFolders) {
  struct Label {
    const char* id;
    std::uint32_t language;
    const char* label;
  } labels[] = {{"KQ70", 1, "KQ-70"}, {"KQ-70", 1, "KQ-70"}, {"  ", 1, "KQ-70"},
                {"KQ70", 0, "B-30"},  {"KQ70", 16, "B-30"},  {" DS2 ", 1, "DS2"}};
  for (const auto& l : labels) EXPECT_EQ(dssModelLabel(l.id, l.language), l.label) << l.id << " " << l.language;
  EXPECT_EQ(wavModelLabel(" TMX1  "), "TMX1");

  auto tree = buildRecorderTree({true, "TMX-SIM1"}, {true, "KQ70"}, 1);
  const auto& wav = tree[0];
  const auto& dss = tree[1];
  // The folder path uses the DSS label "KQ-70", while the transfer texts use the WAV id "TMX-SIM1"
  // and end with a backslash.
  EXPECT_EQ(recorderFolderPath(dss, dss.folders[0]), "KQ-70\\DSS_FLDA");
  EXPECT_EQ(transferRecorderText(wav, &wav.folders[2]), "TMX-SIM1\\DSS_FLDC\\");
  EXPECT_EQ(transferRecorderText(wav, nullptr), "TMX-SIM1\\");
  // Position 3 is S on the DSS recorder and C on the WAV recorder.
  EXPECT_EQ(std::make_pair(dss.folders[2].request, dss.folders[2].destination), std::make_pair(kRequestS, 4));
  EXPECT_EQ(dss.folders[2].menuId, 1168u);
  EXPECT_EQ(std::make_pair(wav.folders[2].request, wav.folders[2].destination), std::make_pair(kRequestC, 3));
  EXPECT_EQ(wav.folders[2].menuId, 1185u);
  EXPECT_EQ(std::make_pair(wav.folders[3].request, wav.folders[3].destination), std::make_pair(kRequestS, 4));
}

TEST(RecorderTreeModel, ArrivalAndDepartureNameTheFamilyThatChanged) {
  auto none = buildRecorderTree({false, ""}, {false, ""}, 1);
  auto dss = buildRecorderTree({false, ""}, {true, "KQ70"}, 1);
  auto both = buildRecorderTree({true, "TMX-SIM1"}, {true, "KQ70"}, 1);
  // Trees are built from presence pairs, so these checks exercise only family membership and not
  // the labels.
  EXPECT_EQ(arrivedFamily(none, dss), kFamilyDss);
  EXPECT_EQ(arrivedFamily(dss, both), kFamilyWav); // the newcomer, not the first item
  EXPECT_EQ(arrivedFamily(both, dss), 0);
  EXPECT_EQ(departedFamilies(both, dss), kFamilyWav);
  // Both families leaving together give both bits.
  EXPECT_EQ(departedFamilies(both, none), kFamilyWav | kFamilyDss);
  EXPECT_EQ(departedFamilies(none, both), 0);
}

TEST(RecorderTreeModel, PresenceFromTheConnectionState) {
  DEVICESTATE state;
  // The id fills all eight bytes, which checks that presenceOf stops at the array's end and not at
  // a NUL it cannot find.
  std::memcpy(state.deviceId, "ABCDEFGH", 8); // eight bytes without a NUL
  state.connected = 1;
  auto p = presenceOf(state);
  EXPECT_TRUE(p.connected);
  EXPECT_EQ(p.deviceId, "ABCDEFGH");
}

} // namespace
