// The play-control bar's widgets and handlers.
#include "player/windows/dialog_bar.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QToolTip>

#include "player/core/command_rules.h"
#include "player/core/play_bar_rules.h"
#include "player/core/play_commands.h"
#include "player/core/time_axis_rules.h"
#include "player/core/visual_style_rules.h"
#include "player/res/command_ids.h"
#include "player/res/player_string_ids.h"
#include "player/windows/dictation_app.h"
#include "player/windows/frame_playback.h"
#include "player/windows/main_frame.h"
#include "player/windows/player_messages.h"
#include "player/windows/position_slider.h"
#include "player/windows/time_axis_view.h"
#include "player/windows/window_text.h"

namespace quenbar::player {

namespace {

// The settings section that the destructor saves the recording settings under, after copying the
// volume slider's position into them.
constexpr const char* kAnotherSection = "Download\\AnotherSetting";
constexpr unsigned kScaleText = IDS_BAR_TIME_SCALE;
// The mixer's volume and the recording route's mute are compared against their last known values
// at this interval. An outside change reaches the slider within about half a second.
constexpr int kMixerWatchMs = 500;

// Every layout rectangle goes through here to become widget geometry. BarRect's width and height
// map directly to QRect's, so x 10, w 5 covers columns 10 to 14.
QRect rectOf(const BarRect& r) {
  return QRect(r.x, r.y, r.w, r.h);
}

// Rewind, fast forward and skip act while they are held down. They post repeat start and end
// messages through onButtonDrawn, so the constructor gives them no clicked handler.
bool isRepeatButton(int id) {
  return id == barid::kRew || id == barid::kFf || id == barid::kSkip;
}
// Any id that is neither rewind nor fast forward yields the skip kind, so call this only for an id
// that isRepeatButton accepts.
int repeatKind(int id) {
  return id == barid::kRew ? kRepeatRewind : id == barid::kFf ? kRepeatForward : kRepeatSkip;
}

} // namespace

// The bar's client area: its 3-D frame, and the hovered mark cleared when the pointer moves on it.
class CDictationDialogBar::BarBody : public QWidget {
public:
  // Mouse tracking delivers moves with no button held, so hovering over the body alone clears the
  // hovered mark.
  BarBody(CDictationApp& app, CDictationDialogBar& bar) : QWidget(&bar), m_app(app), m_bar(bar) {
    setObjectName("103");
    setMouseTracking(true);
  }

protected:
  // Each paint clears the application's hovered mark. It then draws a sunken frame: dark lines on
  // rows 0 and h-2, column w-3 and column 3, with light lines beside them. For a height of 40, the
  // dark rows are 0 and 38 and the light rows are 1 and 39.
  void paintEvent(QPaintEvent*) override {
    m_app.m_nHoverMark = -1;
    QPainter p(this);
    const int h = height();
    const QColor light = palette().color(QPalette::Light), shadow = palette().color(QPalette::Dark);
    p.setPen(shadow);
    const int w = width();
    p.drawLine(0, 0, w - 1, 0);
    p.drawLine(0, h - 2, w - 1, h - 2);
    p.drawLine(w - 3, 0, w - 3, h - 1);
    p.drawLine(3, 3, 3, h - 4);
    p.setPen(light);
    p.drawLine(0, 1, w - 1, 1);
    p.drawLine(0, h - 1, w - 1, h - 1);
    p.drawLine(w - 2, 0, w - 2, h - 1);
    p.drawLine(2, 3, 2, h - 4);
  }
  // Moves over the body itself reach here, not moves over its child controls. When the bar sets
  // the tool texts itself, a tooltip still showing is hidden here.
  void mouseMoveEvent(QMouseEvent* e) override {
    m_app.m_nHoverMark = -1;
    update();
    if (m_bar.ownsToolTexts()) QToolTip::hideText();
    QWidget::mouseMoveEvent(e);
  }

private:
  CDictationApp& m_app;
  CDictationDialogBar& m_bar;
};

// The object name is the control id. InitTooltips and eventFilter read it back with toInt to find
// the tooltip text. The text set here is drawn only when the button picture is missing.
CBarButton::CBarButton(CDictationDialogBar& bar, int id, int slot, QWidget* parent)
    : QAbstractButton(parent), m_bar(bar), m_nId(id), m_nSlot(slot) {
  setObjectName(QString::number(id));
  setFocusPolicy(Qt::StrongFocus);
  setText(loadString(toolTextId(id)));
}

// The state is chosen in priority order: disabled, then pressed, then focused, then normal. A
// pressed button that also has focus therefore draws the pressed picture.
void CBarButton::paintEvent(QPaintEvent*) {
  using B = CBitButton256Dictation;
  B::State state = B::kNormal;
  if (!isEnabled())
    state = B::kDisabled;
  else if (isDown())
    state = B::kPressed;
  else if (hasFocus())
    state = B::kFocused;
  QPainter p(this);
  const unsigned id = B::pictureId(static_cast<B::Slot>(m_nSlot), state);
  // A null picture for this slot and state means the picture set has none, so the style's plain
  // push button is drawn instead.
  if (!m_bar.buttons().picture(id).isNull()) {
    const QRect r = rect();
    m_bar.buttons().DrawButtonBitmap(p, id, &r);
    return;
  }
  // Without the picture set: a plain button with the control's name.
  QStyleOptionButton o;
  o.initFrom(this);
  o.text = text();
  if (isDown()) o.state |= QStyle::State_Sunken;
  style()->drawControl(QStyle::CE_PushButton, &o, &p, this);
}

// The left button's state is recorded before the base class handles the event, and isDown is read
// after it. onButtonDrawn therefore runs only when the drawn down state actually changes, and it
// is told whether the left button is still held.
bool CBarButton::event(QEvent* e) {
  const bool leftButton = (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease) &&
                          static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton;
  // Set by a left press and cleared by a left release. Other mouse buttons and events leave it
  // untouched.
  if (leftButton) m_bLeftHeld = e->type() == QEvent::MouseButtonPress;
  const bool handled = QAbstractButton::event(e);
  if (isDown() != m_bWasDown) {
    m_bWasDown = isDown();
    // Not down while the left button is still held: the pointer left the button.
    m_bar.onButtonDrawn(m_nId, m_bWasDown, m_bLeftHeld);
  } else if (leftButton && !m_bLeftHeld) {
    m_bar.onCapturedButtonUp();
  }
  return handled;
}

CDictationDialogBar::CDictationDialogBar(CDictationApp& app, FramePlayback& playback, CMainFrame* frame,
                                         QWidget* parent)
    : MessageWindow({}, parent), m_app(app), m_playback(playback), m_pFrame(frame) {
  setObjectName("103");
  setMovable(false);
  setFloatable(false);
  setAllowedAreas(Qt::TopToolBarArea);

  m_pBody = new BarBody(app, *this);
  // Without a primary screen, 96 dots per inch is assumed on both axes. The layout is derived from
  // the horizontal and vertical values, and the body's height from the vertical one.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int dpiX = screen ? static_cast<int>(screen->logicalDotsPerInchX()) : 96;
  const int dpiY = screen ? static_cast<int>(screen->logicalDotsPerInchY()) : 96;
  m_Layout = playBarLayoutFor(dpiX, dpiY);
  m_pBody->setFixedSize(m_Layout.width, playBarHeight(dpiY));
  addWidget(m_pBody);

  using B = CBitButton256Dictation;
  // This table's order becomes m_pButtons' order. LayoutButtons pairs index i with
  // m_Layout.buttons[i], and InitTooltips takes indexes 0 to 4, so the table needs an entry for
  // every slot in m_pButtons.
  const std::pair<int, int> buttons[] = {{barid::kRew, B::kRew},
                                         {barid::kStop, B::kStop},
                                         {barid::kPlay, B::kPlay},
                                         {barid::kFf, B::kFf},
                                         {barid::kSkip, B::kSkip}};
  for (std::size_t i = 0; i < m_pButtons.size(); ++i) {
    auto* b = new CBarButton(*this, buttons[i].first, buttons[i].second, m_pBody);
    m_pButtons[i] = b;
    const int id = buttons[i].first;
    // Buttons that don't repeat send their id to the frame as a command when clicked, and only
    // when a frame was given.
    if (!isRepeatButton(id)) {
      connect(b, &QAbstractButton::clicked, this, [this, id] {
        if (m_pFrame) m_pFrame->onCommand(static_cast<unsigned>(id));
      });
    }
  }

  // Labels are found again by their object name in InitDisplays and InitVolumeSlider, which also
  // set their geometry. Here they get only their text, centring and an 11-pixel font.
  auto label = [this](int id, const char* text) {
    auto* l = new QLabel(qs(text), m_pBody);
    l->setObjectName(QString::number(id));
    l->setAlignment(Qt::AlignCenter);
    QFont f = l->font();
    f.setPixelSize(11);
    l->setFont(f);
    return l;
  };
  label(barid::kPositionLabel, "再生位置");
  label(barid::kLengthLabel, "録音時間");
  label(barid::kVolumeLabel, "音量");
  // InitVolumeSlider places the first separator and hides the second.
  for (int id : {barid::kSeparator, barid::kSeparatorHidden}) {
    auto* sep = new QFrame(m_pBody);
    sep->setObjectName(QString::number(id));
    sep->setFrameShape(QFrame::VLine);
    sep->setFrameShadow(QFrame::Sunken);
  }
  // Both time displays start at zero. SetFile and refreshPositionText replace their text.
  auto display = [this](int id) {
    auto* d = new QLabel(qs("0H00M00S"), m_pBody);
    d->setObjectName(QString::number(id));
    d->setAlignment(Qt::AlignCenter);
    // Green on black whatever the style's palette says.
    d->setStyleSheet(qs("QLabel { background-color: black; color: rgb(0, 255, 0); }"));
    QFont f = d->font();
    f.setPixelSize(12);
    d->setFont(f);
    return d;
  };
  m_pPositionDisplay = display(barid::kPositionDisplay);
  m_pLengthDisplay = display(barid::kLengthDisplay);

  m_pVolumeSlider = new QSlider(Qt::Vertical, m_pBody);
  m_pVolumeSlider->setObjectName(QString::number(barid::kVolume));
  // Position 1 at the top: the loudest level.
  m_pVolumeSlider->setInvertedAppearance(true);
  m_pVolumeSlider->setInvertedControls(true);

  // createSliders needs the body in place, and the mixer must be open before InitVolumeSlider
  // reads its volume. The button pictures are loaded against the palette's button colour.
  createSliders();
  m_Volume.OpenMixer();
  m_Buttons.Load(palette().color(QPalette::Button));
}

// The mixer controls are freed first. The slider's position is then copied into the settings and
// saved under kAnotherSection.
CDictationDialogBar::~CDictationDialogBar() {
  m_Volume.FreeMixerControls();
  if (m_pVolumeSlider) {
    m_app.m_Settings.m_nVolume = m_pVolumeSlider->value();
    m_app.m_Settings.SaveRecordingSettings(kAnotherSection);
  }
}

void CDictationDialogBar::createSliders() {
  m_wndPosition = new CSliderCtrlEx(m_app, m_playback.ctrl(), m_playback, *this, m_pBody);
  const QRect slider = rectOf(m_Layout.positionSlider);
  m_wndPosition->setGeometry(slider);

  // The scale slider starts disabled with the range 0 to 0. The time axis's SetupScaleSlider,
  // which SetFile calls, is what gives it a range.
  m_wndScale = new QSlider(Qt::Vertical, m_pBody);
  m_wndScale->setObjectName(QString::number(barid::kScale));
  m_wndScale->setGeometry(rectOf(m_Layout.scaleSlider));
  m_wndScale->setInvertedAppearance(true);
  m_wndScale->setInvertedControls(true);
  m_wndScale->setTickPosition(QSlider::TicksRight);
  m_wndScale->setRange(0, 0);
  m_wndScale->setEnabled(false);
  // While dragging, the scale slider reports thumb tracking, and on release it reports end of
  // tracking.
  connect(m_wndScale, &QSlider::sliderMoved, this, [this](int) { onVScroll(barid::kScale, kTbThumbTrack); });
  connect(m_wndScale, &QSlider::sliderReleased, this, [this] { onVScroll(barid::kScale, kTbEndTrack); });
  // actionTriggered is emitted before the slider applies the action. Deferring end-of-track
  // handling to a zero-delay timer lets onVScroll read the new value. Drags are excluded because
  // the two connections above already handle them.
  connect(m_wndScale, &QSlider::actionTriggered, this, [this](int action) {
    // Keys and clicks on the groove; a drag is handled by its own signals.
    if (action != QAbstractSlider::SliderMove)
      QTimer::singleShot(0, this, [this] { onVScroll(barid::kScale, kTbEndTrack); });
  });

  // The axis runs under the slider's channel: from the channel's left plus the thumb's half, its
  // width the slider's range.
  const int channelLeft = slider.left() + CSliderCtrlEx::kChannelLeft;
  // For example, a 300-pixel slider, with kChannelLeft taken as 8, gives right 276 and an axis
  // pixel width w of 274.
  const int right = slider.width() - CSliderCtrlEx::kChannelLeft - 16;
  const int w = right - 2;
  // The axis band starts just below the slider and is 12 pixels tall. For any language setting
  // other than 0 and 16, it moves down 2 pixels and grows to 14 pixels tall.
  int top = slider.bottom() + 1;
  int bottom = top + 12;
  const std::uint32_t language = m_app.m_Settings.m_nLanguage;
  if (language != 0 && language != 16) {
    top += 2;
    bottom += 4;
  }
  // The axis starts 5 pixels right of the channel's left edge and spans w+2 pixels. The view's
  // area extends 40 pixels further right and 20 pixels further down, leaving room for its labels.
  const QRect axis(channelLeft + 5, top, w + 2, bottom - top);
  m_rcAxisLabels = axis.adjusted(0, 0, 40, 20);
  m_pTimeAxis = new CTimeAxisView(m_app, m_pBody);
  m_pTimeAxis->setGeometry(m_rcAxisLabels);
  m_pTimeAxis->Init(m_wndPosition, m_wndScale, &m_playback.ctrl(), w);
  // The time axis view is created after the position slider, so by default it would be stacked
  // above it. Raising the slider keeps it on top wherever the two overlap.
  m_wndPosition->raise();
}

void CDictationDialogBar::LayoutButtons() {
  for (std::size_t i = 0; i < m_pButtons.size(); ++i) m_pButtons[i]->setGeometry(rectOf(m_Layout.buttons[i]));
}

void CDictationDialogBar::InitDisplays() {
  // Above the slider's right part: the position left of the length, labels centred over them.
  m_pPositionDisplay->setGeometry(rectOf(m_Layout.positionDisplay));
  m_pLengthDisplay->setGeometry(rectOf(m_Layout.lengthDisplay));
  m_pPositionDisplay->setText(qs("0H00M00S"));
  m_pLengthDisplay->setText(qs("0H00M00S"));
  m_pBody->findChild<QLabel*>(QString::number(barid::kPositionLabel))->setGeometry(rectOf(m_Layout.positionLabel));
  m_pBody->findChild<QLabel*>(QString::number(barid::kLengthLabel))->setGeometry(rectOf(m_Layout.lengthLabel));
}

void CDictationDialogBar::InitVolumeSlider() {
  m_pVolumeSlider->setGeometry(rectOf(m_Layout.volumeSlider));
  m_pBody->findChild<QLabel*>(QString::number(barid::kVolumeLabel))->setGeometry(rectOf(m_Layout.volumeLabel));
  m_pBody->findChild<QFrame*>(QString::number(barid::kSeparator))->setGeometry(rectOf(m_Layout.separator));
  m_pBody->findChild<QFrame*>(QString::number(barid::kSeparatorHidden))->hide();
  // The range runs from 1 to kVolumeLevels. The saved volume is clamped into that range before
  // use, so an out-of-range setting becomes the nearest end.
  m_pVolumeSlider->setRange(1, kVolumeLevels);
  m_pVolumeSlider->setTickPosition(QSlider::TicksBothSides);
  m_pVolumeSlider->setTickInterval(3); // 4, 7, 10, 13 between the ends
  m_pVolumeSlider->setSingleStep(1);
  m_pVolumeSlider->setPageStep(3);
  m_pVolumeSlider->setValue(std::clamp(m_app.m_Settings.m_nVolume, 1, kVolumeLevels));
  // The value is set before this connection exists, so the explicit call that follows pushes the
  // initial level to the mixer exactly once.
  connect(m_pVolumeSlider, &QSlider::valueChanged, this, [this](int) { onVScroll(barid::kVolume, kTbEndTrack); });
  onVScroll(barid::kVolume, kTbEndTrack);
  // The baseline is taken after the bar's own change, so the watch timer does not mistake that
  // change for one made outside.
  m_dwLastMixerValue = m_Volume.mixer().volume();
  m_bLastRecordingMute = m_Volume.mixer().recordingMuted();
  // The mixer tells no one of outside changes: watch its volume and the recording route's mute.
  m_pMixerWatch = new QTimer(this);
  connect(m_pMixerWatch, &QTimer::timeout, this, [this] {
    audio::Mixer& mixer = m_Volume.mixer();
    if (mixer.volume() != m_dwLastMixerValue || mixer.recordingMuted() != m_bLastRecordingMute) onMixerControlChange();
  });
  m_pMixerWatch->start(kMixerWatchMs);
}

void CDictationDialogBar::InitTooltips() {
  // When the bar owns the tool texts, which depends on the application's version string, each
  // control gets a fixed tooltip. Otherwise this filter supplies the text whenever a tooltip is
  // requested.
  m_bToolTexts = player::toolTextsOwned(m_app.m_strIEVersion);
  // These are the five buttons in table order, then the volume and scale sliders. Each object name
  // is a control id.
  QWidget* tools[] = {m_pButtons[0], m_pButtons[1],   m_pButtons[2], m_pButtons[3],
                      m_pButtons[4], m_pVolumeSlider, m_wndScale};
  for (QWidget* w : tools) {
    if (m_bToolTexts)
      w->setToolTip(toolText(w->objectName().toInt()));
    else
      w->installEventFilter(this); // texts on request
  }
  m_pBody->setToolTip(QString());
  m_wndPosition->InitTooltip();
}

QString CDictationDialogBar::toolText(int id) const {
  // An id with no tool text (0) yields an empty string.
  const unsigned text = toolTextId(id);
  return text ? loadString(text) : QString();
}

bool CDictationDialogBar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* w = qobject_cast<QWidget*>(watched);
    const QString text = w ? toolText(w->objectName().toInt()) : QString();
    // Every tooltip event of a filtered widget is consumed. Nothing appears when the text is
    // empty, so the widget's own tooltip never shows.
    if (!text.isEmpty()) QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text, w);
    return true;
  }
  return QToolBar::eventFilter(watched, event);
}

