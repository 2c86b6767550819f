// The file list in the frame, offscreen: its columns and rows from real files, sorting by header
// clicks, the column move by header drag and the header state kept across starts, the hand-off of
// the selected row to playback, the drag data, and copy and paste through the clipboard.
#include "player/windows/list_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "platform/text/format.h"
#include "player/core/adpcm_wave_test_util.h"
#include "player/core/file_list_formats.h"
#include "player/core/pc_listing_test_util.h"
#include "player/res/command_ids.h"
#include "player/windows/frame_playback.h"
#include "player/windows/move_to_folder_dlg.h"
#include "player/windows/new_folder_dlg.h"
#include "player/windows/shell_ops.h"
#include "player/windows/window_text.h"
#include "player/windows/windows_test_support.h"

namespace quenbar::player {
namespace {

namespace fs = std::filesystem;
using namespace listtest;

class ListViewTest : public testing::FrameTest {
protected:
  void SetUp() override {
    FrameTest::SetUp();
    // The tests of one process share the profile: each starts from the default columns and sort.
    const char* section = "Download\\ListViewSetting";
    for (int i = 0; i < kListColumns; ++i) {
      profile::writeInt(section, "Column" + std::to_string(i) + "Width", 110);
      profile::writeString(section, "Column" + std::to_string(i) + "Name", playerStrings().load(61512 + i));
    }
    profile::writeInt(section, "SortColumn", 0);
  }
  CDictationListView* open(const fs::path& folder) {
    CMainFrame* frame = makeFrame();
    if (!frame) return nullptr;
    frame->show();
    app->m_nActiveTree = 1;
    app->m_nDeviceKind = 0;
    app->m_strCurFolder = folder.string();
    CDictationListView* list = frame->GetListView();
    list->document()->m_strFolderTitle = "A";
    list->RefreshFileList();
    return list;
  }
  // The folder with three recordings of different dates, lengths and qualities, and a file that
  // is no WAV file at all (no dates: it sorts first by date).
  fs::path makeFolder() {
    fs::path dir = download / "A";
    fs::create_directories(dir);
    writeSuiteWave(dir / "b.wav", 4055 * 70, 26, 3, 5, 9, 7, 0);
    writeSuiteWave(dir / "C.wav", 4055 * 5, 26, 3, 5, 10, 0, 2);
    writeSuiteWave(dir / "a.wav", 4055 * 3600 * 10, 25, 12, 31, 23, 59, 1);
    // A name that cannot be opened: no dates at all (a file that opens, RIFF or not, shows its times).
    fs::create_symlink(dir / "gone", dir / "junk.wav");
    return dir;
  }
  static QStringList column(QTreeWidget* list, int c) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(c);
    return out;
  }
  static int rowOf(QTreeWidget* list, const char* name) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->text(0) == name) return i;
    return -1;
  }
  // What the trees do when a recorder folder, then a PC folder feeds the list.
  void showRecorderFolder(CDictationListView* list) {
    app->m_nActiveTree = 2;
    app->m_nDeviceKind = RECORDER_KIND_WAV;
    app->m_nDeviceFolder = app->m_bySelFolder = 10;
    list->document()->m_bRecorderListShown = 1;
    list->document()->m_bPcListShown = 0;
    list->RefreshFileList();
  }
  void showPcFolder(CDictationListView* list) {
    app->m_nActiveTree = 1;
    app->m_nDeviceKind = 1;
    list->document()->m_bRecorderListShown = 0;
    list->document()->m_bPcListShown = 1;
    list->RefreshFileList();
  }
  // The sort mark as the header draws it at the right of a column's title: +1 when it points down,
  // -1 when it points up, 0 when none is drawn.
  static int drawnSortMark(CDictationListView* list, int section) {
    CHeaderCtrlEx* h = list->headerCtrl();
    const QImage shot = h->viewport()->grab().toImage();
    const int right = h->sectionViewportPosition(section) + h->sectionSize(section);
    std::vector<int> widths;
    for (int y = 0; y < shot.height(); ++y) {
      int n = 0;
      for (int x = std::max(0, right - 20); x < right - 2 && x < shot.width(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        if (c.red() < 170 && std::abs(c.red() - c.blue()) < 12 && std::abs(c.red() - c.green()) < 12) ++n;
      }
      if (n > 0) widths.push_back(n);
    }
    if (widths.size() < 3) return 0;
    return widths.front() > widths.back() ? 1 : widths.front() < widths.back() ? -1 : 0;
  }
  static void clickHeader(CDictationListView* list, int section) {
    QHeaderView* h = list->headerCtrl();
    QPoint at(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
  }
};

TEST_F(ListViewTest, ColumnsAndRowsComeFromTheFilesAndHeaderClicksSort) {
  CDictationListView* list = open(makeFolder());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->columnCount(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list->headerItem()->text(i), loadString(61512 + i));
  ASSERT_EQ(list->topLevelItemCount(), 4);
  EXPECT_EQ(list->recordCount(), 4);
  // A saved sort on the names comes up descending; a click turns it ascending (case folded).
  EXPECT_EQ(column(list, 0), QStringList({"junk.wav", "C.wav", "b.wav", "a.wav"}));
  EXPECT_EQ(drawnSortMark(list, 0), 1); // descending: the mark points down
  clickHeader(list, 0);
  EXPECT_EQ(column(list, 0), QStringList({"a.wav", "b.wav", "C.wav", "junk.wav"}));
  EXPECT_EQ(drawnSortMark(list, 0), -1);
  EXPECT_EQ(column(list, 1)[0], "2025/12/31 23:59");
  EXPECT_EQ(column(list, 3)[0], "10H00M00S");
  EXPECT_EQ(column(list, 4), QStringList({qs("8kHz, 長時間"), qs("8kHz, 標準"), qs("8kHz, 高音質"), ""}));

  clickHeader(list, 1);
  EXPECT_EQ(column(list, 0), QStringList({"junk.wav", "a.wav", "b.wav", "C.wav"}));
  EXPECT_EQ(drawnSortMark(list, 1), -1);
  EXPECT_EQ(drawnSortMark(list, 0), 0); // only the sorted column carries the mark
  clickHeader(list, 1);
  EXPECT_EQ(column(list, 0), QStringList({"C.wav", "b.wav", "a.wav", "junk.wav"}));
  EXPECT_EQ(drawnSortMark(list, 1), 1);
  clickHeader(list, 1);
  EXPECT_EQ(column(list, 0)[0], "junk.wav");
  clickHeader(list, 3);
  EXPECT_EQ(column(list, 0), QStringList({"junk.wav", "C.wav", "b.wav", "a.wav"}));
  EXPECT_EQ(app->m_Settings.m_nSortColumn, 3);
  // The sort menu sorts as the header does.
  app->mainFrame()->onCommand(cmd::kSortFirst + 0);
  EXPECT_EQ(column(list, 0)[0], "a.wav");
}

// The rows in the sort rules' order, each showing its own record's texts: the first listing sorts
// the records in the order the folder lists them, each later sort the rows in the order they are
// shown; rows with equal keys keep that order, and the selection and the current row stay with
// their files.
TEST_F(ListViewTest, RowsAreSortedStablyFromTheOrderShownAndKeepTheirSelection) {
  fs::path dir = download / "A";
  fs::create_directories(dir);
  // Names equal but for case, equal recording dates and lengths; every transfer date the same.
  writeSuiteWave(dir / "a.wav", 4055 * 5, 26, 3, 5, 9, 7, 0);
  writeSuiteWave(dir / "A.wav", 4055 * 5, 26, 3, 5, 9, 7, 2);
  writeSuiteWave(dir / "b.wav", 4055 * 70, 25, 12, 31, 23, 59, 0);
  writeSuiteWave(dir / "B.wav", 4055 * 5, 26, 3, 5, 9, 7, 1);
  writeSuiteWave(dir / "c.wav", 4055 * 3600 * 10, 26, 3, 5, 9, 7, 0);
  writeSuiteWave(dir / "C.wav", 4055 * 70, 24, 1, 1, 0, 0, 0);
  writeFile(dir / "d.wav", {'n', 'o'});                            // no RIFF file: its file time stands for its dates
  profile::writeInt("Download\\ListViewSetting", "SortColumn", 1); // the recording date, ascending
  CDictationListView* list = open(dir);
  ASSERT_NE(list, nullptr);
  CDictationDoc& doc = *list->document();
  auto shown = [&] {
    std::vector<const CSortData*> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      rows.push_back(&doc.GetFileEntry(list->topLevelItem(i)->data(0, CDictationListView::kRecordRole).toInt()));
    return rows;
  };
  auto names = [](const std::vector<const CSortData*>& rows) {
    QStringList out;
    for (const CSortData* r : rows) out << qs(r->m_strName);
    return out;
  };
  auto expectSorted = [&](std::vector<const CSortData*> rows, int column, bool descending) {
    ASSERT_EQ(list->sortInfo().m_nColumn, column);
    ASSERT_EQ(list->sortInfo().m_bDescending != 0, descending);
    const int kind = list->columns().kinds[column];
    std::stable_sort(rows.begin(), rows.end(), [&](const CSortData* a, const CSortData* b) {
      return CompareFileEntries(*a, *b, kind, descending, app->m_Settings.m_nLanguage) < 0;
    });
    ASSERT_EQ(names(shown()), names(rows)) << "column " << column;
    ASSERT_EQ(shown(), rows);
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      for (int c = 0; c < list->columnCount(); ++c)
        EXPECT_EQ(list->topLevelItem(i)->text(c), qs(fieldOfKind(*rows[i], list->columns().kinds[c])));
  };
  std::vector<const CSortData*> listing;
  for (int i = 0; i < list->recordCount(); ++i) listing.push_back(&doc.GetFileEntry(i));
  ASSERT_EQ(listing.size(), 7u);
  expectSorted(listing, 1, false);
  EXPECT_EQ(column(list, 0)[0], "C.wav");

  // Two rows selected, the first of them current.
  list->SelectOnly(rowOf(list, "A.wav"));
  list->topLevelItem(rowOf(list, "c.wav"))->setSelected(true);
  auto expectSelection = [&] {
    QStringList selected;
    for (QTreeWidgetItem* item : list->selectedItems()) selected << item->text(0);
    selected.sort();
    EXPECT_EQ(selected, QStringList({"A.wav", "c.wav"}));
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_EQ(list->currentItem()->text(0), "A.wav");
    EXPECT_EQ(list->currentItemIndex(), rowOf(list, "A.wav"));
  };
  expectSelection();
  const std::vector<std::pair<int, bool>> clicks = {{0, false}, {0, true},  {3, false}, {2, false},
                                                    {4, false}, {1, false}, {1, true}};
  for (const auto& [c, descending] : clicks) {
    const std::vector<const CSortData*> before = shown();
    clickHeader(list, c);
    expectSorted(before, c, descending);
    expectSelection();
  }
  EXPECT_EQ(app->m_strCurFile, "A.wav");
}

// The rows are drawn by the list: as tall as the font's line with room for "_", each PC file with
// the file picture in the name column, the selection in the highlight colours only while the list
// is the active view.
// The window as it first opens, with the list's own column widths: every column's title and every
// value show whole, without the list scrolling sideways, also with enough rows for a scroll bar.
TEST_F(ListViewTest, AtTheDefaultSizeEveryColumnShowsWhole) {
  const char* section = "Download\\ListViewSetting";
  for (int i = 0; i < kListColumns; ++i) profile::writeInt(section, "Column" + std::to_string(i) + "Width", 1001);
  profile::writeInt("Download\\AnotherSetting", "X_Width", 0); // no stored size: the default
  profile::writeInt("Download\\AnotherSetting", "Y_Width", 0);
  const fs::path dir = download / "A";
  fs::create_directories(dir);
  // The widest values the list shows: two-digit hours and days, a two-digit rate, every quality.
  for (int i = 0; i < 24; ++i) {
    const std::uint32_t rate = i % 2 ? 22050 : 11025;
    std::vector<std::uint8_t> bytes =
        waveBytes({fmtChunk(rate, 1, rate / 2), Chunk{"fact", {0, 0, 0, 0}},
                   dateChunk(26, 12, 28, 10 + i % 14, 58, 30, i % 4), indexChunk(), dataChunk(4096)});
    writeFile(dir / ("KQ_A00" + std::to_string(10 + i) + ".wav"), bytes);
  }
  CDictationListView* list = open(dir);
  ASSERT_NE(list, nullptr);
  CMainFrame* frame = app->mainFrame();
  ASSERT_EQ(list->topLevelItemCount(), 24);
  ASSERT_TRUE(qt::testing::processEventsUntil([&] { return list->verticalScrollBar()->isVisible(); }));
  const QHeaderView* h = list->header();
  const QFontMetrics fm(list->font());
  const int blank = fm.horizontalAdvance(QLatin1Char(' '));
  int total = 0;
  for (int c = 0; c < list->columnCount(); ++c) {
    const int width = h->sectionSize(c);
    total += width;
    QStyleOptionHeader title;
    title.initFrom(h);
    title.section = c;
    title.text = list->headerItem()->text(c);
    title.icon = list->headerItem()->icon(c);
    if (h->isSortIndicatorShown() && h->sortIndicatorSection() == c) title.sortIndicator = QStyleOptionHeader::SortDown;
    const QSize needed = h->style()->sizeFromContents(QStyle::CT_HeaderSection, &title, QSize(), h);
    EXPECT_LE(needed.width(), width) << "title of column " << c << ": " << title.text.toStdString();
    // Text as the rows draw it: a blank in all, the picture's room before the name.
    const int room = width - blank - (c == 0 ? list->visualItemRect(list->topLevelItem(0)).height() + 2 : 0);
    for (int r = 0; r < list->topLevelItemCount(); ++r)
      EXPECT_LE(fm.horizontalAdvance(list->topLevelItem(r)->text(c)), room)
          << "column " << c << ": " << list->topLevelItem(r)->text(c).toStdString();
  }
  EXPECT_LE(total, list->viewport()->width()) << "the window is " << frame->width() << " wide";
  EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
}

TEST_F(ListViewTest, RowsAreDrawnWithTheirPictureAndTheActiveViewsHighlight) {
  fs::path dir = download / "A";
  fs::create_directories(dir);
  writeSuiteWave(dir / "KQ_A0002_1.wav", 4055 * 3, 26, 3, 5, 9, 7, 0);
  CDictationListView* list = open(dir);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->topLevelItemCount(), 1);
  const QFontMetrics fm(list->font());
  const QRect row = list->visualItemRect(list->topLevelItem(0));
  EXPECT_GE(row.height(), fm.height() + 2);
  EXPECT_EQ(list->topLevelItem(0)->data(0, CListViewEx::kImageRole).toInt(), 0);

  list->setFocus();
  list->SelectOnly(0);
  QCoreApplication::processEvents();
  const QColor highlight = list->palette().color(QPalette::Highlight);
  auto shot = [&] { return list->viewport()->grab().toImage(); };
  const QPoint inRow(std::min(row.right(), list->viewport()->width() - 1) - 5, row.center().y());
  auto bluish = [](QColor c) { return c.blue() > c.red() + 40; };
  ASSERT_TRUE(bluish(highlight)); // the style's highlight, which the test tells from the menu colour
  EXPECT_TRUE(list->isActive());
  EXPECT_TRUE(bluish(shot().pixelColor(inRow)));
  // The file picture stands at the row's left, before the name.
  QImage drawn = shot();
  bool picture = false;
  for (int x = row.left() + 2; x < row.left() + 18; ++x)
    for (int y = row.top(); y < row.bottom(); ++y) picture |= drawn.pixelColor(x, y) != highlight;
  EXPECT_TRUE(picture);

  // Another view becomes active: the selection turns to the menu colour.
  app->mainFrame()->folderTree()->setFocus();
  QCoreApplication::processEvents();
  EXPECT_FALSE(list->isActive());
  const QColor inactive = shot().pixelColor(inRow);
  EXPECT_FALSE(bluish(inactive));
  EXPECT_NE(inactive, list->palette().color(QPalette::Base)); // still marked as selected
}

