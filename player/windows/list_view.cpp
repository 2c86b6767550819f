// The file list, for now only in its recorder form: one row per recording of the selected recorder
// folder with its PC file name, recording start and length.
#include "player/windows/list_view.h"

#include <QHeaderView>
#include <cstdio>
#include <vector>

#include "player/core/transfer_rules.h"
#include "player/windows/dictation_app.h"
#include "player/windows/main_frame.h"
#include "player/windows/window_text.h"
#include "usb/bkusb/recusb_result.h"

namespace quenbar::player {
namespace {

// A recording's length from its size on the recorder: 1017 samples per 512-byte block at the rate
// the recorder recorded with (the PC rate of its quality, through the converter's ratio).
std::uint32_t lengthMs(int kind, int mode, std::uint32_t size) {
  double inRate;
  switch (mode) {
  case 0: inRate = 11025.0 * 78 / 83; break;
  case 1: inRate = kind == RECORDER_KIND_WAV ? 8000.0 * 23 / 32 : 8000.0 * 21 / 43; break;
  case 2: inRate = 22050.0 * 73 / 103; break;
  default: inRate = 8000.0 * 23 / 32; break;
  }
  double samples = static_cast<double>(size) / 512.0 * 1017.0;
  return static_cast<std::uint32_t>(samples / inRate * 1000.0);
}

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

struct Row {
  std::string name;
  VoiceFileInfo record;
  std::uint32_t size = 0;
};

// Lists one recorder folder through the family's wrapper; false when the port or the count fails.
bool listFolder(CDictationApp& app, win::WindowHandle window, int kind, int request, std::vector<Row>& rows) {
  int folder = LibraryFolderNumber(kind, request);
  if (folder == 0) return false;
  CDssDeviceCtrl& ctrl = *app.m_DeviceCtrl;
  std::uint32_t count = 0;
  auto add = [&](const VoiceFileInfo& record) {
    rows.push_back(Row{LocalFileName(request, record.fileNumber), record, 0});
  };
  if (kind == RECORDER_KIND_WAV) {
    CBKPCUSB& wav = ctrl.Wav();
    if (wav.InitUSBPort(window, 0) != RECUSB_OK) return false;
    app.m_pWavState->portOpen = 1;
    if (wav.GetFileNum(folder, &count) != RECUSB_OK) return false;
    VoiceFileInfo r{};
    for (int rc = wav.GetFileInfoFirst(folder, &r); rc == RECUSB_OK && rows.size() < count;
         rc = wav.GetFileInfoNext(folder, &r)) {
      add(r);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      TransferInfo info{};
      if (wav.OpenFile(folder, static_cast<int>(i + 1), 512, &info) == RECUSB_OK) {
        rows[i].size = info.size;
        wav.Stop();
      }
    }
  } else {
    CKQ70USB& dss = ctrl.Dss();
    if (dss.InitUSBPort(window, 0) != RECUSB_OK) return false;
    app.m_pDssState->portOpen = 1;
    if (dss.GetFileNum(folder, &count) != RECUSB_OK) return false;
    DssFileInfo r{};
    for (int rc = dss.GetFileInfoFirst(folder, &r); rc == RECUSB_OK && rows.size() < count;
         rc = dss.GetFileInfoNext(folder, &r)) {
      add(SpreadDssRecord(r));
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      TransferInfo info{};
      if (dss.OpenFile(folder, static_cast<int>(i + 1), 512, &info) == RECUSB_OK) {
        rows[i].size = info.size;
        dss.Stop();
      }
    }
  }
  return true;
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
  std::vector<Row> rows;
  m_frame.BeginDeviceBusy();
  bool listed = listFolder(m_app, m_frame.hwnd(), kind, code - 10, rows);
  m_frame.EndDeviceBusy();
  if (!listed) {
    m_nRecordCount = -1;
    return;
  }
  for (const auto& row : rows) {
    auto* item = new QTreeWidgetItem(this);
    item->setText(0, qs(row.name));
    item->setText(1, dateText(row.record));
    item->setText(2, lengthText(lengthMs(kind, row.record.RecordingMode, row.size)));
  }
  m_nRecordCount = static_cast<int>(rows.size());
  if (!rows.empty()) m_nCurrentIndex = 0;
}

} // namespace quenbar::player
