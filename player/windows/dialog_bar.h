// The play-control bar docked at the top of the main frame: the REW, STOP, PLAY, FF and SKIP
// buttons, the position slider over the time axis, the time-scale and volume sliders and the two
// time displays. It turns held buttons into repeats for the frame, reports slider moves, keeps
// the displays and the axis current and follows the mixer for the volume.
#pragma once

#include <QAbstractButton>
#include <QToolBar>
#include <array>
#include <memory>

#include "platform/qt/message_window.h"
#include "platform/win/ux_theme.h"
#include "player/core/adpcm_wave.h"
#include "player/core/play_bar_rules.h"
#include "player/core/volume_ctrl.h"
#include "player/windows/bit_button.h"

class QLabel;
class QSlider;
class QTimer;

namespace quenbar::player {

class CDictationApp;
class CMainFrame;
class CSliderCtrlEx;
class CTimeAxisView;
class FramePlayback;
class CDictationDialogBar;
struct UiState;

// An owner-drawn button of the bar, drawn from the bar's picture set.
class CBarButton : public QAbstractButton {
public:
  CBarButton(CDictationDialogBar& bar, int id, int slot, QWidget* parent);
  int id() const { return m_nId; }
  QSize sizeHint() const override { return {60, 23}; }

protected:
  void paintEvent(QPaintEvent*) override;
  bool event(QEvent*) override;

private:
  CDictationDialogBar& m_bar;
  int m_nId;
  int m_nSlot;
  bool m_bWasDown = false;
  bool m_bLeftHeld = false;
};

class CDictationDialogBar : public qt::MessageWindow<QToolBar> {
public:
  CDictationDialogBar(CDictationApp& app, FramePlayback& playback, CMainFrame* frame, QWidget* parent = nullptr);
  ~CDictationDialogBar() override;

  // The start-up steps, in this order.
  void LayoutButtons();
  void InitDisplays();
  void InitVolumeSlider();
  void InitTooltips();

  void SetPlayPosition(std::uint32_t length, std::uint32_t position);
  void SetFile(int count, const IndexMarks& marks, std::uint32_t length);
  void RefreshPosition(bool fromPlayer);
  void SetCurrentPosition(std::uint32_t ms);
  std::uint32_t TakeSliderPosition();
  void PageTimeAxis(int count);
  void EnablePosition(bool enable);
  void StopPositionTimers(std::uint32_t position);
  // The marks changed (inserted, deleted or read again).
  void setMarks(int count, const IndexMarks& marks);

  // WM_HSCROLL: fromSlider false for a scroll that names no control (the wheel's).
  void onHScroll(int code, int pos, bool fromSlider);
  void onVScroll(int id, int code);
  // The mixer's volume or the recording route's mute changed outside.
  void onMixerControlChange();
  // Button drawing: a repeat button's pressed state changed; leftHeld: the button is still held.
  void onButtonDrawn(int id, bool down, bool leftHeld);
  // A release after the pointer left a held repeat button.
  void onCapturedButtonUp();
  // The enable states from the frame's update rules; a pending hand-over of the focus to PLAY
  // (after playback stopped) happens here, once PLAY is enabled.
  void updateButtons(const UiState& state, int* focusPlayButton = nullptr);
  void focusButton(int id);

  void refreshPositionText();
  void repaintAxisLabels();
  void sendFrame(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
  void postFrame(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);

  std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override;

  CTimeAxisView* timeAxis() const { return m_pTimeAxis; }
  CSliderCtrlEx* positionSlider() const { return m_wndPosition; }
  QSlider* scaleSlider() const { return m_wndScale; }
  QSlider* volumeSlider() const { return m_pVolumeSlider; }
  QWidget* body() const { return m_pBody; }
  CBitButton256Dictation& buttons() { return m_Buttons; }
  CVolumeCtrl& volume() { return m_Volume; }
  bool ownsToolTexts() const { return m_bToolTexts; }
  // The text of a control's tooltip, owned or requested.
  QString toolText(int id) const;

  // The visual style changed: the buttons' themes are renewed while styles are active. True when
  // they were (the main frame's toolbar then works out its size again).
  bool onThemeChanged(win::CUxThemeWrapper& theme);
  const std::array<win::ThemeHandle, 5>& buttonThemes() const { return m_hButtonTheme; }

  int m_nIndexCount = 0;
  int m_bRepeatPosted = 0;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  class BarBody;
  void createSliders();
  void setVolumeLevel(int level);

  CDictationApp& m_app;
  FramePlayback& m_playback;
  PlayBarLayout m_Layout; // the controls' places for the screen's logical DPI
  CMainFrame* m_pFrame;
  QWidget* m_pBody = nullptr;
  std::array<CBarButton*, 5> m_pButtons{};
  QSlider* m_pVolumeSlider = nullptr;
  CSliderCtrlEx* m_wndPosition = nullptr;
  QSlider* m_wndScale = nullptr;
  CTimeAxisView* m_pTimeAxis = nullptr;
  QLabel* m_pPositionDisplay = nullptr;
  QLabel* m_pLengthDisplay = nullptr;
  QRect m_rcAxisLabels;
  std::string m_strLastPosition;
  CVolumeCtrl m_Volume;
  std::uint16_t m_dwLastMixerValue = 0;
  bool m_bLastRecordingMute = false;
  QTimer* m_pMixerWatch = nullptr;
  CBitButton256Dictation m_Buttons;
  bool m_bToolTexts = false;
  int m_bCaptured = 0;
  std::array<win::ThemeHandle, 5> m_hButtonTheme{}; // buttons 1180, 1006, 1002, 1001, 1000
};

} // namespace quenbar::player
