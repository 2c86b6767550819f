// The left column's share between the two trees.
#include "player/core/pane_rules.h"

#include <algorithm>

namespace quenbar::player {

int folderPaneHeight(int available, int chosen, int folderNeeds, int deviceNeeds) {
  if (available <= 0) return 0;
  int height = std::clamp(chosen, 0, available);
  if (folderNeeds > height) height = std::max(height, std::min(folderNeeds, available - deviceNeeds));
  return height;
}

} // namespace quenbar::player
