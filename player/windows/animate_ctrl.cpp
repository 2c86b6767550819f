// The progress dialogs' painted clips.
#include "player/windows/animate_ctrl.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>

namespace quenbar::player {
namespace {

// Clips 102 and 200 get a folder drawn at the far end, and their page stays fully opaque; every
// other clip's page fades as it travels.
bool isTransfer(int clip) {
  return clip == 102 || clip == 200;
}

// Used only to choose the recorder body's colour: blue for clips 200 and 201, dark grey for the
// rest.
bool isWavFamily(int clip) {
  return clip == 200 || clip == 201;
}

void drawRecorder(QPainter& p, QRectF r, QColor body) {
  p.setPen(QColor(40, 40, 40));
  p.setBrush(body);
  p.drawRoundedRect(r, 4, 4);
  p.setBrush(QColor(170, 220, 255));
  p.drawRect(QRectF(r.left() + r.width() * 0.2, r.top() + r.height() * 0.12, r.width() * 0.6, r.height() * 0.25));
  p.setBrush(QColor(60, 60, 60));
  p.drawEllipse(QPointF(r.center().x(), r.top() + r.height() * 0.7), r.width() * 0.15, r.width() * 0.15);
}

void drawFolder(QPainter& p, QRectF r) {
  p.setPen(QColor(90, 70, 0));
  p.setBrush(QColor(255, 214, 90));
  p.drawRect(QRectF(r.left() + 1, r.top(), r.width() * 0.4, r.height() * 0.2));
  p.drawRoundedRect(QRectF(r.left(), r.top() + r.height() * 0.15, r.width(), r.height() * 0.85), 2, 2);
}

// The page is 14 wide and 18 high with its top-right corner cut off. save and restore keep this
// opacity and these pens from reaching whatever is painted after it.
void drawPage(QPainter& p, QPointF at, qreal opacity) {
  p.save();
  p.setOpacity(opacity);
  p.setPen(QColor(90, 90, 90));
  p.setBrush(Qt::white);
  QPainterPath page;
  page.moveTo(at.x(), at.y());
  page.lineTo(at.x() + 10, at.y());
  page.lineTo(at.x() + 14, at.y() + 4);
  page.lineTo(at.x() + 14, at.y() + 18);
  page.lineTo(at.x(), at.y() + 18);
  page.closeSubpath();
  p.drawPath(page);
  p.setPen(QPen(QColor(0, 90, 170), 1.2));
  for (int i = 0; i < 4; ++i)
    p.drawLine(QPointF(at.x() + 3 + i * 2.5, at.y() + 8), QPointF(at.x() + 3 + i * 2.5, at.y() + 13));
  p.restore();
}

} // namespace

CAnimateCtrl::CAnimateCtrl(QWidget* parent) : QWidget(parent) {
  setMinimumSize(sizeHint());
}

bool CAnimateCtrl::Open(int clipId) {
  Stop();
  // Any other id leaves m_nClip at 0, so paintEvent draws nothing, Play starts no timer and Open
  // returns false.
  m_nClip = (clipId == 102 || clipId == 103 || clipId == 200 || clipId == 201) ? clipId : 0;
  m_nFrame = 0;
  update();
  return m_nClip != 0;
}

void CAnimateCtrl::Play() {
  // Does nothing until Open has selected a clip; playing resumes from the current frame, which
  // only Open resets.
  if (m_nClip) m_timer.start(kFrameMs, this);
}

void CAnimateCtrl::Stop() {
  m_timer.stop();
}

void CAnimateCtrl::timerEvent(QTimerEvent* e) {
  // Timers started elsewhere on this widget go to the base class and do not advance the frame.
  if (e->timerId() != m_timer.timerId()) {
    QWidget::timerEvent(e);
    return;
  }
  // Frames run 0 to 23 and then wrap to 0, so the clip loops.
  m_nFrame = (m_nFrame + 1) % kFrames;
  update();
}

void CAnimateCtrl::paintEvent(QPaintEvent*) {
  if (!m_nClip) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF area(0, 0, width(), height());
  const qreal midY = area.center().y();
  const QRectF recorder(area.left() + 24, midY - 20, 22, 40);
  drawRecorder(p, recorder, isWavFamily(m_nClip) ? QColor(110, 160, 230) : QColor(90, 90, 100));
  const qreal startX = recorder.right() + 6, endX = area.right() - 60;
  if (isTransfer(m_nClip)) drawFolder(p, QRectF(endX + 6, midY - 14, 34, 28));
  // The page travels along an arc; a deleted one fades on its way.
  const qreal t = static_cast<qreal>(m_nFrame) / (kFrames - 1);
  const qreal x = startX + (endX - startX) * t;
  // 4·t·(1−t) peaks at 1 when t is 0.5, so the page rises 14 pixels above its starting height
  // mid-way and returns to it at both ends.
  const qreal y = midY - 9 - 14 * 4 * t * (1 - t);
  // Non-transfer clips fade from opaque at frame 0 to invisible at frame 23.
  drawPage(p, QPointF(x, y), isTransfer(m_nClip) ? 1.0 : 1.0 - t);
}

} // namespace quenbar::player