// Ctrl+Alt+F12 and F11 released over the list play and stop, as over the PC folder tree.
TEST_F(ListViewTest, CtrlAltPlayKeysActOnRelease) {
  fs::path dir = download / "P";
  fs::create_directories(dir);
  const auto* q = adpcmQualityFor(kQualityStandard);
  auto rec = adpcmtest::makeRecord(kQualityStandard);
  ASSERT_TRUE(adpcmtest::writeWave(dir / "one.wav", &rec, kQualityStandard, RecordFamily::Wav,
                                   adpcmtest::speechLike(q->samplesPerSec, q->samplesPerSec), q->sourceBufferSize));
  CDictationListView* list = open(dir);
  ASSERT_NE(list, nullptr);
  app->m_nDeviceKind = 1; // folder A of the PC tree
  list->SelectOnly(0);
  FramePlayback* playback = app->mainFrame()->playback();
  ASSERT_NE(playback->ctrl().m_bStopped, 0);
  QTest::keyRelease(list, Qt::Key_F12, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(playback->ctrl().m_bStopped, 0);
  QTest::keyRelease(list, Qt::Key_F11, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_NE(playback->ctrl().m_bStopped, 0);
}

TEST_F(ListViewTest, SelectingARowMakesItTheCurrentFileForPlayback) {
  fs::path dir = makeFolder();
  CDictationListView* list = open(dir);
  ASSERT_NE(list, nullptr);
  // The reload makes the first row current.
  EXPECT_EQ(app->m_strCurFile, "junk.wav");
  FramePlayback* playback = app->mainFrame()->playback();
  EXPECT_EQ(playback->ctrl().GetLength(), 0u);
  list->SelectOnly(rowOf(list, "a.wav"));
  EXPECT_EQ(app->m_strCurFile, "a.wav");
  EXPECT_EQ(playback->ctrl().GetLength(), 36000000u);
  clickHeader(list, 0);

  QTreeWidgetItem* row = list->topLevelItem(2);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(row).center());
  EXPECT_EQ(app->m_strCurFile, "C.wav");
  EXPECT_EQ(list->currentItemIndex(), 2);
  EXPECT_EQ(playback->ctrl().GetLength(), 5000u);
  EXPECT_EQ(app->mainFrame()->windowTitle(), loadString(57344) + " - A\\C.wav");
  EXPECT_EQ(list->selectedPaths(), std::vector<std::string>{(dir / "C.wav").string()});
  std::string path;
  ASSERT_TRUE(app->mainFrame()->GetCurrentFilePath(path));
  EXPECT_EQ(path, (dir / "C.wav").string());

  // Sorting keeps the current file current; playback's "select only" moves it.
  clickHeader(list, 3);
  EXPECT_EQ(list->topLevelItem(list->currentItemIndex())->text(0), "C.wav");
  playback->SelectOnly(3);
  EXPECT_EQ(app->m_strCurFile, "a.wav");

  // An empty folder leaves no current file.
  app->m_strCurFolder = (download / "empty").string();
  fs::create_directories(download / "empty");
  list->RefreshFileList();
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_EQ(app->m_strCurFile, "");
  EXPECT_FALSE(app->mainFrame()->GetCurrentFilePath(path));
}

TEST_F(ListViewTest, HeaderDragMovesAColumnAndTheHeaderStateIsRestoredAtTheNextStart) {
  fs::path dir = makeFolder();
  CDictationListView* list = open(dir);
  ASSERT_NE(list, nullptr);
  CHeaderCtrlEx* h = list->headerCtrl();
  auto drag = [&](int from, int toX) {
    QPoint start(h->sectionViewportPosition(from) + h->sectionSize(from) / 2, h->height() / 2);
    QTest::mousePress(h->viewport(), Qt::LeftButton, {}, start);
    QMouseEvent move(QEvent::MouseMove, QPointF(toX, h->height() / 2), h->viewport()->mapToGlobal(QPointF(toX, 2)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(h->viewport(), &move);
    QTest::mouseRelease(h->viewport(), Qt::LeftButton, {}, QPoint(toX, h->height() / 2));
  };
  // Onto the next column's left edge: nothing moves, and the drag is no click.
  drag(1, h->sectionViewportPosition(2) + 1);
  EXPECT_EQ(list->headerItem()->text(1), loadString(61513));
  EXPECT_EQ(list->sortInfo().m_nColumn, 0);
  EXPECT_EQ(list->sortInfo().m_bDescending, 1);

  // Column 3 (length) to place 1, sorted on the name column: the sort stays on the names.
  drag(3, h->sectionViewportPosition(1) + 2);
  EXPECT_EQ(list->headerItem()->text(1), loadString(61515));
  EXPECT_EQ(list->headerItem()->text(2), loadString(61513));
  EXPECT_EQ(list->topLevelItem(rowOf(list, "a.wav"))->text(1), "10H00M00S");
  EXPECT_EQ(column(list, 0)[0], "junk.wav");
  EXPECT_EQ(list->sortInfo().m_nColumn, 0);
  EXPECT_EQ(app->m_Settings.m_strColumnName[1], playerStrings().load(61515));
  h->resizeSection(0, 177);
  clickHeader(list, 1); // sort by length
  EXPECT_EQ(column(list, 0)[0], "junk.wav");

  // Closing saves titles, widths and the sort column; the next start shows them again.
  app->mainFrame()->close();
  app.reset();
  list = open(dir);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->headerItem()->text(1), loadString(61515));
  EXPECT_EQ(list->headerCtrl()->sectionSize(0), 177);
  EXPECT_EQ(list->sortInfo().m_nColumn, 1);
  EXPECT_EQ(column(list, 1)[0], "0H00M00S");
  EXPECT_EQ(column(list, 1)[1], "0H00M05S");
}

TEST_F(ListViewTest, DragDataCopyAndPasteUseTheDesktopsFileLists) {
  fs::path dir = makeFolder();
  CDictationListView* list = open(dir);
  ASSERT_NE(list, nullptr);
  list->SelectAll();
  std::unique_ptr<QMimeData> mime(list->makeDragMimeData());
  ASSERT_NE(mime, nullptr);
  QList<QUrl> urls = mime->urls();
  ASSERT_EQ(urls.size(), 4);
  EXPECT_TRUE(urls.contains(QUrl::fromLocalFile(qs((dir / "a.wav").string()))));

  // Copy then paste into another folder: the copies arrive, the originals stay.
  list->setFocus();
  list->SelectOnly(rowOf(list, "b.wav"));
  app->mainFrame()->onCommand(cmd::kEditCopy);
  std::vector<std::string> onClipboard;
  EXPECT_EQ(ReadFileListData(onClipboard), kDropEffectCopy);
  EXPECT_EQ(onClipboard, std::vector<std::string>{(dir / "b.wav").string()});
  fs::create_directories(download / "B");
  app->m_strCurFolder = (download / "B").string();
  list->PasteFiles();
  EXPECT_TRUE(fs::exists(download / "B" / "b.wav"));
  EXPECT_TRUE(fs::exists(dir / "b.wav"));
  EXPECT_EQ(list->topLevelItemCount(), 1);

  // A cut from a file manager moves.
  auto* cut = new QMimeData;
  cut->setUrls({QUrl::fromLocalFile(qs((dir / "C.wav").string()))});
  cut->setData("x-special/gnome-copied-files",
               QByteArray("cut\n") + QUrl::fromLocalFile(qs((dir / "C.wav").string())).toEncoded());
  QGuiApplication::clipboard()->setMimeData(cut);
  list->PasteFiles();
  EXPECT_TRUE(fs::exists(download / "B" / "C.wav"));
  EXPECT_FALSE(fs::exists(dir / "C.wav"));
  EXPECT_EQ(list->topLevelItemCount(), 2);
}

TEST_F(ListViewTest, PasteIntoAVanishedFolderIsToldAndChangesNothing) {
  fs::path dir = makeFolder();
  CDictationListView* list = open(dir);
  ASSERT_NE(list, nullptr);
  WriteFileListData({(dir / "a.wav").string()}, kDropEffectMove);
  fs::path gone = download / "gone";
  app->m_strCurFolder = gone.string();
  boxes.clear();
  list->PasteFiles();
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, text::substitute(playerStrings().load(61829), gone.string()));
  EXPECT_TRUE(fs::exists(dir / "a.wav"));
  EXPECT_FALSE(fs::exists(gone));
}

TEST_F(ListViewTest, ARecorderFolderShowsTheSummaryColumnsAndThePcColumnsComeBack) {
  CDictationListView* list = open(makeFolder());
  ASSERT_NE(list, nullptr);
  list->headerCtrl()->resizeSection(0, 150);
  list->headerCtrl()->resizeSection(3, 70);
  showRecorderFolder(list); // no recorder is connected: nothing to list
  EXPECT_TRUE(list->recorderColumns());
  ASSERT_EQ(list->columnCount(), 2);
  EXPECT_EQ(list->headerItem()->text(0), loadString(11074));
  EXPECT_EQ(list->headerItem()->text(1), loadString(11075));
  EXPECT_EQ(list->headerCtrl()->sectionSize(0), 150);
  EXPECT_EQ(list->headerCtrl()->sectionSize(1), 110);
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_FALSE(list->HasSelection());
  EXPECT_EQ(list->statusCount(), -1); // the folder's count is unknown: no status text
  list->headerCtrl()->resizeSection(1, 95);

  showPcFolder(list);
  EXPECT_FALSE(list->recorderColumns());
  ASSERT_EQ(list->columnCount(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list->headerItem()->text(i), loadString(61512 + i));
  EXPECT_EQ(list->headerCtrl()->sectionSize(0), 150);
  EXPECT_EQ(list->headerCtrl()->sectionSize(1), 95); // the summary's width carries over
  EXPECT_EQ(list->headerCtrl()->sectionSize(3), 70);
  EXPECT_EQ(list->topLevelItemCount(), 4);
  EXPECT_EQ(list->statusCount(), 4);
}

TEST_F(ListViewTest, TheSortColumnSurvivesARecorderFolderAndTheCurrentFileIsFoundByItsExactName) {
  CDictationListView* list = open(makeFolder());
  ASSERT_NE(list, nullptr);
  clickHeader(list, 3); // 録音時間, ascending
  ASSERT_EQ(list->sortInfo().m_nColumn, 3);
  const QStringList byLength = column(list, 0);
  ASSERT_NE(byLength, QStringList({"a.wav", "b.wav", "C.wav", "junk.wav"}));
  showRecorderFolder(list);
  ASSERT_EQ(list->columnCount(), 2);
  showPcFolder(list);
  EXPECT_EQ(list->sortInfo().m_nColumn, 3);
  EXPECT_EQ(list->sortInfo().m_bDescending, 0);
  EXPECT_EQ(column(list, 0), byLength);
  EXPECT_EQ(app->m_Settings.m_nSortColumn, 3);
  // The View menu's check names the column the list is sorted by.
  QMenu* view = app->mainFrame()->viewMenu();
  emit view->aboutToShow();
  ASSERT_NE(app->mainFrame()->sortMenu(), nullptr);
  EXPECT_TRUE(app->mainFrame()->sortMenu()->actions()[3]->isChecked());

  // The current file's row is found wherever the sort put it; a name in another case is no file
  // of this folder.
  app->m_strCurFile = "C.wav";
  list->SelectCurrentFile();
  ASSERT_EQ(list->selectedItems().size(), 1);
  EXPECT_EQ(list->selectedItems()[0]->text(0), "C.wav");
  EXPECT_EQ(app->m_strCurFile, "C.wav");
  app->m_strCurFile = "c.WAV";
  list->SelectCurrentFile();
  EXPECT_TRUE(list->selectedItems().isEmpty());
  EXPECT_EQ(app->m_strCurFile, "");
}

// The title names the current file whatever the selection: a click below the rows or a Ctrl+click
// that takes the row out of the selection leaves the file current, and the title with it.
TEST_F(ListViewTest, TheTitleChangesOnlyWithTheCurrentFile) {
  CDictationListView* list = open(makeFolder());
  ASSERT_NE(list, nullptr);
  const QString app57344 = loadString(57344);
  list->SelectOnly(rowOf(list, "b.wav"));
  QTreeWidgetItem* item = list->topLevelItem(rowOf(list, "b.wav"));
  ASSERT_TRUE(item->isSelected());
  const QString named = app57344 + " - A\\b.wav";
  EXPECT_EQ(list->window()->windowTitle(), named);

  const QRect last = list->visualItemRect(list->topLevelItem(list->topLevelItemCount() - 1));
  const QPoint below(last.center().x(), last.bottom() + 2 * last.height());
  ASSERT_LT(below.y(), list->viewport()->height()) << "no empty space below the rows";
  ASSERT_EQ(list->itemAt(below), nullptr);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, below);
  ASSERT_TRUE(list->selectedItems().isEmpty());
  EXPECT_EQ(app->m_strCurFile, "b.wav");
  EXPECT_EQ(list->window()->windowTitle(), named);

  const QPoint at = list->visualItemRect(item).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(item->isSelected());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
  ASSERT_FALSE(item->isSelected());
  EXPECT_EQ(list->window()->windowTitle(), named);

  // Another file made current is named.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(list->topLevelItem(rowOf(list, "a.wav"))).center());
  EXPECT_EQ(app->m_strCurFile, "a.wav");
  EXPECT_EQ(list->window()->windowTitle(), app57344 + " - A\\a.wav");
}

TEST_F(ListViewTest, ContextMenuOffersTheFileCommandsOnlyForAPcFolder) {
  CDictationListView* list = open(makeFolder());
  ASSERT_NE(list, nullptr);
  auto menuShown = [&] {
    QStringList seen;
    QTimer::singleShot(50, [&] {
      if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        seen << popup->objectName();
        for (QAction* a : popup->actions()) seen << a->objectName();
        popup->close();
      }
    });
    const QPoint at = list->visualItemRect(list->topLevelItem(0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &event);
    QTest::qWait(100);
    return seen;
  };
  EXPECT_EQ(menuShown(), QStringList({"1034", "32932", "32779", "57632"}));

  showRecorderFolder(list);
  EXPECT_TRUE(menuShown().isEmpty());
  // Nor do its columns move.
  const QString second = list->headerItem()->text(1);
  CHeaderCtrlEx* h = list->headerCtrl();
  QTest::mousePress(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(2) + 10, 5));
  QMouseEvent move(QEvent::MouseMove, QPointF(2, 5), h->viewport()->mapToGlobal(QPointF(2, 5)), Qt::NoButton,
                   Qt::LeftButton, {});
  QApplication::sendEvent(h->viewport(), &move);
  QTest::mouseRelease(h->viewport(), Qt::LeftButton, {}, QPoint(2, 5));
  EXPECT_EQ(list->headerItem()->text(1), second);
}

