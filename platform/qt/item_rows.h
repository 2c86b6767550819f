// Rows of item views as tall as their font needs: a small icon, or a text line with room above and
// below it for the focus frame, so that descenders ("_", "g") stay inside the row.
#pragma once

class QAbstractItemView;
class QTreeView;
class QFontMetrics;

#pragma GCC visibility push(default)
namespace quenbar::qt {

int itemRowHeight(const QFontMetrics& metrics, int iconSize = 16);

// Gives every row of `view` the height of its font (followed when the font changes).
void useFontRowHeight(QAbstractItemView& view, int iconSize = 16);

// The height `view` needs to show each of its rows (those of expanded items) whole, with no
// vertical scroll bar: its frame, header, rows and the horizontal scroll bar when that shows.
int rowsHeight(const QTreeView& view);

} // namespace quenbar::qt
#pragma GCC visibility pop
