// Item-view rows from the font's metrics.
#include "platform/qt/item_rows.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QStyledItemDelegate>
#include <algorithm>

namespace quenbar::qt {
namespace {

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
  return std::max(iconSize, metrics.height() + 4);
}

void useFontRowHeight(QAbstractItemView& view, int iconSize) {
  view.setItemDelegate(new RowHeightDelegate(view, iconSize));
}

} // namespace quenbar::qt
