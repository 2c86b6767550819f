// The recording dialog's button pictures by drawing state and recording state.
#include "player/core/rec_button_looks.h"

#include <gtest/gtest.h>

namespace quenbar::player {
namespace {

constexpr ButtonDrawState kNone{};
constexpr ButtonDrawState kFocus{true, false, false};
constexpr ButtonDrawState kHeld{true, true, false};
constexpr ButtonDrawState kHeldUnfocused{false, true, false};
constexpr ButtonDrawState kFocusDisabled{true, false, true};

constexpr RecDialogLooks kIdle{};
constexpr RecDialogLooks kBlockedIdle{true, false, false, 0};
constexpr RecDialogLooks kRecording{true, true, false, 0};
constexpr RecDialogLooks kStopping{true, true, true, 0};

RecDialogLooks paused(int phase) {
  return {true, true, false, phase};
}

TEST(RecButtonLooks, EachButtonShowsItsPictureForTheStateAndTheDialog) {
  using enum RecButton;
  using enum DrawAction;
  struct Case {
    const char* what;
    RecButton button;
    ButtonDrawState state;
    DrawAction action;
    RecDialogLooks dialog;
    unsigned picture;
  } cases[] = {
      {"rec normal", kRec, kNone, kEntire, kIdle, 141},
      {"rec focused", kRec, kFocus, kEntire, kIdle, 200},
      {"rec pressed", kRec, kHeld, kSelectChange, kIdle, 201},
      {"rec blocked, focused", kRec, kFocus, kFocusChange, kBlockedIdle, 142},
      {"rec blocked, pressed", kRec, kHeld, kSelectChange, kBlockedIdle, 142},
      {"rec blocked", kRec, kNone, kEntire, kRecording, 142},
      // Stop's disabled look comes after the two state tests.
      {"stop focused while stopping", kStop, kFocus, kEntire, kStopping, 181},
      {"stop while stopping", kStop, kNone, kEntire, kStopping, 184},
      {"stop disabled and focused while stopping", kStop, kFocusDisabled, kFocusChange, kStopping, 184},
      {"stop pressed", kStop, kHeld, kSelectChange, kRecording, 183},
      // Close is disabled while a recording runs, whatever its state.
      {"close while recording", kClose, kHeld, kSelectChange, kRecording, 1205},
      {"close blocked idle", kClose, kNone, kEntire, kBlockedIdle, 1204},
      {"close focused", kClose, kFocus, kEntire, kIdle, 1207},
      {"close pressed", kClose, kHeld, kSelectChange, kIdle, 1206},
      // Pause blinks: in phase 1 its normal picture is the lit one and the state tests are skipped.
      {"pause normal", kPause, kNone, kEntire, kRecording, 1196},
      {"pause paused, phase 2", kPause, kNone, kEntire, paused(2), 1196},
      {"pause paused, phase 1", kPause, kNone, kEntire, paused(1), 1199},
      {"pause focused, phase 1", kPause, kFocus, kEntire, paused(1), 1199},
      {"pause focused, phase 2", kPause, kFocus, kEntire, paused(2), 1198},
      {"pause pressed, phase 1", kPause, kHeld, kSelectChange, paused(1), 1197},
      // By the action when the state is neither exactly focused nor exactly pressed.
      {"focus change", kPause, kNone, kFocusChange, kRecording, 1198},
      {"select change, released", kStop, kNone, kSelectChange, kRecording, 181},
      {"select change, held without focus", kStop, kHeldUnfocused, kSelectChange, kRecording, 183},
      {"disabled, drawn whole", kClose, kFocusDisabled, kEntire, kIdle, 1204},
  };
  for (const auto& c : cases) EXPECT_EQ(recButtonPicture(c.button, c.state, c.action, c.dialog), c.picture) << c.what;
}

} // namespace
} // namespace quenbar::player
