// The file list: the document's records as rows drawn by the list, sorted by our own rules, the
// movable columns of its header with the sort mark, the hand-off of the selected row to playback,
// and the list's drag, copy and paste.
#include "player/windows/list_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionHeader>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include "platform/qt/item_rows.h"
#include "platform/text/format.h"
#include "platform/text/message_box.h"
#include "player/core/file_list_formats.h"
#include "player/core/view_keys.h"
#include "player/res/command_ids.h"
#include "player/res/player_menus.h"
#include "player/res/player_string_ids.h"
#include "player/windows/dialog_bar.h"
#include "player/windows/dialog_runner.h"
#include "player/windows/dictation_app.h"
#include "player/windows/frame_playback.h"
#include "player/windows/frame_services.h"
#include "player/windows/picture_source.h"
#include "player/windows/player_message_box.h"
#include "player/windows/player_messages.h"
#include "player/windows/shell_ops.h"
#include "player/windows/window_text.h"

namespace quenbar::player {
namespace {

namespace fs = std::filesystem;
constexpr const char* kListViewSection = "Download\\ListViewSetting";

// The document's view of the application and the frame.
class AppDocHost : public IDocHost {
public:
  AppDocHost(CDictationApp& app, FrameServices& frame) : m_app(app), m_frame(frame) {}
  std::string curFolder() const override { return m_app.m_strCurFolder; }
  int activeTree() const override { return m_app.m_nActiveTree; }
  int deviceKind() const override { return m_app.m_nDeviceKind; }
  int selFolder() const override { return m_app.m_nDeviceFolder; }
  CDssDeviceCtrl* device() override { return m_app.m_DeviceCtrl.get(); }
  quenbar::win::WindowHandle mainWindow() override { return m_frame.mainWindow(); }
  void ReportDeviceError(int source, int code) override { m_app.ReportDeviceError(source, code); }
  void closeCurrentFile() override {
    if (m_frame.playback()) m_frame.playback()->ctrl().Close();
  }
  bool closing() const override { return m_app.m_bClosing != 0; }

private:
  CDictationApp& m_app;
  FrameServices& m_frame;
};

QIcon iconOf(unsigned id) {
  return QIcon(QPixmap::fromImage(loadPicture(id)));
}

// The rows' pictures: a PC file, then the recorder folders A, B, C and S.
std::vector<QIcon> smallImages() {
  std::vector<QIcon> images;
  for (unsigned id : {1017u, 163u, 168u, 170u, 1192u}) images.push_back(iconOf(id));
  return images;
}

int virtualKeyOf(int qtKey) {
  switch (qtKey) {
  case Qt::Key_F9: return kVkF9;
  case Qt::Key_F11: return kVkF11;
  case Qt::Key_F12: return kVkF12;
  default: return 0;
  }
}

} // namespace

// ---- header ---------------------------------------------------------------------------------

CHeaderCtrlEx::CHeaderCtrlEx(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(true);
  setSectionsMovable(false);
  setSortIndicatorShown(false);
  setHighlightSections(false);
}

std::vector<int> CHeaderCtrlEx::widths() const {
  std::vector<int> w;
  for (int i = 0; i < count(); ++i) w.push_back(sectionSize(i));
  return w;
}

void CHeaderCtrlEx::mousePressEvent(QMouseEvent* e) {
  const int x = e->position().toPoint().x();
  const int item = logicalIndexAt(x);
  // A press on a divider resizes the column, so it arms no move.
  const bool onDivider =
      item >= 0 && (x - sectionViewportPosition(item) < 4 || sectionViewportPosition(item) + sectionSize(item) - x < 4);
  if (e->button() == Qt::LeftButton && item >= 0 && !onDivider) {
    m_bArmed = true;
    m_nFrom = item;
  }
  QHeaderView::mousePressEvent(e);
}

void CHeaderCtrlEx::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton)) {
    m_bArmed = m_bDragging = false;
    QHeaderView::mouseMoveEvent(e);
    return;
  }
  if (!m_bArmed && !m_bDragging) {
    QHeaderView::mouseMoveEvent(e);
    return;
  }
  if (!m_bDragging) {
    m_bDragging = true;
    m_nTo = m_nFrom;
  }
  const auto w = widths();
  const int to = dropIndexFromX(w.data(), static_cast<int>(w.size()), e->position().toPoint().x() + offset());
  if (to != m_nTo) {
    m_nTo = to;
    viewport()->update();
  }
}

