// The time axis's state over its rules, and its painting.
#include "player/windows/time_axis_view.h"

#include <QPainter>
#include <QSlider>

#include "player/core/play_ctrl.h"
#include "player/windows/dictation_app.h"
#include "player/windows/position_slider.h"

namespace quenbar::player {

namespace {
// The full tick height in pixels. Minor ticks use half of it (6), and the labels sit 11 pixels
// below it.
constexpr int kMajorTick = 12;
}

CTimeAxisView::CTimeAxisView(CDictationApp& app, QWidget* parent) : QWidget(parent), m_app(app) {
  setObjectName("TimeAxis");
  // Clicks pass through to the widgets beneath, because the axis only draws.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CTimeAxisView::Init(CSliderCtrlEx* slider, QSlider* scaleSlider, CPlayCtrl* ctrl, int width) {
  m_pSlider = slider;
  m_pScale = scaleSlider;
  m_pCtrl = ctrl;
  // Clamped to at least 1, so Init with a width of 0 or less gives W = 1 and never a zero-width
  // mapping.
  m_nWidth = std::max(width, 1);
  // Recompute runs first because the slider position is derived from the window and the range that
  // it sets.
  Recompute();
  SetSliderToPosition(m_nPosition);
}

int CTimeAxisView::scale() const {
  const int s = m_app.m_nTimeScale;
  // A scale outside 1..5 on the application, such as 0 or 7, is read as 1 (the whole file) without
  // being written back.
  return s >= 1 && s <= 5 ? s : 1;
}

void CTimeAxisView::SetLength(std::uint64_t length, bool keepPosition) {
  m_nLength = length;
  // A length of 0 means no file: the slider range becomes 0 and publish shows no marks.
  m_bLoaded = length != 0;
  if (!keepPosition) {
    m_nPosition = 0;
    // A new file resets the shared scale to 1, so it opens showing the whole file.
    m_app.m_nTimeScale = 1;
    if (m_pSlider) m_pSlider->setPosition(0);
  }
  // A kept position is clamped to the new length, e.g. position 90000 with length 60000 becomes
  // 60000.
  m_nPosition = std::min(m_nPosition, m_nLength);
  Recompute();
}

void CTimeAxisView::setMarks(const IndexMarks& marks, int count) {
  m_Marks = marks;
  // Marks at or beyond count stay stored but are hidden by publish.
  m_nMarkCount = std::clamp(count, 0, static_cast<int>(kIndexMarkCount));
  Recompute();
}

void CTimeAxisView::Refresh(bool fromPlayer, std::uint64_t position) {
  // If fromPlayer is set but there is no play control yet, the argument is used instead.
  m_nPosition = fromPlayer && m_pCtrl ? m_pCtrl->GetPosition() : position;
  Recompute();
  SetSliderToPosition(m_nPosition);
}

void CTimeAxisView::Recompute() {
  const int s = scale();
  if (s == 1) {
    m_window = windowFor(1, m_nLength, 0);
  } else {
    const std::uint64_t wl = scaleWindowLength(s, m_nLength);
    // This reads m_nSliderMax from the previous Recompute, since it is updated only below, and
    // tells the window rule whether the thumb sits at the right end of its range.
    const bool atMax = m_pSlider && m_nSliderMax > 0 && m_pSlider->position() == m_nSliderMax;
    m_window = windowFor(s, m_nLength, windowNumberFor(m_nPosition, wl, atMax));
  }
  // The range is W when a file is loaded and 0 otherwise.
  m_nSliderMax = m_bLoaded ? m_nWidth : 0;
  if (m_pSlider) m_pSlider->setRangeMax(m_nSliderMax);
  // Publishing comes before the repaints, so the slider reads the new window and triangles from
  // the application when it redraws.
  publish();
  update();
  if (m_pSlider) m_pSlider->update();
}

void CTimeAxisView::publish() {
  m_app.m_nAxisSliderMax = m_nSliderMax;
  // The values are narrowed for the application's fields with saturation: the length stops at
  // 0xFFFFFFFF and the start at 0x7FFFFFFF.
  m_app.m_nAxisWindowLength = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_window.length, 0xFFFFFFFFu));
  m_app.m_nAxisWindowStart = static_cast<std::int32_t>(std::min<std::uint64_t>(m_window.start, 0x7FFFFFFF));
  // The hover mark is cleared because the triangles may have moved.
  m_app.m_nHoverMark = -1;
  const int count = m_bLoaded ? m_nMarkCount : 0;
  const int channelLeft = CSliderCtrlEx::kChannelLeft;
  // Without a slider, the channel is taken as W plus a kChannelLeft margin on each side.
  const int channelWidth = m_pSlider ? m_pSlider->channelWidth() : m_nWidth + 2 * CSliderCtrlEx::kChannelLeft;
  for (int i = 0; i < static_cast<int>(kIndexMarkCount); ++i) {
    // A lone mark at the start is stored as -1; marks past the end were clamped when read.
    const std::uint64_t m =
        m_Marks[i] < 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(m_Marks[i]), m_nLength);
    m_app.m_nMarkTimes[i] = static_cast<std::uint32_t>(m);
    int x = 0;
    // A mark is shown only when it is within count and markX places it inside the window; markX
    // also sets x.
    m_bShown[i] = i < count && markX(m, m_window, channelLeft, channelWidth, x);
    // Hidden marks publish an all-zero triangle.
    const MarkTriangle t = m_bShown[i] ? triangleAt(x, CSliderCtrlEx::kThumbBottom) : MarkTriangle{0, 0, 0, 0, 0, 0};
    const int points[6] = {t.apexX, t.apexY, t.rightX, t.rightY, t.leftX, t.leftY};
    std::copy(points, points + 6, m_app.m_ptMarkTriangles[i]);
  }
}