void CDictationDialogBar::refreshPositionText() {
  const std::string text = positionText(m_pTimeAxis->length(), m_pTimeAxis->position());
  // The text is compared first, so the display is set only when the formatted position actually
  // changes.
  if (text == m_strLastPosition) return;
  m_strLastPosition = text;
  m_pPositionDisplay->setText(qs(text));
}

void CDictationDialogBar::repaintAxisLabels() {
  m_pTimeAxis->repaint();
}

void CDictationDialogBar::SetPlayPosition(std::uint32_t length, std::uint32_t position) {
  // The length display is rewritten only when the length changes. FormatTime is given whole
  // seconds, so 125000 ms becomes 125.
  if (length != m_pTimeAxis->length()) {
    m_pTimeAxis->SetLength(length, true);
    m_pLengthDisplay->setText(qs(FormatTime(length / 1000)));
  }
  m_pTimeAxis->Refresh(false, position);
  refreshPositionText();
}

void CDictationDialogBar::SetFile(int count, const IndexMarks& marks, std::uint32_t length) {
  // The length is passed with false here and with true in SetPlayPosition. The scale slider is set
  // up only after the new length and marks are in place.
  m_pTimeAxis->SetLength(length, false);
  // The position slider is told whether the file has any length, as 1 or 0.
  m_wndPosition->logic().m_bHasLength = length != 0 ? 1 : 0;
  m_pTimeAxis->setMarks(marks, count);
  m_pTimeAxis->SetupScaleSlider();
  m_nIndexCount = count;
  m_pLengthDisplay->setText(qs(FormatTime(length / 1000)));
  m_pTimeAxis->SetSliderToPosition(0);
  refreshPositionText();
}

