// The position slider on Qt's mouse, wheel, key and focus events.
#include "player/windows/position_slider.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPolygon>
#include <QStyleOptionFocusRect>
#include <QToolTip>

#include "platform/win/post_message.h"
#include "platform/win/registered_message.h"
#include "player/core/play_bar_rules.h"
#include "player/core/play_commands.h"
#include "player/core/time_axis_rules.h"
#include "player/res/player_string_ids.h"
#include "player/windows/dialog_bar.h"
#include "player/windows/dictation_app.h"
#include "player/windows/frame_playback.h"
#include "player/windows/player_messages.h"
#include "player/windows/static_ex.h"
#include "player/windows/time_axis_view.h"
#include "player/windows/window_text.h"

namespace quenbar::player {

namespace {
constexpr unsigned kTimeAxisText = IDS_SLIDER_TIME_AXIS;
// One wheel notch in angle-delta units.
constexpr int kWheelDelta = 120;
} // namespace

// Registered on first use and kept; the constructor calls this so the id exists before any message
// can arrive.
std::uint32_t positionSliderMessage() {
  static const std::uint32_t message = win::registerWindowMessage("IDC_POSITIONSLIDER");
  return message;
}

CSliderCtrlEx::CSliderCtrlEx(CDictationApp& app, CPlayCtrl& ctrl, ITimerHost& frameTimers, CDictationDialogBar& bar,
                             QWidget* parent)
    : MessageWindow({}, parent), m_pApp(&app), m_bar(bar), m_logic(ctrl, frameTimers, *this) {
  setObjectName(QString::number(barid::kPosition));
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  positionSliderMessage();
}

CSliderCtrlEx::~CSliderCtrlEx() = default;

void CSliderCtrlEx::InitTooltip() {
  // This mode uses Qt's own tooltip with the fixed time-axis text; otherwise a separate fallback
  // tip window is built.
  m_bTooltipMode = toolTextsOwned(m_pApp->m_strIEVersion);
  if (m_bTooltipMode) {
    setToolTip(loadString(kTimeAxisText));
    return;
  }
  // The fallback tip: a bordered label in the system's tooltip colours, placed when shown. It is a
  // tip window of its own, not a child: the slider is only a few pixels taller than the thumb and
  // the marks, and would cut it off.
  auto* tip = new CStaticEx(this);
  tip->m_nColorScheme = 4;
  tip->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput);
  tip->setAttribute(Qt::WA_ShowWithoutActivating);
  tip->setAttribute(Qt::WA_TransparentForMouseEvents);
  tip->setObjectName(QString::number(0xFFFF));
  // The text is replaced each time the tip is placed in hitTestAndTip.
  tip->setText(qs("test"));
  tip->setFrameShape(QFrame::Box);
  tip->setAlignment(Qt::AlignCenter);
  tip->setFont(font());
  tip->hide();
  m_wndTip = tip;
}

void CSliderCtrlEx::setRangeMax(int maximum) {
  // A negative maximum becomes 0, and the current position is clamped again into the new range.
  m_nMax = std::max(maximum, 0);
  setPosition(m_nPos);
}

void CSliderCtrlEx::setPosition(int pos) {
  // Clamping before the comparison means an out-of-range request that lands on the current
  // position repaints nothing: with maximum 100 and position 100, setPosition(150) does nothing.
  const int p = std::clamp(pos, 0, m_nMax);
  if (p == m_nPos) return;
  m_nPos = p;
  update();
}

std::uint32_t CSliderCtrlEx::timeOfSlider(int pos) {
  // A negative window start counts as 0.
  const std::uint64_t start =
      m_pApp->m_nAxisWindowStart > 0 ? static_cast<std::uint64_t>(m_pApp->m_nAxisWindowStart) : 0;
  // The time is capped at the largest 32-bit value so the narrowing cast cannot wrap.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(
      sliderTimeMs(pos, m_pApp->m_nAxisWindowLength, m_pApp->m_nAxisSliderMax, start), 0xFFFFFFFFu));
}

void CSliderCtrlEx::sendPositionScroll(int code, int pos) {
  m_bar.sendFrame(UM_POSITION_SCROLL, static_cast<std::uintptr_t>(code), pos);
}
void CSliderCtrlEx::repaintAxisLabels() {
  m_bar.repaintAxisLabels();
}
void CSliderCtrlEx::refreshPositionText() {
  m_bar.refreshPositionText();
}
void CSliderCtrlEx::RefreshPosition(bool fromPlayer) {
  m_bar.RefreshPosition(fromPlayer);
}
void CSliderCtrlEx::SetPlayPosition(std::uint32_t length, std::uint32_t position) {
  m_bar.SetPlayPosition(length, position);
}

void CSliderCtrlEx::postWheelScroll(int pos) {
  // Stands where a control would stand: the bar sees a scroll from no known control.
  QMetaObject::invokeMethod(
      &m_bar, [bar = &m_bar, pos] { bar->onHScroll(kTbThumbPosition, pos, false); }, Qt::QueuedConnection);
}

