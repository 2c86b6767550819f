// The shared icon table of the folder trees and the paired-icon item insertion.
#include "player/windows/tree_ctrl_ex.h"

#include <QKeyEvent>
#include <QPixmap>
#include <QVariant>
#include <array>

#include "player/windows/picture_source.h"

namespace quenbar::player {

namespace {

constexpr std::array<int, 16> kIconTable = {164, 166,  167,  163,  162,  168,  169,  170,
                                            171, 1192, 1193, 1060, 1201, 1227, 1187, 1189};
constexpr const char* kImageListProperty = "quenbarImageList";
// Each level's indent. The classic control's 19 pixels leave the deepest labels (a date folder in
// the schedule folder) no room beside the vertical scroll bar in the 140-pixel pane of the
// default layout: the items draw wider margins around their pictures than that control did.
constexpr int kTreeIndent = 10;

} // namespace

QIcon CImageList::icon(int index) const {
  return index >= 0 && index < count() ? m_icons[static_cast<std::size_t>(index)] : QIcon();
}

void CTreeCtrlEx::LoadIcons(QTreeWidget& tree, CImageList& images) {
  images.clear();
  for (int id : kIconTable) {
    QImage picture = loadPicture(static_cast<unsigned>(id));
    images.add(picture.isNull() ? QIcon() : QIcon(QPixmap::fromImage(picture)));
  }
  tree.setProperty(kImageListProperty, QVariant::fromValue(static_cast<void*>(&images)));
}

const CImageList* CTreeCtrlEx::imageListOf(const QTreeWidget& tree) {
  return static_cast<const CImageList*>(tree.property(kImageListProperty).value<void*>());
}

void CTreeCtrlEx::applyTreeStyle(QTreeWidget& tree) {
  tree.setRootIsDecorated(false);
  tree.setIndentation(kTreeIndent);
  tree.setIconSize(QSize(16, 16));
}

int CTreeCtrlEx::IconIndex(int iconId) {
  for (std::size_t i = 0; i < kIconTable.size(); ++i)
    if (kIconTable[i] == iconId) return static_cast<int>(i);
  return 0;
}

int CTreeCtrlEx::selectedIconOf(int iconId) {
  switch (iconId) {
  case 163: return 162;
  case 168: return 169;
  case 170: return 171;
  case 1187: return 1189;
  default: return iconId;
  }
}

QTreeWidgetItem* CTreeCtrlEx::InsertIconItem(QTreeWidgetItem* parent, const QString& text, int iconId) {
  if (!parent) return nullptr;
  auto* item = new QTreeWidgetItem(parent, {text});
  int image = IconIndex(iconId), selected = IconIndex(selectedIconOf(iconId));
  item->setData(0, kImageRole, image);
  item->setData(0, kSelectedImageRole, selected);
  const CImageList* images = parent->treeWidget() ? imageListOf(*parent->treeWidget()) : nullptr;
  if (images) {
    QIcon icon = images->icon(image);
    QIcon chosen = images->icon(selected);
    if (!chosen.isNull() && selected != image) {
      // The selected picture shows while the item is selected.
      for (const QSize& size : chosen.availableSizes()) icon.addPixmap(chosen.pixmap(size), QIcon::Selected);
    }
    item->setIcon(0, icon);
  }
  return item;
}

bool CTreeCtrlEx::takeDeleteShortcut(QEvent* e) {
  if (e->type() != QEvent::ShortcutOverride || static_cast<QKeyEvent*>(e)->key() != Qt::Key_Delete) return false;
  e->accept();
  return true;
}

} // namespace quenbar::player