void CDictationDialogBar::setMarks(int count, const IndexMarks& marks) {
  m_pTimeAxis->setMarks(marks, count);
  // The count kept here is the axis's mark count after it takes the marks, which may differ from
  // the count passed in.
  m_nIndexCount = m_pTimeAxis->markCount();
}

void CDictationDialogBar::RefreshPosition(bool fromPlayer) {
  // The axis refreshes at its own current position. fromPlayer tells it whether the playback side
  // caused the refresh.
  m_pTimeAxis->Refresh(fromPlayer, m_pTimeAxis->position());
  refreshPositionText();
  repaintAxisLabels();
}

void CDictationDialogBar::SetCurrentPosition(std::uint32_t ms) {
  m_pTimeAxis->SetPosition(ms);
}

std::uint32_t CDictationDialogBar::TakeSliderPosition() {
  // The axis first takes its position from the slider, and that position is what gets returned.
  m_pTimeAxis->TakeSliderPosition();
  return static_cast<std::uint32_t>(m_pTimeAxis->position());
}

void CDictationDialogBar::PageTimeAxis(int count) {
  m_pTimeAxis->Page(count);
  repaintAxisLabels();
  refreshPositionText();
}

void CDictationDialogBar::EnablePosition(bool enable) {
  m_wndPosition->setEnabled(enable);
}