void CHeaderCtrlEx::mouseReleaseEvent(QMouseEvent* e) {
  if (m_bDragging) {
    m_bDragging = m_bArmed = false;
    viewport()->update();
    // The drag ends here; a press that turned into a drag is no click.
    if (isColumnMove(m_nFrom, m_nTo) && m_pfnMoved) m_pfnMoved(m_nFrom, m_nTo);
    return;
  }
  m_bArmed = false;
  QHeaderView::mouseReleaseEvent(e);
}

void CHeaderCtrlEx::setSortMark(int column, const QIcon& mark) {
  m_nMarkColumn = column;
  m_SortMark = mark;
  viewport()->update();
}

void CHeaderCtrlEx::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  if (logicalIndex != m_nMarkColumn || m_SortMark.isNull()) {
    QHeaderView::paintSection(painter, rect, logicalIndex);
    return;
  }
  // The sorted column's title leaves room for the mark at its right.
  QStyleOptionHeader opt;
  initStyleOption(&opt);
  initStyleOptionForIndex(&opt, logicalIndex);
  opt.rect = rect;
  opt.sortIndicator = QStyleOptionHeader::None;
  painter->save();
  style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
  const int size = std::min(16, rect.height());
  QRect label = style()->subElementRect(QStyle::SE_HeaderLabel, &opt, this);
  QRect mark(label.right() - size + 1, rect.top() + (rect.height() - size) / 2, size, size);
  opt.rect = label.adjusted(0, 0, -(size + 2), 0);
  if (opt.rect.width() > 0) style()->drawControl(QStyle::CE_HeaderLabel, &opt, painter, this);
  if (mark.left() >= rect.left()) m_SortMark.paint(painter, mark);
  painter->restore();
}

void CHeaderCtrlEx::paintEvent(QPaintEvent* e) {
  QHeaderView::paintEvent(e);
  if (!m_bDragging) return;
  int x = 0;
  for (int i = 0; i < m_nTo && i < count(); ++i) x += sectionSize(i);
  x -= offset();
  const int h = height();
  QPainter p(viewport());
  p.setBrush(palette().windowText());
  p.setPen(Qt::NoPen);
  const QPoint tri[3] = {QPoint(x, h), QPoint(x - 3, h - 7), QPoint(x + 3, h - 7)};
  p.drawPolygon(tri, 3);
}

// ---- owner-drawn rows --------------------------------------------------------------------------

CListViewEx::CListViewEx(QWidget* parent) : QTreeWidget(parent) {
  qt::useFontRowHeight(*this);
  // The list is the active view from the time it takes the focus until another view of the same
  // window (a tree) takes it; the play bar or a dialog taking the focus leaves it active.
  m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now == this) {
      OnActivateView(true);
    } else if (now && now->window() == window() && qobject_cast<QAbstractItemView*>(now)) {
      OnActivateView(false);
    }
  });
}

CListViewEx::~CListViewEx() {
  disconnect(m_focusWatch);
}

int CListViewEx::iconRowHeight() const {
  return qt::itemRowHeight(fontMetrics(), 16);
}

void CListViewEx::OnActivateView(bool active) {
  if (active == m_bActive) return;
  m_bActive = active;
  viewport()->update();
}

CListViewEx::RowColors CListViewEx::colorsOf(bool selected) const {
  const QPalette& pal = palette();
  if (!selected) return {pal.color(QPalette::Base), pal.color(QPalette::Text)};
  if (m_bActive) return {pal.color(QPalette::Highlight), pal.color(QPalette::HighlightedText)};
  return {pal.color(QPalette::Window), pal.color(QPalette::WindowText)};
}

