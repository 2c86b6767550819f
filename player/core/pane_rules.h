// How the frame's left column is shared between the PC folder tree (above) and the recorder tree
// (below) when the frame is resized or the folder tree's rows change.
#pragma once

namespace quenbar::player {

// The folder tree's pane height out of `available` pixels for both panes: the height the user
// chose (or the saved one), grown up to what the folder tree's rows need as long as the recorder
// tree keeps what its own rows need; never more than `available`.
int folderPaneHeight(int available, int chosen, int folderNeeds, int deviceNeeds);

} // namespace quenbar::player
