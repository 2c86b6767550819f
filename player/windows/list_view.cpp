// The file list: the document's records as rows, sorted by our own rules, its columns with the
// sort mark, and the hand-off of the selected row to playback. The header and the row drawing are
// in list_view_ex.cpp, the list's file operations in list_view_files.cpp.
#include "player/windows/list_view.h"

#include <QApplication>
#include <algorithm>
#include <optional>

#include "player/res/command_ids.h"
#include "player/res/player_string_ids.h"
#include "player/windows/dialog_bar.h"
#include "player/windows/dictation_app.h"
#include "player/windows/frame_playback.h"
#include "player/windows/frame_services.h"
#include "player/windows/picture_source.h"
#include "player/windows/player_messages.h"
#include "player/windows/window_text.h"

namespace quenbar::player {
namespace {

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

// A row of the list. Its texts are its record's, read when the row is drawn, so that the list
// keeps no second copy of every text; a sort moves it by the rank it is given.
class ListRow : public QTreeWidgetItem {
public:
  static constexpr int kType = QTreeWidgetItem::UserType + 1;

  ListRow(const CSortData& record, const ColumnLayout& columns, int entry, int image)
      : QTreeWidgetItem(kType), m_record(record), m_columns(columns), m_entry(entry), m_image(image) {}

  QVariant data(int column, int role) const override {
    const bool text = role == Qt::DisplayRole || role == Qt::EditRole;
    if (text && column >= 0 && column < std::clamp(m_columns.count, 1, kListColumns))
      return qs(fieldOfKind(m_record, m_columns.kinds[column]));
    if (column == 0 && role == CDictationListView::kRecordRole) return m_entry;
    if (column == 0 && role == CListViewEx::kImageRole) return m_image;
    return QTreeWidgetItem::data(column, role);
  }
  bool operator<(const QTreeWidgetItem& other) const override {
    return other.type() == kType && m_rank < static_cast<const ListRow&>(other).m_rank;
  }
  void setRank(std::size_t rank) { m_rank = rank; }
  // The record changed: the row is drawn anew.
  void changed() { emitDataChanged(); }

private:
  const CSortData& m_record;
  const ColumnLayout& m_columns;
  int m_entry;
  int m_image;
  std::size_t m_rank = 0;
};

} // namespace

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
    if (m_bFilling) return;
    if (m_nCurItem >= 0 && recordOf(m_nCurItem)) selectedRowPaths(m_SelectedPaths, -1);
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
  // The rows read the document's records and the columns: they go before those do.
  m_bFilling = true;
  clear();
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
    m_SavedSort = m_SortInfo;
    m_Columns = recorderSummaryColumns(m_SavedColumns, playerStrings().load(IDS_RECORDER_COLUMN_FOLDERS),
                                       playerStrings().load(IDS_RECORDER_COLUMN_FILE_COUNT));
  } else if (!recorder && m_bRecorderColumns) {
    m_bRecorderColumns = false;
    m_Columns = restorePcColumns(m_SavedColumns, m_wndHeader->sectionSize(0), m_wndHeader->sectionSize(1));
    m_SortInfo = m_SavedSort;
  }
  clear();
  setColumnCount(visibleColumns());
  QStringList labels;
  for (int i = 0; i < visibleColumns(); ++i) labels << qs(m_Columns.titles[i]);
  setHeaderLabels(labels);
  for (int i = 0; i < visibleColumns(); ++i) m_wndHeader->resizeSection(i, m_Columns.widths[i]);
  // The summary's two columns keep the PC sort aside: the PC columns come back sorted as they were.
  if (!m_bRecorderColumns && m_SortInfo.m_nColumn >= visibleColumns()) m_SortInfo.m_nColumn = 0;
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

QTreeWidgetItem* CDictationListView::makeRow(int entry, int image) {
  return new ListRow(m_pDocument->GetFileEntry(entry), m_Columns, entry, image);
}

void CDictationListView::rowChanged(QTreeWidgetItem* item) {
  if (item && item->type() == ListRow::kType) static_cast<ListRow*>(item)->changed();
}

std::vector<std::size_t> CDictationListView::sortOrderOf(const std::vector<const CSortData*>& rows) const {
  const int column = std::clamp(m_SortInfo.m_nColumn, 0, visibleColumns() - 1);
  return sortedOrder(rows, m_Columns.kinds[column], m_SortInfo.m_bDescending != 0, m_app.m_Settings.m_nLanguage);
}

void CDictationListView::FillFileList() {
  m_bFilling = true;
  clear();
  // The records in the folder's order are sorted, and the rows go in once in the sorted order.
  std::vector<const CSortData*> records;
  records.reserve(static_cast<std::size_t>(std::max(m_nRecordCount, 0)));
  for (int i = 0; i < m_nRecordCount; ++i) records.push_back(&m_pDocument->GetFileEntry(i));
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(records.size()));
  const int image = rowImage();
  for (std::size_t entry : sortOrderOf(records)) items << makeRow(static_cast<int>(entry), image);
  addTopLevelItems(items);
  m_bFilling = false;
}

void CDictationListView::sortRows() {
  const int count = topLevelItemCount();
  if (count == 0) return;
  std::vector<const CSortData*> rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const CSortData* r = recordOf(i);
    if (!r || topLevelItem(i)->type() != ListRow::kType) return;
    rows.push_back(r);
  }
  // The rows, sorted from the order they are shown in, get their ranks; Qt then moves them all in
  // one pass, keeping the selection and the current row.
  const std::vector<std::size_t> order = sortOrderOf(rows);
  std::vector<ListRow*> items(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) items[static_cast<std::size_t>(i)] = static_cast<ListRow*>(topLevelItem(i));
  for (std::size_t rank = 0; rank < order.size(); ++rank) items[order[rank]]->setRank(rank);
  QTreeWidgetItem* current = topLevelItem(m_nCurItem);
  m_bFilling = true;
  invisibleRootItem()->sortChildren(0, Qt::AscendingOrder);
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
  if (record) m_nCurItem = row;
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
  refreshTitle();
}

void CDictationListView::refreshTitle() {
  const CSortData* record = recordOf(m_nCurItem);
  m_frame.setDocumentTitle(listCaption(m_pDocument->m_strFolderTitle, m_bRecorderColumns, m_app.m_strCurFile,
                                       record ? record->m_strName : std::string()));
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
    if (recordOf(i) && sameFileName(recordOf(i)->m_strName, m_app.m_strCurFile)) {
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
  viewport()->update(); // the rows' texts follow the columns' kinds
  setImageColumn(ColumnOfKind(m_Columns.kinds, visibleColumns(), kKindName));
  DrawSortMark();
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