TEST_F(ListViewTest, RenameAndMoveOfTheListsFilesNeverReplaceOne) {
  fs::path dir = makeFolder();
  CDictationListView* list = open(dir);
  ASSERT_NE(list, nullptr);
  CMainFrame* frame = app->mainFrame();
  auto renameTo = [&](const char* name) {
    dialogs.queue("1185", [name](QDialog& d) {
      auto& dialog = dynamic_cast<CNewFolderDialog&>(d);
      dialog.OnInitDialog();
      dialog.m_pEdit->setText(name);
      dialog.OnOK();
      return dialog.result();
    });
    frame->onCommand(cmd::kRenameFile);
  };
  list->setFocus();
  list->SelectOnly(rowOf(list, "b.wav"));
  const auto bBytes = fs::file_size(dir / "b.wav");
  const auto cBytes = fs::file_size(dir / "C.wav");
  renameTo("C"); // taken: refused, both files stay as they were
  EXPECT_EQ(fs::file_size(dir / "b.wav"), bBytes);
  EXPECT_EQ(fs::file_size(dir / "C.wav"), cBytes);
  EXPECT_EQ(app->m_strCurFile, "b.wav");
  EXPECT_FALSE(boxes.boxes().empty());

  renameTo("new");
  EXPECT_FALSE(fs::exists(dir / "b.wav"));
  EXPECT_EQ(fs::file_size(dir / "new.wav"), bBytes);
  EXPECT_EQ(app->m_strCurFile, "new.wav");
  EXPECT_NE(rowOf(list, "new.wav"), -1);
  EXPECT_EQ(rowOf(list, "b.wav"), -1);

  // Move the selection to folder B: its rows leave the list.
  list->setFocus();
  list->SelectOnly(rowOf(list, "new.wav"));
  dialogs.queue("1030", [](QDialog& d) {
    auto& dialog = dynamic_cast<CMoveToFolderDlg&>(d);
    dialog.OnInitDialog();
    dialog.m_hSelItem = dialog.m_hFolderB;
    dialog.OnOK();
    return dialog.result();
  });
  frame->onCommand(cmd::kMoveToFolder);
  EXPECT_TRUE(fs::exists(download / "FolderB" / "new.wav"));
  EXPECT_FALSE(fs::exists(dir / "new.wav"));
  EXPECT_EQ(rowOf(list, "new.wav"), -1);
  EXPECT_EQ(list->topLevelItemCount(), 3);
}

} // namespace
} // namespace quenbar::player