void CListViewEx::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QTreeWidgetItem* item = itemFromIndex(index.siblingAtColumn(0));
  if (!item) return;
  const bool selected = selectionModel() && selectionModel()->isSelected(index.siblingAtColumn(0));
  const RowColors colors = colorsOf(selected);
  const QHeaderView* h = header();
  const QFontMetrics fm(font());
  const int blank = fm.horizontalAdvance(QLatin1Char(' '));
  const QRect row = option.rect;
  // The highlight runs from the first column's left across all columns.
  int right = row.left();
  for (int c = 0; c < columnCount(); ++c)
    if (!h->isSectionHidden(c)) right = std::max(right, h->sectionViewportPosition(c) + h->sectionSize(c));
  const QRect highlight(row.left(), row.top(), std::max(0, right - row.left()), row.height());
  painter->save();
  painter->fillRect(row, palette().color(QPalette::Base));
  painter->fillRect(highlight, colors.background);
  painter->setFont(font());
  for (int c = 0; c < columnCount(); ++c) {
    if (h->isSectionHidden(c)) continue;
    const QRect cell(h->sectionViewportPosition(c), row.top(), h->sectionSize(c), row.height());
    QRect text = cell.adjusted(blank / 2, 0, -(blank - blank / 2), 0); // one blank in all
    if (c == m_nImageColumn) {
      const int image = item->data(0, kImageRole).toInt();
      if (image >= 0 && image < static_cast<int>(m_SmallImages.size())) {
        const int size = std::min(16, row.height());
        const QRect pic(cell.left() + 2, cell.top() + (cell.height() - size) / 2, size, size);
        m_SmallImages[static_cast<std::size_t>(image)].paint(painter, pic, Qt::AlignCenter,
                                                             selected && m_bActive ? QIcon::Selected : QIcon::Normal);
      }
      text.setLeft(cell.left() + row.height() + 2);
    }
    if (text.width() <= 0) continue;
    const int align = item->textAlignment(c) & Qt::AlignHorizontal_Mask;
    painter->setPen(colors.text);
    painter->setClipRect(cell);
    painter->drawText(text, (align ? align : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine,
                      fm.elidedText(item->text(c), Qt::ElideRight, text.width()));
    painter->setClipping(false);
  }
  if (hasFocus() && m_bActive && currentIndex().isValid() && currentIndex().row() == index.row() &&
      !currentIndex().parent().isValid()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = highlight;
    focus.backgroundColor = colors.background;
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, this);
  }
  painter->restore();
}

void CListViewEx::focusInEvent(QFocusEvent* e) {
  QTreeWidget::focusInEvent(e);
  viewport()->update();
}

void CListViewEx::focusOutEvent(QFocusEvent* e) {
  QTreeWidget::focusOutEvent(e);
  viewport()->update();
}

// ---- list -----------------------------------------------------------------------------------

CDictationListView::CDictationListView(CDictationApp& app, FrameServices& frame, QWidget* parent)
    : CListViewEx(parent), m_app(app), m_frame(frame), m_pDocHost(std::make_unique<AppDocHost>(app, frame)),
      m_pDocument(std::make_unique<CDictationDoc>(*m_pDocHost)) {
  setObjectName("CDictationListView");
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSortingEnabled(false);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  setTextElideMode(Qt::ElideRight);
  m_wndHeader = new CHeaderCtrlEx(this);
  m_wndHeader->setObjectName("CHeaderCtrlEx");
  setHeader(m_wndHeader);
  // The view sorts nothing itself (our rules order the rows), but its header stays clickable; the
  // sort mark is the list's own picture.
  m_wndHeader->setSectionsClickable(true);
  m_wndHeader->setSortIndicatorShown(false);
  setSmallImages(smallImages());
  m_wndHeader->SetCallback([this](int from, int to) { OnColumnMoved(from, to); });
  connect(m_wndHeader, &QHeaderView::sectionClicked, this, [this](int column) { SortByColumn(column); });
  connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
    if (m_bFilling || !current) return;
    LoadCurrentFile(indexOfTopLevelItem(current));
  });
  connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (!m_bFilling && m_nCurItem >= 0 && recordOf(m_nCurItem)) CollectSelectedPaths(m_SelectedPaths, -1);
  });

  // The columns from the settings (loaded before the frame builds its client area).
  PlayerSettings& s = m_app.m_Settings;
  s.m_nVisibleCount = std::clamp(s.m_nVisibleCount, 1, kListColumns);
  for (int i = 0; i < kListColumns; ++i) {
    m_Columns.titles[i] = s.m_strColumnName[i];
    m_Columns.widths[i] = s.m_nColumnWidth[i] > 0 ? s.m_nColumnWidth[i] : 130;
  }
  MapColumnKinds(m_Columns.titles, m_Columns.kinds);
  m_Columns.count = s.m_nVisibleCount;
  ApplyListMode();
  // The sort starts on column 0 ascending, so a saved column 0 comes up descending.
  SortByColumn(std::clamp(s.m_nSortColumn, 0, m_Columns.count - 1));
}

