// The coloured static text.
#include "player/windows/static_ex.h"

#include <QPainter>
#include <QPalette>
#include <QToolTip>

namespace quenbar::player {

namespace {

// Scheme 4 takes the tooltip palette's background colour; every other value, including the default
// 1, gives pure white.
QColor schemeBackground(int scheme) {
  if (scheme == 4) return QToolTip::palette().color(QPalette::ToolTipBase);
  return QColor(255, 255, 255);
}

} // namespace

CStaticEx::CStaticEx(QWidget* parent) : QLabel(parent) {}

CStaticEx::~CStaticEx() = default;

// The first call fills m_brBack and sets m_bHasBrush, and later calls return that stored colour
// without looking at m_nColorScheme again.
QColor CStaticEx::backgroundColor() {
  if (!m_bHasBrush) {
    m_brBack = schemeBackground(m_nColorScheme);
    m_bHasBrush = true;
  }
  return m_brBack;
}

// Unlike the background, this is read on every paint, so scheme 4 follows the current tooltip
// palette; any other scheme gives pure blue.
QColor CStaticEx::textColor() const {
  if (m_nColorScheme == 4) return QToolTip::palette().color(QPalette::ToolTipText);
  return QColor(0, 0, 255);
}

void CStaticEx::paintEvent(QPaintEvent* e) {
  {
    // The painter is scoped so that it ends before QLabel::paintEvent opens its own painter on the
    // same widget.
    QPainter p(this);
    p.fillRect(rect(), backgroundColor());
  }
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, textColor());
  // The palette is written only when the text colour differs, which in practice is the first paint
  // or a paint after the scheme changed.
  if (pal != palette()) setPalette(pal);
  QLabel::paintEvent(e);
}

} // namespace quenbar::player
