// Painting the time axis.
#include "player/windows/time_axis_view.h"

#include <QPainter>
#include <QPolygon>

namespace quenbar::player {

CTimeAxisView::CTimeAxisView(QWidget* parent) : QWidget(parent) {
  setObjectName("TimeAxis");
  setMinimumSize(200, 40);
}

void CTimeAxisView::SetFile(std::uint64_t length, const IndexMarks& marks, int count) {
  m_nLength = length;
  m_Marks = marks;
  m_nMarkCount = std::clamp(count, 0, static_cast<int>(kIndexMarkCount));
  SetScale(1, 0);
}

void CTimeAxisView::SetScale(int scale, std::uint64_t windowNumber) {
  m_nScale = scale;
  m_window = WindowFor(scale, m_nLength, windowNumber);
  update();
}

bool CTimeAxisView::MarkPosition(int index, int& x) const {
  if (index < 0 || index >= m_nMarkCount) return false;
  // A lone mark at the start is stored as -1.
  const std::uint64_t m =
      m_Marks[index] < 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(m_Marks[index]), m_nLength);
  return MarkX(m, m_window, kChannelLeft, ChannelWidth(), x);
}

void CTimeAxisView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  const int x0 = kChannelLeft + 6;
  const int w = std::max(ChannelWidth() - 12, 1);
  const int majorHeight = height() - kAxisTop - 14;
  const QColor tickColor = m_window.partial ? QColor(128, 0, 0) : pal.color(QPalette::Dark);

  p.setPen(pal.color(QPalette::Dark));
  p.drawLine(x0, kAxisTop, x0 + w, kAxisTop);
  p.setPen(pal.color(QPalette::Light));
  p.drawLine(x0, kAxisTop + 1, x0 + w, kAxisTop + 1);

  std::vector<int> ticks;
  int labels = 6;
  if (m_nScale == 1 || m_window.partial) {
    auto layout = WholeFileTicks(m_window.length, x0, w);
    ticks = layout.ticks;
    labels = layout.labels;
  } else {
    ticks = FixedTicks(x0, w);
  }
  const bool subSecond = WholeFileStep(m_window.length).subSecond && (m_nScale == 1 || m_window.partial);
  p.setFont(QFont("Arial", -1));
  QFont f = p.font();
  f.setPixelSize(11);
  p.setFont(f);
  int label = 0;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    const bool major = i % 5 == 0;
    const int h = major ? majorHeight : majorHeight / 2;
    p.setPen(tickColor);
    p.drawLine(ticks[i], kAxisTop, ticks[i], kAxisTop + h);
    p.setPen(pal.color(QPalette::Light));
    p.drawLine(ticks[i] + 1, kAxisTop + 1, ticks[i] + 1, kAxisTop + h + 1);
    if (major && label < labels) {
      if (!subSecond || label % 2 == 0) {
        p.setPen(pal.color(QPalette::WindowText));
        p.drawText(ticks[i] + 2, kAxisTop + majorHeight + 10,
                   QString::fromStdString(FormatAxisLabel(m_window.start + label * m_window.major, m_nLength)));
      }
      ++label;
    }
  }

  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 0, 0));
  for (int i = 0; i < m_nMarkCount; ++i) {
    int x = 0;
    if (!MarkPosition(i, x)) continue;
    const MarkTriangle t = TriangleAt(x, kThumbBottom);
    p.drawPolygon(QPolygon({QPoint(t.apexX, t.apexY), QPoint(t.rightX, t.rightY), QPoint(t.leftX, t.leftY)}));
  }
}

} // namespace quenbar::player