CDictationListView::~CDictationListView() {
  saveListState();
}

int CDictationListView::visibleColumns() const {
  return std::clamp(m_Columns.count, 1, kListColumns);
}

const CSortData* CDictationListView::recordOf(int row) const {
  QTreeWidgetItem* item = topLevelItem(row);
  if (!item) return nullptr;
  const int entry = item->data(0, kRecordRole).toInt();
  if (entry < 0 || entry >= std::max(m_nRecordCount, 0)) return nullptr;
  return &m_pDocument->GetFileEntry(entry);
}

void CDictationListView::ApplyListMode() {
  const bool recorder = m_pDocument->m_bRecorderListShown != 0;
  if (recorder && !m_bRecorderColumns) {
    // A recorder folder shows one summary row: the folder and its number of files.
    m_bRecorderColumns = true;
    for (int i = 0; i < visibleColumns() && i < m_wndHeader->count(); ++i)
      m_Columns.widths[i] = m_wndHeader->sectionSize(i);
    m_SavedColumns = m_Columns;
    m_Columns = recorderSummaryColumns(m_SavedColumns, playerStrings().load(IDS_RECORDER_COLUMN_FOLDERS),
                                       playerStrings().load(IDS_RECORDER_COLUMN_FILE_COUNT));
  } else if (!recorder && m_bRecorderColumns) {
    m_bRecorderColumns = false;
    m_Columns = restorePcColumns(m_SavedColumns, m_wndHeader->sectionSize(0), m_wndHeader->sectionSize(1));
  }
  clear();
  setColumnCount(visibleColumns());
  QStringList labels;
  for (int i = 0; i < visibleColumns(); ++i) labels << qs(m_Columns.titles[i]);
  setHeaderLabels(labels);
  for (int i = 0; i < visibleColumns(); ++i) m_wndHeader->resizeSection(i, m_Columns.widths[i]);
  if (m_SortInfo.m_nColumn >= visibleColumns()) m_SortInfo.m_nColumn = 0;
  setImageColumn(ColumnOfKind(m_Columns.kinds, visibleColumns(), kKindName));
  DrawSortMark();
}

void CDictationListView::DrawSortMark() {
  if (m_SortImages[0].isNull()) m_SortImages = {iconOf(175), iconOf(174)};
  m_wndHeader->setSortMark(m_SortInfo.m_nColumn, m_SortImages[m_SortInfo.m_bDescending ? 0 : 1]);
}

void CDictationListView::ResetColors() {
  m_SortImages = {};
  QPalette pal = palette();
  pal.setColor(QPalette::Base, QApplication::palette(this).color(QPalette::Base));
  setPalette(pal);
  DrawSortMark();
  viewport()->update();
}

int CDictationListView::statusCount() const {
  return statusItemCount(m_bRecorderColumns, m_nRecordCount, m_pDocument->m_nRecorderFileCount);
}

int CDictationListView::rowImage() const {
  return rowImageFor(m_bRecorderColumns, m_app.m_nActiveTree, m_app.m_nDeviceKind, m_app.m_bySelFolder);
}

void CDictationListView::SortByColumn(int column) {
  if (column < 0 || column >= visibleColumns()) column = 0;
  m_SortInfo.click(column);
  if (!m_bRecorderColumns) m_app.m_Settings.m_nSortColumn = column;
  sortRows();
  DrawSortMark();
}

void CDictationListView::setRowTexts(QTreeWidgetItem* item, const CSortData& record) {
  for (int c = 0; c < visibleColumns(); ++c) item->setText(c, qs(fieldOfKind(record, m_Columns.kinds[c])));
}

void CDictationListView::FillFileList() {
  m_bFilling = true;
  clear();
  QList<QTreeWidgetItem*> items;
  const int image = rowImage();
  for (int i = 0; i < m_nRecordCount; ++i) {
    auto* item = new QTreeWidgetItem;
    item->setData(0, kRecordRole, i);
    item->setData(0, kImageRole, image);
    setRowTexts(item, m_pDocument->GetFileEntry(i));
    items << item;
  }
  addTopLevelItems(items);
  m_bFilling = false;
  // The current row of a reload is a place in the sorted rows, not a record.
  const int current = m_nCurItem;
  m_nCurItem = -1;
  sortRows();
  m_nCurItem = current;
}