void CDictationDialogBar::StopPositionTimers(std::uint32_t position) {
  // Both playback window timers, the end timer and the position timer, stop before the axis is set
  // to the given position.
  m_playback.killWindowTimer(kEndTimerId);
  m_playback.killWindowTimer(kPositionTimerId);
  m_pTimeAxis->SetPosition(position);
}

void CDictationDialogBar::sendFrame(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  // This runs synchronously: the playback object handles the message before sendFrame returns.
  m_playback.onMessage(msg, wParam, lParam);
}

void CDictationDialogBar::postFrame(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  // The message is queued to this bar's event loop and handled after the current event finishes.
  // onButtonDrawn posts its repeat messages this way from inside a button's event handling.
  QMetaObject::invokeMethod(
      this, [this, msg, wParam, lParam] { m_playback.onMessage(msg, wParam, lParam); }, Qt::QueuedConnection);
}

void CDictationDialogBar::onHScroll(int code, int pos, bool fromSlider) {
  CPlayCtrl& c = m_playback.ctrl();
  // decideBarScroll chooses the step from the scroll code, the playing state, the wheel flag and
  // both the slider's and playback's position and range.
  const BarScrollStep step =
      decideBarScroll(code, fromSlider, c.m_bStopped == 0, c.m_bWheelScroll != 0, m_wndPosition->position(),
                      m_wndPosition->rangeMax(), c.m_nPosition, c.m_nLength);
  // A dropped scroll still clears the wheel flag, just as every other path does at the end.
  if (step.drop) {
    c.m_bWheelScroll = 0;
    return;
  }
  if (step.toFrame) sendFrame(UM_POSITION_SCROLL, static_cast<std::uintptr_t>(code), pos);
  if (step.take) {
    m_pTimeAxis->TakeSliderPosition();
    const AxisWindow& w = m_pTimeAxis->axisWindow();
    // This moves playback to the axis position, recomputes and repaints the axis, takes the
    // slider's position again, and updates the position text.
    auto reposition = [&] {
      c.SetPosition(static_cast<std::uint32_t>(m_pTimeAxis->position()), false);
      m_pTimeAxis->Recompute();
      repaintAxisLabels();
      m_pTimeAxis->TakeSliderPosition();
      refreshPositionText();
    };
    switch (step.then) {
    case BarScrollThen::kTop:
      m_wndPosition->setPosition(0);
      m_pTimeAxis->SetPosition(0);
      reposition();
      break;
    case BarScrollThen::kBottom:
      m_wndPosition->setPosition(m_wndPosition->rangeMax());
      m_pTimeAxis->SetPosition(m_pTimeAxis->length());
      reposition();
      break;
    case BarScrollThen::kSliderToStart: m_wndPosition->setPosition(0); break;
    case BarScrollThen::kPreviousWindow:
      m_wndPosition->setPosition(m_wndPosition->rangeMax());
      reposition();
      break;
    // This and the hold-end case move the axis without calling reposition, so the playback
    // position is left as it was.
    case BarScrollThen::kWindowEnd: m_pTimeAxis->SetPosition(w.start + w.length); break;
    case BarScrollThen::kHoldEnd:
      m_pTimeAxis->SetPosition(w.start + w.length);
      m_wndPosition->setPosition(m_wndPosition->rangeMax());
      break;
    case BarScrollThen::kNextWindow:
      m_pTimeAxis->SetPosition(w.start + w.length);
      m_wndPosition->setPosition(0);
      reposition();
      break;
    case BarScrollThen::kShow:
      repaintAxisLabels();
      refreshPositionText();
      break;
    case BarScrollThen::kNone: break;
    }
  }
  // The wheel flag is cleared on every path, so it applies to a single scroll only.
  c.m_bWheelScroll = 0;
}