void CTimeAxisView::SetSliderToPosition(std::uint64_t t) {
  if (m_pSlider) m_pSlider->setPosition(sliderPositionFor(t, m_nLength, m_window, m_nWidth, m_bLoaded));
}

void CTimeAxisView::TakeSliderPosition() {
  const int pos = m_pSlider ? m_pSlider->position() : 0;
  // The slider's time is clamped to the file length before it becomes the position.
  m_nPosition = std::min(timeForSlider(pos, m_window, m_nWidth), m_nLength);
  if (m_pCtrl) m_pCtrl->SetPosition(static_cast<std::uint32_t>(m_nPosition), false);
}

void CTimeAxisView::SetupScaleSlider() {
  if (!m_pScale) return;
  const int max = scaleSliderMax(m_nLength);
  // A maximum of 0 gives the range 0..0; otherwise the range is 1..max, and the slider is enabled
  // only for a maximum of 1 to 5.
  m_pScale->setRange(max ? 1 : 0, max);
  m_pScale->setTickInterval(1);
  m_pScale->setValue(sliderPositionForScale(m_nLength, scale()));
  m_pScale->setEnabled(max >= 1 && max <= 5);
}

void CTimeAxisView::ApplyScaleSlider(int position) {
  const int s = scaleForSliderPosition(m_nLength, position);
  // A result of 0 means the position maps to no scale, so the slider move is ignored.
  if (s == 0) return;
  // The scale is stored on the application because scale() reads it from there during Recompute.
  m_app.m_nTimeScale = s;
  Recompute();
  SetSliderToPosition(m_nPosition);
}

void CTimeAxisView::Page(int count) {
  if (!m_pSlider) return;
  const int pos = m_pSlider->position();
  const bool atMin = pos == 0;
  const bool atMax = m_nSliderMax > 0 && pos == m_nSliderMax;
  const std::uint64_t next = pagePosition(scale(), m_nLength, m_window, count, atMin, atMax, m_nPosition);
  // When nothing changes, the player is not moved and nothing is redrawn.
  if (next == m_nPosition) return;
  m_nPosition = next;
  if (m_pCtrl) m_pCtrl->SetPosition(static_cast<std::uint32_t>(m_nPosition), false);
  Recompute();
  SetSliderToPosition(m_nPosition);
  // Reading the slider back makes the stored and the player's position the time at the pixel where
  // the thumb landed.
  TakeSliderPosition();
}

void CTimeAxisView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  const int x0 = 0;
  const int w = m_nWidth;
  const int top = 0;
  // A partial last window draws its ticks in dark red (128, 0, 0), and a full window uses the
  // palette's Dark colour.
  const QColor tickColor = m_window.partial ? QColor(128, 0, 0) : pal.color(QPalette::Dark);

  const std::vector<int> fixed = fixedTicks(x0, w);
  // The last fixed tick marks the axis end; the baseline runs to it as a dark line over a light
  // one.
  const int x30 = fixed.back();
  p.setPen(pal.color(QPalette::Dark));
  p.drawLine(x0, top, x30, top);
  p.setPen(pal.color(QPalette::Light));
  p.drawLine(x0, top + 1, x30, top + 1);

  const int s = scale();
  std::vector<int> ticks;
  int labels = 6;
  bool subSecond = false;
  // The whole file and a partial window lay out their ticks by window length, while full windows
  // reuse the fixed ticks with 6 labels.
  if (s == 1 || m_window.partial) {
    auto layout = wholeFileTicks(m_window.length, x0, w);
    ticks = std::move(layout.ticks);
    labels = layout.labels;
    subSecond = wholeFileStep(m_window.length).subSecond;
  } else {
    ticks = fixed;
  }
  QFont f("Arial");
  f.setPixelSize(11);
  p.setFont(f);
  int label = 0;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    const bool major = i % 5 == 0;
    int x = ticks[i];
    // A tick less than 2 pixels before the end snaps onto it and gets full height.
    if (x30 - x < 2) x = x30;
    const int h = major || x == x30 ? kMajorTick : kMajorTick / 2;
    p.setPen(tickColor);
    p.drawLine(x, top, x, top + h);
    p.setPen(pal.color(QPalette::Light));
    p.drawLine(x + 1, top + 1, x + 1, top + h + 1);
    if (major && label < labels) {
      // With sub-second steps, every other label's text is skipped but still counted, so label k
      // always shows start + k × major.
      if (!subSecond || label % 2 == 0) {
        p.setPen(pal.color(QPalette::WindowText));
        const std::uint64_t at = m_window.start + static_cast<std::uint64_t>(label) * m_window.major;
        p.drawText(ticks[i] + 2, top + kMajorTick + 11, QString::fromStdString(formatAxisLabel(at, m_nLength)));
      }
      ++label;
    }
  }
  // The end of the axis always gets a full tick.
  p.setPen(tickColor);
  p.drawLine(x30, top, x30, top + kMajorTick);
  p.setPen(pal.color(QPalette::Light));
  p.drawLine(x30 + 1, top + 1, x30 + 1, top + kMajorTick + 1);
}

} // namespace quenbar::player