void CDictationListView::sortRows() {
  const int count = topLevelItemCount();
  if (count == 0) return;
  const int column = std::clamp(m_SortInfo.m_nColumn, 0, visibleColumns() - 1);
  std::vector<const CSortData*> rows;
  std::unordered_map<const CSortData*, QTreeWidgetItem*> itemOf;
  for (int i = 0; i < count; ++i) {
    const CSortData* r = recordOf(i);
    if (!r) return;
    rows.push_back(r);
    itemOf[r] = topLevelItem(i);
  }
  sortFileEntries(rows, m_Columns.kinds[column], m_SortInfo.m_bDescending != 0, m_app.m_Settings.m_nLanguage);
  // The rows are taken out and put back in the new order, keeping selection and the current row.
  QTreeWidgetItem* current = topLevelItem(m_nCurItem);
  std::vector<QTreeWidgetItem*> selected;
  for (int i = 0; i < count; ++i)
    if (topLevelItem(i)->isSelected()) selected.push_back(topLevelItem(i));
  m_bFilling = true;
  while (topLevelItemCount() > 0) takeTopLevelItem(0);
  QList<QTreeWidgetItem*> ordered;
  for (const CSortData* r : rows) ordered << itemOf[r];
  addTopLevelItems(ordered);
  for (QTreeWidgetItem* item : selected) item->setSelected(true);
  if (current) {
    m_nCurItem = indexOfTopLevelItem(current);
    setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
  }
  m_bFilling = false;
}

void CDictationListView::RefreshFileList() {
  FramePlayback* playback = m_frame.playback();
  if (playback && playback->ctrl().m_bStopped == 0) m_frame.onCommand(cmd::kStop);
  if (playback && playback->ctrl().m_bCueTimer) {
    playback->ctrl().m_bCueTimer = 0;
    playback->killWindowTimer(kCueTimerId);
  }
  ApplyListMode();
  CDictationDoc& doc = *m_pDocument;
  const std::string pattern = m_app.m_strCurFolder.empty() ? "" : m_app.m_strCurFolder + "/*" + doc.m_strExtension;
  {
    // A recorder folder's summary asks the recorder: no device poll may run meanwhile.
    CDssDeviceCtrl& device = *m_app.m_DeviceCtrl;
    std::optional<DeviceBusyScope> busy;
    if (m_bRecorderColumns && !device.IsDeviceBusy()) busy.emplace(m_frame);
    m_nRecordCount = doc.LoadFolderFiles(pattern);
  }
  doc.m_nRecordCount = std::max(m_nRecordCount, 0);
  FillFileList();
  m_frame.setStatusText(m_app.m_nDeviceKind != 0 ? kStatusCount : -1);
  m_frame.setDocumentTitle(doc.m_strFolderTitle);
  if (m_app.m_bOptionO || m_app.m_bOptionP) return;
  if (topLevelItemCount() == 0) {
    LoadCurrentFile(-1);
    m_nCurItem = m_nRecordCount < 0 ? -1 : 0;
    return;
  }
  SelectOnly(clampCurrentRow(m_nCurItem, topLevelItemCount()));
}

void CDictationListView::LoadCurrentFile(int row) {
  FramePlayback* playback = m_frame.playback();
  CDictationDialogBar* bar = playback ? playback->bar() : nullptr;
  if (bar) bar->EnablePosition(true);
  const bool resume = playback && playback->ctrl().m_bStopped == 0;
  if (resume) m_frame.onCommand(cmd::kStop);
  const CSortData* record = recordOf(row);
  std::string caption = m_pDocument->m_strFolderTitle;
  if (record) m_nCurItem = row;
  if (record) caption = rowCaption(caption, record->m_strName);
  // A recorder folder's summary row is no file on this PC: it never becomes the current file.
  if (!record || m_bRecorderColumns) {
    m_SelectedPaths.clear();
    m_app.m_strCurFile.clear();
  } else {
    m_app.m_strCurFile = record->m_strName;
    CollectSelectedPaths(m_SelectedPaths, -1);
  }
  // Playback reads the current file (its length and marks) again.
  if (playback) playback->LoadCurrentFile();
  if (bar) bar->StopPositionTimers(0);
  if (resume && record) m_frame.onCommand(cmd::kPlay);
  m_frame.setDocumentTitle(caption);
}

