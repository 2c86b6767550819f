// The file list (right pane): the recordings of the PC folder the active tree selected, sortable by
// every column and with movable columns, or the two-column summary of a recorder folder; selecting
// a row makes it the player's current file; rows drag out as files, files paste in, and a double
// click plays. Rows are drawn by the list itself, with their icon and the list's own highlight.
#pragma once

#include <QHeaderView>
#include <QIcon>
#include <QTreeWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player/core/dictation_doc.h"
#include "player/core/list_rules.h"

class QMimeData;

namespace quenbar::player {

class CDictationApp;
class FrameServices;

// The list's header: a column dragged by its title moves to where the marker shows on release.
class CHeaderCtrlEx : public QHeaderView {
public:
  using MovedFn = std::function<void(int from, int to)>;
  explicit CHeaderCtrlEx(QWidget* parent = nullptr);
  void SetCallback(MovedFn moved) { m_pfnMoved = std::move(moved); }
  bool dragging() const { return m_bDragging; }
  int dropTarget() const { return m_nTo; }
  // The sort mark: `mark` drawn at the right of column `column`'s title (-1: no mark).
  void setSortMark(int column, const QIcon& mark);
  int sortMarkColumn() const { return m_nMarkColumn; }
  const QIcon& sortMark() const { return m_SortMark; }

protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
  std::vector<int> widths() const;

  bool m_bArmed = false;
  bool m_bDragging = false;
  int m_nFrom = -1;
  int m_nTo = -1;
  MovedFn m_pfnMoved;
  int m_nMarkColumn = -1;
  QIcon m_SortMark;
};

// A report list whose rows it draws itself: the row's icon in the name column, every column's text
// cut with an ellipsis, and the selection in the highlight colours only while the list is the
// frame's active view (in the menu colour otherwise).
class CListViewEx : public QTreeWidget {
public:
  static constexpr int kImageRole = Qt::UserRole + 2; // the row's image in the small image list

  explicit CListViewEx(QWidget* parent = nullptr);
  ~CListViewEx() override;

  // The row pictures by image index, and the column that shows the picture (the name column).
  void setSmallImages(std::vector<QIcon> images) { m_SmallImages = std::move(images); }
  void setImageColumn(int column) { m_nImageColumn = column; }
  int iconRowHeight() const;
  bool isActive() const { return m_bActive; }
  // The view became (or stopped being) the frame's active view.
  void OnActivateView(bool active);
  // The colours of the rows as they are drawn: background and text (for tests and the theme).
  struct RowColors {
    QColor background, text;
  };
  RowColors colorsOf(bool selected) const;

protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

private:
  bool m_bActive = false;
  int m_nImageColumn = 0;
  std::vector<QIcon> m_SmallImages;
  QMetaObject::Connection m_focusWatch;
};

class CDictationListView : public CListViewEx {
public:
  static constexpr int kRecordRole = Qt::UserRole + 1; // the row's record index in the document

  CDictationListView(CDictationApp& app, FrameServices& frame, QWidget* parent = nullptr);
  ~CDictationListView() override;

  CDictationDoc* document() { return m_pDocument.get(); }
  // Reloads the rows of the current folder (or recorder folder) and loads the current row.
  void RefreshFileList();
  // The columns of the document's list mode.
  void ApplyListMode();
  void SortByColumn(int column);
  // Makes the row (-1: none) the player's current file and hands it to playback.
  void LoadCurrentFile(int row);
  void SelectCurrentFile();
  // The frame's title: the document's folder title, and the current file while the list holds its row.
  void refreshTitle();
  void SelectOnly(int row);
  int GetCurrentItem() const { return m_nCurItem < 0 ? 0 : m_nCurItem; }
  void SelectAll();
  bool HasSelection() const;
  bool HasSingleSelection() const;
  // The selected files' full paths in row order, at most `maximum` (-1: all); true when any.
  bool CollectSelectedPaths(std::vector<std::string>& list, int maximum) const;
  std::string BuildSelectedFileList() const;
  // After the frame moved files: flag 0, they left the shown folder; else they arrived in it.
  void UpdateRowsAfterMove(int flag, const std::vector<std::string>& paths);
  // Ctrl+V: the clipboard's files into the current folder (moved when they were cut).
  void PasteFiles();
  // Ctrl+C: the selected files (or the current file when the list is not the active view).
  void copyFiles();
  // The drag data of the selected rows (the desktop's file list formats).
  QMimeData* makeDragMimeData() const;
  // The column widths and list settings into the player settings and the profile.
  void saveListState();

  // The row count of the last reload (-1 when it failed).
  int recordCount() const { return m_nRecordCount; }
  // The number the status bar counts (-1: no text): the rows, or a recorder folder's file count.
  int statusCount() const;
  // After a change of the visual style: the sort marks anew, the window colour, a repaint.
  void ResetColors();
  int currentItemIndex() const { return m_nCurItem; }
  void setCurrentItemIndex(int index) { m_nCurItem = index; }
  const CSortInfo& sortInfo() const { return m_SortInfo; }
  const ColumnLayout& columns() const { return m_Columns; }
  bool recorderColumns() const { return m_bRecorderColumns; }
  CHeaderCtrlEx* headerCtrl() const { return m_wndHeader; }
  const std::vector<std::string>& selectedPaths() const { return m_SelectedPaths; }

protected:
  void contextMenuEvent(QContextMenuEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void startDrag(Qt::DropActions actions) override;

private:
  void OnColumnMoved(int from, int to);
  void FillFileList();
  void sortRows();
  // A row for the document's record `entry`, with the row image `image`.
  QTreeWidgetItem* makeRow(int entry, int image);
  // The row's record changed: the row is drawn anew.
  void rowChanged(QTreeWidgetItem* item);
  // The order of these records under the list's sort, as places in rows.
  std::vector<std::size_t> sortOrderOf(const std::vector<const CSortData*>& rows) const;
  void RemoveMovedRows();
  void InsertEntryRow(int entry);
  void DrawSortMark();
  void loadRecorderSummary();
  int rowImage() const;
  const CSortData* recordOf(int row) const;
  // CollectSelectedPaths without writing a pending index mark (a selection change alone).
  bool selectedRowPaths(std::vector<std::string>& list, int maximum) const;
  int visibleColumns() const;

  CDictationApp& m_app;
  FrameServices& m_frame;
  std::unique_ptr<IDocHost> m_pDocHost;
  std::unique_ptr<CDictationDoc> m_pDocument;
  CHeaderCtrlEx* m_wndHeader = nullptr;
  CSortInfo m_SortInfo;
  ColumnLayout m_Columns;
  ColumnLayout m_SavedColumns; // the PC columns while the recorder columns are shown
  CSortInfo m_SavedSort;       // and the PC sort
  bool m_bRecorderColumns = false;
  std::array<QIcon, 2> m_SortImages; // 175 descending, 174 ascending; loaded on first use
  int m_nRecordCount = 0;
  int m_nCurItem = -1;
  bool m_bFilling = false;
  std::vector<std::string> m_SelectedPaths;
};

} // namespace quenbar::player