void CDictationDialogBar::onVScroll(int id, int code) {
  if (id == barid::kVolume) {
    // The volume level that SetVolume derives is stored in the settings. The last mixer value is
    // refreshed so the watch timer does not treat this change as one made outside.
    if (code == kTbThumbPosition || code == kTbThumbTrack || code == kTbEndTrack) {
      int level = 0;
      m_Volume.SetVolume(m_pVolumeSlider->minimum(), m_pVolumeSlider->value(), level);
      m_app.m_Settings.m_nVolumeLevel = level;
      m_dwLastMixerValue = m_Volume.mixer().volume();
    }
    return;
  }
  if (id != barid::kScale) return;
  const QPoint at = m_wndScale->mapToGlobal(QPoint(m_wndScale->width(), 0));
  // While dragging, sliderPosition holds the dragged value. A tooltip for that scale appears at
  // the slider's top right, and the axis follows as it moves.
  if (code == kTbThumbPosition || code == kTbThumbTrack) {
    const unsigned tip = scaleTipId(m_wndScale->sliderPosition(), m_pTimeAxis->length());
    if (tip) QToolTip::showText(at, loadString(tip), m_wndScale);
    m_pTimeAxis->ApplyScaleSlider(m_wndScale->sliderPosition());
  } else if (code == kTbEndTrack) {
    m_wndScale->setToolTip(loadString(kScaleText));
    QToolTip::hideText();
    m_pTimeAxis->ApplyScaleSlider(m_wndScale->value());
  }
  repaintAxisLabels();
}