void CSliderCtrlEx::captureMouse(bool on) {
  if (on)
    grabMouse();
  else
    releaseMouse();
}

void CSliderCtrlEx::trackbarPress() {
  m_bDragging = true;
}

void CSliderCtrlEx::trackbarRelease() {
  // Only a press that started a drag sends the end: thumb position first, then end of tracking,
  // and only once.
  if (!m_bDragging) return;
  m_bDragging = false;
  m_bar.onHScroll(kTbThumbPosition, m_nPos, true);
  m_bar.onHScroll(kTbEndTrack, m_nPos, true);
}

void CSliderCtrlEx::trackbarWheel(int delta) {
  // Whole notches give the step count; a smaller delta still counts as one step its way: 240 gives
  // 2, 60 gives 1, -60 gives -1.
  const int steps = delta / kWheelDelta != 0 ? delta / kWheelDelta : (delta > 0 ? 1 : -1);
  // A positive delta moves the position down, reported as a line-up scroll.
  setPosition(m_nPos - steps);
  m_bar.onHScroll(steps > 0 ? kTbLineUp : kTbLineDown, m_nPos, true);
  m_bar.onHScroll(kTbEndTrack, m_nPos, true);
}

void CSliderCtrlEx::wheel(int delta) {
  // A zero delta, such as a purely sideways turn reported elsewhere as zero, is ignored.
  if (delta == 0) return;
  m_logic.preTranslateWheel();
  m_logic.onMouseWheel(delta);
}

std::intptr_t CSliderCtrlEx::onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t) {
  // Answered as a wheel turn: the delta is the high word of wParam.
  if (msg == positionSliderMessage()) wheel(static_cast<std::int16_t>((wParam >> 16) & 0xFFFF));
  return 0;
}

void CSliderCtrlEx::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  // The channel, sunken.
  const QRect channel(kChannelLeft, kChannelTop, channelWidth(), 4);
  p.setPen(pal.color(QPalette::Dark));
  p.drawLine(channel.topLeft(), channel.topRight());
  p.drawLine(channel.topLeft(), channel.bottomLeft());
  p.setPen(pal.color(QPalette::Light));
  p.drawLine(channel.bottomLeft(), channel.bottomRight());
  p.drawLine(channel.topRight(), channel.bottomRight());

  // The thumb, centred under the pointer that placed it.
  const int cx = kSliderThumbOffset + m_nPos;
  const QRect thumb(cx - 5, 1, 11, kThumbBottom - 1);
  p.fillRect(thumb, isEnabled() ? pal.color(QPalette::Button) : pal.color(QPalette::Window));
  p.setPen(pal.color(QPalette::Light));
  p.drawLine(thumb.topLeft(), thumb.topRight());
  p.drawLine(thumb.topLeft(), thumb.bottomLeft());
  p.setPen(pal.color(QPalette::Shadow));
  p.drawLine(thumb.bottomLeft(), thumb.bottomRight());
  p.drawLine(thumb.topRight(), thumb.bottomRight());

  // The index marks below the thumb, where the axis published them.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 0, 0));
  // Marks are drawn only when the bar has an axis and the axis shows that mark, at the triangle
  // corners the app holds.
  if (CTimeAxisView* axis = m_bar.timeAxis()) {
    for (int i = 0; i < static_cast<int>(kIndexMarkCount); ++i) {
      if (!axis->markShown(i)) continue;
      const int* t = m_pApp->m_ptMarkTriangles[i];
      p.drawPolygon(QPolygon({QPoint(t[0], t[1]), QPoint(t[2], t[3]), QPoint(t[4], t[5])}));
    }
  }
  if (hasFocus()) {
    QStyleOptionFocusRect o;
    o.initFrom(this);
    o.rect = rect().adjusted(1, 0, -1, -1);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, &p, this);
  }
}

void CSliderCtrlEx::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // Only the left button reaches the press logic.
  m_logic.onLButtonDown(e->position().toPoint().x());
}

void CSliderCtrlEx::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // The slider holds the mouse while pressed, so a release anywhere reaches it.
  m_logic.onLButtonUp(e->position().toPoint().x());
}

void CSliderCtrlEx::mouseMoveEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  m_logic.onMouseMove(at.x());
  // Dragging inverts the paint mapping: pointer x minus kSliderThumbOffset is the position,
  // clamped by setPosition.
  if (m_bDragging && m_logic.m_bButtonDown) {
    setPosition(at.x() - kSliderThumbOffset);
    m_bar.onHScroll(kTbThumbTrack, m_nPos, true);
  }
  hitTestAndTip(at);
}

