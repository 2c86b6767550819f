// Which picture each of the recording dialog's four buttons shows: the choice over the button's
// drawing state and the dialog's recording state, kept apart from the widgets that draw it.
#pragma once

namespace quenbar::player {

enum class RecButton { kRec, kPause, kStop, kClose };

// What caused a button to be drawn.
enum class DrawAction { kEntire, kFocusChange, kSelectChange };

// The button's state as it is drawn: focused, held down, and whether any other state (such as
// disabled) is present, which makes the state no longer exactly focused or pressed.
struct ButtonDrawState {
  bool focus = false;
  bool selected = false;
  bool other = false;
};

// The dialog's flags that decide the looks.
struct RecDialogLooks {
  bool recBlocked = false; // m_bRecBlocked
  bool running = false;    // m_bRunning
  bool stopping = false;   // m_bStopping
  int pauseState = 0;      // m_nPauseState
};

// The picture id to draw.
unsigned recButtonPicture(RecButton button, ButtonDrawState state, DrawAction action, const RecDialogLooks& dialog);

} // namespace quenbar::player