void CDictationDialogBar::setVolumeLevel(int level) {
  // Blocking signals keeps the new position from reaching onVScroll, which would write the level
  // back to the mixer.
  const QSignalBlocker block(m_pVolumeSlider);
  m_pVolumeSlider->setValue(sliderPositionForLevel(m_pVolumeSlider->minimum(), kVolumeLevels, level));
}

void CDictationDialogBar::onMixerControlChange() {
  const std::uint16_t value = m_Volume.mixer().volume();
  m_dwLastMixerValue = value;
  // The slider moves only when the mixer's level, clamped to the slider's range, differs from the
  // level the slider already shows. The settings are updated along with it.
  const int level = std::clamp(levelForVolume(value), 1, kVolumeLevels);
  if (GetSliderLevel(m_pVolumeSlider->minimum(), kVolumeLevels, m_pVolumeSlider->value()) != level) {
    setVolumeLevel(level);
    m_app.m_Settings.m_nVolumeLevel = level;
  }
  // The wave output muted on its way into the recording mix: its own line is switched back on.
  const bool recordingMuted = m_Volume.mixer().recordingMuted();
  // The line is switched back on only when the recording route has just become muted. A mute that
  // persists across ticks is left alone after that first response.
  if (recordingMuted && !m_bLastRecordingMute) m_Volume.setMute(false);
  m_bLastRecordingMute = recordingMuted;
}

