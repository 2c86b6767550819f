// The icon table both folder trees and the folder dialog share, and item insertion with the
// paired icon an item shows while it is selected.
#pragma once

#include <QIcon>
#include <QString>
#include <QTreeWidget>
#include <vector>

namespace quenbar::player {

// The tree's image list: the icons in table order, each with its selected picture.
class CImageList {
public:
  void add(const QIcon& icon) { m_icons.push_back(icon); }
  int count() const { return static_cast<int>(m_icons.size()); }
  QIcon icon(int index) const;
  void clear() { m_icons.clear(); }

private:
  std::vector<QIcon> m_icons;
};

class CTreeCtrlEx {
public:
  // Item data roles: the image list positions of the normal and the selected picture.
  static constexpr int kImageRole = Qt::UserRole + 40;
  static constexpr int kSelectedImageRole = Qt::UserRole + 41;

  // Fills `images` (owned by the caller) with the 16 icons of the table and attaches it to `tree`.
  static void LoadIcons(QTreeWidget& tree, CImageList& images);
  // The icon's position in the table; 0 when the id is not in it.
  static int IconIndex(int iconId);
  // The icon an item shows while selected: 162 for 163, 169 for 168, 171 for 170, 1189 for 1187,
  // else the icon itself.
  static int selectedIconOf(int iconId);
  // A new last child of `parent` with the text and the icon (and its paired selected icon).
  static QTreeWidgetItem* InsertIconItem(QTreeWidgetItem* parent, const QString& text, int iconId);
  // The image list attached to `tree` (nullptr before LoadIcons).
  static const CImageList* imageListOf(const QTreeWidget& tree);
  // The look of a tree control with buttons and lines but none at the root: no button before the
  // top item, a tree control's indent per level, 16-pixel icons.
  static void applyTreeStyle(QTreeWidget& tree);
  // Takes the Delete key from the frame's shortcut before it fires, so that Delete in a tree never
  // runs the frame's delete command. True when `e` was that key (then accepted).
  static bool takeDeleteShortcut(QEvent* e);
};

} // namespace quenbar::player