void CDictationListView::SelectOnly(int row) {
  QTreeWidgetItem* item = topLevelItem(row);
  if (!item) return;
  m_nCurItem = row;
  clearSelection();
  setCurrentItem(item); // selects it and hands it to playback
  item->setSelected(true);
  scrollToItem(item);
  if (const CSortData* r = recordOf(row); r && (m_bRecorderColumns || m_app.m_strCurFile != r->m_strName))
    LoadCurrentFile(row);
}

void CDictationListView::SelectCurrentFile() {
  int found = -1;
  m_bFilling = true;
  clearSelection();
  for (int i = 0; i < topLevelItemCount(); ++i) {
    if (recordOf(i) && recordOf(i)->m_strName == m_app.m_strCurFile) {
      topLevelItem(i)->setSelected(true);
      found = i;
    }
  }
  if (found >= 0) setCurrentItem(topLevelItem(found), 0, QItemSelectionModel::NoUpdate);
  m_bFilling = false;
  LoadCurrentFile(found);
}

void CDictationListView::SelectAll() {
  const bool none = selectedItems().isEmpty();
  selectAll();
  if (none && topLevelItem(0)) setCurrentItem(topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
}

bool CDictationListView::HasSelection() const {
  return !selectedItems().isEmpty();
}

bool CDictationListView::HasSingleSelection() const {
  return selectedItems().size() == 1;
}

bool CDictationListView::CollectSelectedPaths(std::vector<std::string>& list, int maximum) const {
  list.clear();
  if (m_bRecorderColumns) return false;
  for (int i = 0; i < topLevelItemCount(); ++i) {
    if (maximum >= 0 && static_cast<int>(list.size()) >= maximum) break;
    if (!topLevelItem(i)->isSelected()) continue;
    if (const CSortData* r = recordOf(i)) list.push_back((fs::path(m_app.m_strCurFolder) / r->m_strName).string());
  }
  return !list.empty();
}

std::string CDictationListView::BuildSelectedFileList() const {
  std::vector<std::string> paths;
  CollectSelectedPaths(paths, -1);
  return JoinFileList(paths);
}

void CDictationListView::UpdateRowsAfterMove(int flag, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  if (flag == 0) {
    RemoveMovedRows();
    return;
  }
  for (const auto& p : paths) {
    const int entry = m_pDocument->SetFileEntry(p);
    if (entry >= 0) InsertEntryRow(entry);
  }
}

void CDictationListView::RemoveMovedRows() {
  // The moved rows go; the rest are read again, and the first row becomes current.
  m_nCurItem = 0;
  RefreshFileList();
}

void CDictationListView::InsertEntryRow(int entry) {
  m_nRecordCount = m_pDocument->m_nRecordCount;
  m_bFilling = true;
  for (int i = 0; i < topLevelItemCount(); ++i) {
    if (topLevelItem(i)->data(0, kRecordRole).toInt() == entry) {
      setRowTexts(topLevelItem(i), m_pDocument->GetFileEntry(entry));
      m_bFilling = false;
      return;
    }
  }
  auto* item = new QTreeWidgetItem;
  item->setData(0, kRecordRole, entry);
  item->setData(0, kImageRole, 0);
  setRowTexts(item, m_pDocument->GetFileEntry(entry));
  addTopLevelItem(item);
  m_bFilling = false;
}

void CDictationListView::OnColumnMoved(int from, int to) {
  if (m_bRecorderColumns) return;
  for (int i = 0; i < visibleColumns(); ++i) m_Columns.widths[i] = m_wndHeader->sectionSize(i);
  m_SortInfo.m_nColumn = moveColumn(m_Columns, from, to, m_SortInfo.m_nColumn);
  PlayerSettings& s = m_app.m_Settings;
  for (int i = 0; i < kListColumns; ++i) {
    s.m_strColumnName[i] = m_Columns.titles[i];
    s.m_nColumnWidth[i] = m_Columns.widths[i];
  }
  s.m_nSortColumn = m_SortInfo.m_nColumn;
  MapColumnKinds(m_Columns.titles, m_Columns.kinds);
  QStringList labels;
  for (int i = 0; i < visibleColumns(); ++i) labels << qs(m_Columns.titles[i]);
  setHeaderLabels(labels);
  for (int i = 0; i < visibleColumns(); ++i) m_wndHeader->resizeSection(i, m_Columns.widths[i]);
  for (int i = 0; i < topLevelItemCount(); ++i)
    if (const CSortData* r = recordOf(i)) setRowTexts(topLevelItem(i), *r);
  setImageColumn(ColumnOfKind(m_Columns.kinds, visibleColumns(), kKindName));
  DrawSortMark();
}

void CDictationListView::PasteFiles() {
  if (m_bRecorderColumns) return;
  std::vector<std::string> list;
  const int effect = ReadFileListData(list);
  // Only files: a recorder folder's pseudo path is no file to copy.
  std::erase_if(list, [](const std::string& p) { return !fs::path(p).is_absolute(); });
  const std::string& folder = m_app.m_strCurFolder;
  if (folder.empty() || list.empty()) return;
  std::error_code ec;
  if (!fs::path(folder).is_absolute() || !fs::is_directory(folder, ec)) {
    playerMessageBox(text::substitute(playerStrings().load(IDS_PASTE_FOLDER_GONE), folder),
                     text::kMbOk | text::kMbIconError);
    return;
  }
  const std::string joined = JoinFileList(list);
  if (effect & kDropEffectMove)
    ShellMoveFiles(joined, folder, this);
  else
    ShellCopyFiles(joined, folder, this);
  RefreshFileList();
}

void CDictationListView::copyFiles() {
  std::vector<std::string> paths;
  std::string current;
  if (m_frame.isActiveView(this))
    CollectSelectedPaths(paths, -1);
  else if (m_frame.GetCurrentFilePath(current))
    paths.push_back(current);
  if (!paths.empty()) WriteFileListData(paths, kDropEffectCopy);
}

QMimeData* CDictationListView::makeDragMimeData() const {
  std::vector<std::string> paths;
  if (!CollectSelectedPaths(paths, -1)) return nullptr;
  auto* mime = new QMimeData;
  WriteFileListData(paths, kDropEffectNone, true, mime);
  return mime;
}

void CDictationListView::startDrag(Qt::DropActions) {
  if (QTreeWidgetItem* item = currentItem()) m_nCurItem = indexOfTopLevelItem(item);
  QMimeData* mime = makeDragMimeData();
  if (!mime) return;
  m_pDocument->m_strDragFiles = BuildSelectedFileList();
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  const Qt::DropAction result = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
  m_pDocument->m_strDragFiles.clear();
  if (result == Qt::MoveAction) RefreshFileList();
}

void CDictationListView::contextMenuEvent(QContextMenuEvent* e) {
  if (m_bRecorderColumns) return;
  QMenu menu(this);
  menu.setObjectName("1034");
  for (const auto& entry : res::contextMenu(1034)) {
    QAction* a = menu.addAction(qs(entry.text));
    a->setObjectName(QString::number(entry.id));
    a->setData(entry.id);
  }
  QAction* chosen = dialogRunner().popup(menu, e->globalPos());
  if (chosen) m_frame.onCommand(chosen->data().toUInt());
}

void CDictationListView::mouseDoubleClickEvent(QMouseEvent* e) {
  QTreeWidget::mouseDoubleClickEvent(e);
  FramePlayback* playback = m_frame.playback();
  if (m_bRecorderColumns || !itemAt(e->position().toPoint()) || !playback) return;
  if (playback->ctrl().m_bStopped != 0) m_frame.onCommand(cmd::kPlay);
}

void CDictationListView::keyReleaseEvent(QKeyEvent* e) {
  const Qt::KeyboardModifiers mods = e->modifiers();
  FramePlayback* playback = m_frame.playback();
  const unsigned command = playKeyReleaseCommand(virtualKeyOf(e->key()), mods & Qt::ControlModifier,
                                                 mods & Qt::AltModifier, !playback || playback->ctrl().m_bStopped);
  if (command) m_frame.onCommand(command);
  CListViewEx::keyReleaseEvent(e);
}

void CDictationListView::saveListState() {
  PlayerSettings& s = m_app.m_Settings;
  const ColumnLayout& pc = m_bRecorderColumns ? m_SavedColumns : m_Columns;
  for (int i = 0; i < kListColumns; ++i) {
    s.m_strColumnName[i] = pc.titles[i];
    s.m_nColumnWidth[i] = pc.widths[i];
  }
  // With the summary shown, its two columns' widths stand for the first two PC columns.
  const int shown = m_bRecorderColumns ? 2 : visibleColumns();
  for (int i = 0; i < shown && i < m_wndHeader->count(); ++i) s.m_nColumnWidth[i] = m_wndHeader->sectionSize(i);
  s.SaveListViewSettings(kListViewSection);
}

} // namespace quenbar::player
