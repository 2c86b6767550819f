// The first listing of a folder of recordings as the player shows it at its start: a fresh file
// list (offscreen) fills its document, its rows and their sort, and lays out and draws its first
// screen; beside it the least a reader of those files does, in the same process; and a sort of the
// rows shown.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <algorithm>
#include <memory>

#include "platform/qt/japanese_ui.h"
#include "platform/qt/qt_test_app.h"
#include "player/core/listing_bench_util.h"
#include "player/windows/dictation_app.h"
#include "player/windows/frame_services.h"
#include "player/windows/list_view.h"

namespace quenbar::player {
namespace {

using namespace listtest;

// The frame as far as the list asks it: no playback, no recorders.
class QuietFrame : public FrameServices {
public:
  void onCommand(unsigned) override {}
  void setDocumentTitle(const std::string&) override {}
  void setStatusText(int) override {}
  FramePlayback* playback() const override { return nullptr; }
  win::WindowHandle mainWindow() const override { return win::kNoWindow; }
  bool isActiveView(const QWidget*) const override { return true; }
  bool GetCurrentFilePath(std::string&) const override { return false; }
  bool ValidateName(const std::string&, bool) const override { return true; }

private:
  void BeginDeviceBusy() override {}
  void EndDeviceBusy() override {}
};

CDictationApp& application() {
  static CDictationApp* app = [] {
    qt::testing::testApp();
    qt::applyJapaneseUi();
    auto* a = new CDictationApp;
    a->m_Settings.LoadListViewSettings("Download\\ListViewSetting");
    return a;
  }();
  return *app;
}

std::size_t heapInUse() {
  return mallinfo2().uordblks;
}

// The list made, shown and filled from folder A, until its first screen is drawn; the heap the list
// holds afterwards is counted per file.
void BM_FirstListingShown(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const fs::path& dir = folderOf(files);
  CDictationApp& app = application();
  QuietFrame frame;
  app.m_nActiveTree = 1;
  app.m_nDeviceKind = 0;
  app.m_strCurFolder = dir.string();
  int rows = 0;
  double heapPerFile = 0;
  for (auto _ : state) {
    const std::size_t before = heapInUse();
    auto list = std::make_unique<CDictationListView>(app, frame);
    list->resize(640, 480);
    list->show();
    list->document()->m_strFolderTitle = "A";
    list->setCurrentItemIndex(0);
    list->RefreshFileList();
    QCoreApplication::processEvents();
    rows = list->topLevelItemCount();
    state.PauseTiming();
    heapPerFile = static_cast<double>(heapInUse() - before) / std::max(rows, 1);
    list.reset();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  if (rows != files) state.SkipWithError("not every file was listed");
  state.counters["heap_bytes_per_file"] = heapPerFile;
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_FirstListingShown)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A click on a column's title while the folder's rows are shown, one row selected: the rows sorted
// anew from the order they are in, each column in turn.
void BM_SortShownRows(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  CDictationApp& app = application();
  QuietFrame frame;
  app.m_nActiveTree = 1;
  app.m_nDeviceKind = 0;
  app.m_strCurFolder = folderOf(files).string();
  CDictationListView list(app, frame);
  list.resize(640, 480);
  list.show();
  list.setCurrentItemIndex(0);
  list.RefreshFileList();
  QCoreApplication::processEvents();
  int column = 0;
  for (auto _ : state) {
    list.SortByColumn(column);
    QCoreApplication::processEvents();
    column = (column + 1) % kListColumns;
  }
  if (list.topLevelItemCount() != files) state.SkipWithError("not every file was listed");
  state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_SortShownRows)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_PlainReader(benchmark::State& state) {
  plainReaderBenchmark(state);
}
BENCHMARK(BM_PlainReader)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quenbar::player
