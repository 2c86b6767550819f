// The file list, for now only in its recorder form: one row per recording of the selected recorder
// folder with its PC file name, recording start and length.
#include "player/windows/list_view.h"

#include <QHeaderView>
#include <cstdio>
#include <vector>

#include "player/core/recorder_listing.h"
#include "player/windows/dictation_app.h"
#include "player/windows/main_frame.h"
#include "player/windows/window_text.h"

namespace quenbar::player {
namespace {

QString dateText(const VoiceFileInfo& r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", 2000 + r.year, r.month, r.day, r.hour, r.minute,
                r.second);
  return QString::fromLatin1(buf);
}

QString lengthText(std::uint32_t ms) {
  std::uint32_t s = (ms + 500) / 1000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", s / 3600, (s / 60) % 60, s % 60);
  return QString::fromLatin1(buf);
}

} // namespace

CDictationListView::CDictationListView(CDictationApp& app, CMainFrame& frame, QWidget* parent)
    : QTreeWidget(parent), m_app(app), m_frame(frame) {
  setObjectName("CDictationListView");
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setHeaderLabels({loadString(61512), loadString(61513), loadString(61515)});
  const PlayerSettings& s = app.m_Settings;
  header()->resizeSection(0, s.m_nColumnWidth[0] > 0 ? s.m_nColumnWidth[0] : 130);
  header()->resizeSection(1, 150);
}

void CDictationListView::RefreshFileList() {
  clear();
  m_nRecordCount = 0;
  m_nCurrentIndex = -1;
  int kind = m_app.m_nDeviceKind;
  int code = m_app.m_nDeviceFolder;
  if (m_app.m_nActiveTree != 2 || (kind != RECORDER_KIND_DSS && kind != RECORDER_KIND_WAV) || code < 10 || code > 13) {
    return;
  }
  m_frame.BeginDeviceBusy();
  RecorderListing listing = ListRecorderFolder(*m_app.m_DeviceCtrl, kind, code - 10, m_frame.hwnd());
  m_frame.EndDeviceBusy();
  for (const auto& row : listing.rows) {
    auto* item = new QTreeWidgetItem(this);
    item->setText(0, qs(row.name));
    item->setText(1, dateText(row.record));
    item->setText(2, lengthText(row.lengthMs));
  }
  m_nRecordCount = static_cast<int>(listing.rows.size());
  if (listing.rows.empty() && listing.errorCode != 2) m_nRecordCount = -1;
  if (!listing.rows.empty()) m_nCurrentIndex = 0;
}

} // namespace quenbar::player