void CDictationDialogBar::onButtonDrawn(int id, bool down, bool leftHeld) {
  if (!isRepeatButton(id)) return;
  const CPlayCtrl& c = m_playback.ctrl();
  const int kind = repeatKind(id);
  if (down) {
    // m_bRepeatPosted keeps a repeat from being started more than once per press, and
    // repeatMayStart can refuse to start one at the current position and length.
    if (!m_bRepeatPosted && repeatMayStart(kind, c.m_nPosition, c.m_nLength)) {
      postFrame(UM_PLAY_REPEAT_START, 0, kind);
      m_bRepeatPosted = 1;
    }
  } else if (m_bRepeatPosted) {
    // Left while held: the repeat ends now, and starts again only after the button is released.
    if (leftHeld)
      m_bCaptured = 1;
    else
      m_bRepeatPosted = 0;
    postFrame(UM_PLAY_REPEAT_END, 0, kind);
  }
  m_pBody->update();
}

void CDictationDialogBar::onCapturedButtonUp() {
  // This does nothing unless a repeat ended because the pointer left the button while it was held.
  if (!m_bCaptured) return;
  m_bCaptured = 0;
  m_bRepeatPosted = 0;
  m_pBody->setToolTip(QString());
}

void CDictationDialogBar::updateButtons(const UiState& state, int* focusPlayButton) {
  for (CBarButton* b : m_pButtons) {
    // Only the play and skip buttons follow command rules, while the other three are always
    // enabled. setEnabled is called only when the state changes.
    bool enabled = true;
    if (b->id() == barid::kPlay) enabled = updateCommand(cmd::kPlay, state).enabled;
    if (b->id() == barid::kSkip) enabled = updateCommand(cmd::kIndexSkip, state).enabled;
    if (b->isEnabled() != enabled) b->setEnabled(enabled);
    // When the play button is enabled, it takes focus once, and the caller's flag is cleared to
    // show the request was met.
    if (b->id() == barid::kPlay && enabled && focusPlayButton && *focusPlayButton) {
      b->setFocus();
      *focusPlayButton = 0;
    }
  }
}

void CDictationDialogBar::focusButton(int id) {
  for (CBarButton* b : m_pButtons) {
    // Every button whose id matches takes focus in turn.
    if (b->id() == id) b->setFocus();
  }
}

std::intptr_t CDictationDialogBar::onMessage(std::uint32_t msg, std::uintptr_t, std::intptr_t) {
  switch (msg) {
  // All three messages recompute the time axis and repaint the body, and every message returns 0.
  case UM_BAR_ACTIVATE:
  case UM_SLIDER_KILLFOCUS:
  case UM_SLIDER_SETFOCUS:
    m_pTimeAxis->Recompute();
    m_pBody->update();
    return 0;
  default: return 0;
  }
}

bool CDictationDialogBar::onThemeChanged(win::CUxThemeWrapper& theme) {
  // The five themed buttons are found by their ids and passed to reopenButtonThemes along with the
  // stored button theme. Its result is what this function returns.
  std::array<const void*, 5> buttons{};
  for (std::size_t i = 0; i < buttons.size(); ++i)
    buttons[i] = findChild<QWidget*>(QString::number(kPlayBarThemedButtons[i]));
  return reopenButtonThemes(theme, m_hButtonTheme, buttons);
}

} // namespace quenbar::player
