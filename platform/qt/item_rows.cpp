// Item-view rows from the font's metrics.
#include "platform/qt/item_rows.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <algorithm>

namespace quenbar::qt {
namespace {

// Keeps the width the base delegate asks for and replaces only the height, read from the view's
// font metrics on each query, so a font change takes effect at the next layout.
class RowHeightDelegate : public QStyledItemDelegate {
public:
  RowHeightDelegate(QAbstractItemView& view, int iconSize)
      : QStyledItemDelegate(&view), view_(view), iconSize_(iconSize) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), itemRowHeight(view_.fontMetrics(), iconSize_));
  }

private:
  QAbstractItemView& view_;
  int iconSize_;
};

} // namespace

int itemRowHeight(const QFontMetrics& metrics, int iconSize) {
  // The font's line plus 2 pixels above and 2 below, but never less than the icon: font height 13
  // gives 17, font height 10 gives 14, raised to the 16 of the icon.
  return std::max(iconSize, metrics.height() + 4);
}

void useFontRowHeight(QAbstractItemView& view, int iconSize) {
  // Parented to the view, which therefore deletes it; replaces any delegate the view had.
  view.setItemDelegate(new RowHeightDelegate(view, iconSize));
}

int rowsHeight(const QTreeView& view) {
  int height = 2 * view.frameWidth();
  if (!view.isHeaderHidden()) height += view.header()->sizeHint().height();
  if (view.horizontalScrollBar()->isVisible()) height += view.horizontalScrollBar()->sizeHint().height();
  const QAbstractItemModel* model = view.model();
  if (!model) return height;
  // indexBelow walks only visible rows, skipping the children of collapsed items; with no rows,
  // only the frame, header and scroll bar are counted.
  for (QModelIndex row = model->index(0, 0, view.rootIndex()); row.isValid(); row = view.indexBelow(row))
    height += view.visualRect(row).height();
  return height;
}

} // namespace quenbar::qt
