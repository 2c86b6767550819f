// The play bar's position slider: a trackbar of one step per pixel over the time axis that seeks
// where it is clicked, stops playback while held and resumes it on release, turns with the wheel
// only while nothing plays, draws the index marks' red triangles and tells the time of the mark
// under the pointer.
#pragma once

#include <QWidget>
#include <memory>

#include "platform/qt/message_window.h"
#include "player/core/position_slider_logic.h"

class QLabel;

namespace quenbar::player {

class CDictationApp;
class CDictationDialogBar;

// The name of the message that the slider answers as a wheel turn (registered on first use).
std::uint32_t positionSliderMessage();

class CSliderCtrlEx : public qt::MessageWindow<QWidget>, private PositionSliderHost {
public:
  CSliderCtrlEx(CDictationApp& app, CPlayCtrl& ctrl, ITimerHost& frameTimers, CDictationDialogBar& bar,
                QWidget* parent);
  ~CSliderCtrlEx() override;

  void InitTooltip();
  void setRangeMax(int maximum);
  int rangeMax() const { return m_nMax; }
  int position() const { return m_nPos; }
  void setPosition(int pos);

  // The channel and thumb in the slider's own pixels.
  static constexpr int kChannelLeft = 8;
  static constexpr int kChannelTop = 8;
  static constexpr int kThumbBottom = 20;
  int channelRight() const { return width() - kChannelLeft; }
  int channelWidth() const { return channelRight() - kChannelLeft; }

  PositionSliderLogic& logic() { return m_logic; }
  bool tipShown() const { return m_bTipShown != 0; }
  QLabel* fallbackTip() const { return m_wndTip; }

  std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override;

protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void keyReleaseEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
  void leaveEvent(QEvent*) override;
  void hideEvent(QHideEvent*) override;

private:
  // PositionSliderHost
  int sliderPos() override { return m_nPos; }
  void setSliderPos(int pos) override { setPosition(pos); }
  std::uint32_t timeOfSlider(int pos) override;
  void sendPositionScroll(int code, int pos) override;
  void repaintAxisLabels() override;
  void refreshPositionText() override;
  void RefreshPosition(bool fromPlayer) override;
  void SetPlayPosition(std::uint32_t length, std::uint32_t position) override;
  void postWheelScroll(int pos) override;
  void captureMouse(bool on) override;
  void trackbarPress() override;
  void trackbarRelease() override;
  void trackbarWheel(int delta) override;

  void wheel(int delta);
  void hitTestAndTip(QPoint at);

  CDictationApp* const m_pApp;
  CDictationDialogBar& m_bar;
  PositionSliderLogic m_logic;
  int m_nMax = 0;
  int m_nPos = 0;
  bool m_bDragging = false;
  bool m_bTooltipMode = false;
  QLabel* m_wndTip = nullptr;
  int m_bTipShown = 0;
};

} // namespace quenbar::player
