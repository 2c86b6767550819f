// The recording dialog's button pictures.
#include "player/core/rec_button_looks.h"

namespace quenbar::player {
namespace {

struct Pictures {
  unsigned normal, disabled, focused, pressed;
};

// Rec and Pause use the fifth and sixth slots of the play bar's set, Stop its STOP slot, Close
// the frame's own set. Pause is never drawn disabled.
constexpr Pictures kPictures[] = {
    {141, 142, 200, 201},
    {1196, 1196, 1198, 1197},
    {155, 184, 181, 183},
    {1204, 1205, 1207, 1206},
};
// Pause's normal picture while the paused texts are shown, so that it blinks with them.
constexpr unsigned kPauseBlinkPicture = 1199;

} // namespace

unsigned recButtonPicture(RecButton button, ButtonDrawState state, DrawAction action, const RecDialogLooks& dialog) {
  const Pictures& p = kPictures[static_cast<int>(button)];
  const bool blinkPhase = button == RecButton::kPause && dialog.pauseState == 1;
  bool disabledLook = false;
  if (button == RecButton::kRec) disabledLook = dialog.recBlocked;
  if (button == RecButton::kStop) disabledLook = dialog.stopping;

  if (button == RecButton::kClose && dialog.recBlocked && dialog.running) return p.disabled;
  if (!blinkPhase && !state.other) {
    if (state.focus && !state.selected) return button == RecButton::kRec && disabledLook ? p.disabled : p.focused;
    if (state.focus && state.selected) return button == RecButton::kRec && disabledLook ? p.disabled : p.pressed;
  }
  if (disabledLook) return p.disabled;
  switch (action) {
  case DrawAction::kFocusChange: return p.focused;
  case DrawAction::kSelectChange: return state.selected ? p.pressed : p.focused;
  case DrawAction::kEntire: break;
  }
  return blinkPhase ? kPauseBlinkPicture : p.normal;
}

} // namespace quenbar::player
