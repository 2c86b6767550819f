// For the window tests: whether the labels of a tree read whole where it stands now.
#pragma once

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace quenbar::player::testing {

// The items that are shown (their parents expanded).
inline std::vector<QTreeWidgetItem*> shownItems(QTreeWidget& tree) {
  std::vector<QTreeWidgetItem*> out;
  for (QTreeWidgetItemIterator it(&tree); *it; ++it) {
    bool shown = !(*it)->isHidden();
    for (QTreeWidgetItem* p = (*it)->parent(); p && shown; p = p->parent()) shown = p->isExpanded();
    if (shown) out.push_back(*it);
  }
  return out;
}

// Every shown item's label is drawn whole inside the view: neither elided nor beyond the view's
// right or (unless the view scrolls) bottom edge.
inline void expectLabelsWhole(QTreeWidget& tree, bool allRowsInView = true) {
  const QRect view = tree.viewport()->rect();
  const QFontMetrics fm(tree.font());
  for (QTreeWidgetItem* item : shownItems(tree)) {
    QStyleOptionViewItem opt;
    opt.initFrom(&tree);
    opt.rect = tree.visualItemRect(item);
    opt.text = item->text(0);
    opt.icon = item->icon(0);
    opt.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    opt.decorationSize = tree.iconSize();
    opt.font = tree.font();
    opt.fontMetrics = fm;
    const QRect text = tree.style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, &tree);
    const int needed = fm.horizontalAdvance(item->text(0));
    EXPECT_LE(text.left() + needed, view.right() + 1) << item->text(0).toStdString() << " runs past the view";
    EXPECT_LE(needed, text.width()) << item->text(0).toStdString() << " is cut short";
    if (allRowsInView) {
      EXPECT_LE(opt.rect.bottom(), view.bottom()) << item->text(0).toStdString() << " is below the view";
    }
    EXPECT_GE(opt.rect.height(), fm.height() + 2) << item->text(0).toStdString() << ": the row clips its text";
  }
}

} // namespace quenbar::player::testing