void CSliderCtrlEx::hitTestAndTip(QPoint at) {
  // Only the marks the axis shows can be hit; the others have no triangle.
  MarkTriangle triangles[kIndexMarkCount];
  CTimeAxisView* axis = m_bar.timeAxis();
  for (int i = 0; i < static_cast<int>(kIndexMarkCount); ++i) {
    const int* t = m_pApp->m_ptMarkTriangles[i];
    triangles[i] =
        axis && axis->markShown(i) ? MarkTriangle{t[0], t[1], t[2], t[3], t[4], t[5]} : MarkTriangle{1, 1, 0, 0, 1, 0};
  }
  m_pApp->m_nHoverMark = HitTestMarks(triangles, static_cast<int>(kIndexMarkCount), at.x(), at.y());
  const int hover = m_pApp->m_nHoverMark;
  // A mark's time is read only for indexes 0 to 9; any other hover value gives 0.
  const std::uint64_t t = hover >= 0 && hover < 10 ? m_pApp->m_nMarkTimes[hover] : 0;
  // Whether a tip is shown now is carried between moves in m_bTipShown, so the decision can tell a
  // new mark from staying on one.
  const SliderTip tip = decideSliderTip(m_bTooltipMode, hover, m_bTipShown != 0, t);
  // A tip text comes from its string id when it has one, otherwise from the literal text.
  const QString text = tip.textId ? loadString(tip.textId) : qs(tip.text);
  switch (tip.action) {
  case SliderTipAction::kShow:
    setToolTip(text);
    QToolTip::showText(mapToGlobal(at), text, this);
    break;
  case SliderTipAction::kPop:
    QToolTip::hideText();
    setToolTip(text);
    break;
  case SliderTipAction::kFallback:
    if (m_wndTip) {
      m_wndTip->setText(text);
      // The fallback tip sits 10 pixels right of and 5 below the pointer, in screen coordinates,
      // at a fixed 48 by 14.
      m_wndTip->setGeometry(QRect(mapToGlobal(QPoint(at.x() + 10, at.y() + 5)), QSize(48, 14)));
      m_wndTip->show();
      m_wndTip->raise();
    }
    break;
  case SliderTipAction::kNothing: break;
  }
  m_bTipShown = tip.tipShown ? 1 : 0;
}

void CSliderCtrlEx::leaveEvent(QEvent*) {
  // Leaving the slider hides the fallback tip; Qt's tooltip hides on its own.
  if (m_wndTip) m_wndTip->hide();
}

void CSliderCtrlEx::hideEvent(QHideEvent*) {
  // The tip is a window of its own: it goes when the slider does.
  if (m_wndTip) m_wndTip->hide();
}

void CSliderCtrlEx::wheelEvent(QWheelEvent* e) {
  // The vertical delta is preferred; the horizontal one is used only when there is no vertical
  // turn.
  wheel(e->angleDelta().y() != 0 ? e->angleDelta().y() : e->angleDelta().x());
  e->accept();
}

void CSliderCtrlEx::keyPressEvent(QKeyEvent* e) {
  int code = -1;
  int pos = m_nPos;
  switch (e->key()) {
  case Qt::Key_Left:
  case Qt::Key_Up:
    code = kTbLineUp;
    --pos;
    break;
  case Qt::Key_Right:
  case Qt::Key_Down:
    code = kTbLineDown;
    ++pos;
    break;
  case Qt::Key_PageUp: code = kTbPageUp; break; // the page size is 0
  case Qt::Key_PageDown: code = kTbPageDown; break;
  case Qt::Key_Home:
    code = kTbTop;
    pos = 0;
    break;
  case Qt::Key_End:
    code = kTbBottom;
    pos = m_nMax;
    break;
  default: QWidget::keyPressEvent(e); return;
  }
  // setPosition clamps, so Left at position 0 stays at 0, but the bar is still told of the scroll.
  setPosition(pos);
  m_bar.onHScroll(code, m_nPos, true);
}

void CSliderCtrlEx::keyReleaseEvent(QKeyEvent* e) {
  switch (e->key()) {
  case Qt::Key_Left:
  case Qt::Key_Up:
  case Qt::Key_Right:
  case Qt::Key_Down:
  case Qt::Key_PageUp:
  case Qt::Key_PageDown:
  case Qt::Key_Home:
  case Qt::Key_End:
    // One end of tracking per real key release; releases from auto-repeat send nothing.
    if (!e->isAutoRepeat()) m_bar.onHScroll(kTbEndTrack, m_nPos, true);
    break;
  default: QWidget::keyReleaseEvent(e);
  }
}

void CSliderCtrlEx::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  // Posted, not sent, so the bar reacts after the focus change has finished.
  win::postMessage(m_bar.hwnd(), UM_SLIDER_SETFOCUS, 0, 0);
}

void CSliderCtrlEx::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  // wParam 1 is what the play bar expects with this message.
  win::postMessage(m_bar.hwnd(), UM_SLIDER_KILLFOCUS, 1, 0);
}

} // namespace quenbar::player
