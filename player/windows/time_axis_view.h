// The ruler under the play bar's position slider: ticks, time labels and the red index-mark
// triangles of the window of the file shown, drawn from the time axis's rules.
#pragma once

#include <QWidget>
#include <cstdint>

#include "player/core/adpcm_wave.h"
#include "player/core/time_axis_rules.h"

namespace quenbar::player {

class CTimeAxisView : public QWidget {
public:
  explicit CTimeAxisView(QWidget* parent = nullptr);

  void SetFile(std::uint64_t length, const IndexMarks& marks, int count);
  void SetScale(int scale, std::uint64_t windowNumber);
  const AxisWindow& Window() const { return m_window; }
  // The x of a mark's apex in this widget, as the paint places it; false when not shown.
  bool MarkPosition(int index, int& x) const;
  int ThumbBottom() const { return kThumbBottom; }
  int ChannelLeft() const { return kChannelLeft; }
  int ChannelWidth() const { return width() - 2 * kChannelLeft; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  static constexpr int kChannelLeft = 8;
  static constexpr int kThumbBottom = 4;
  static constexpr int kAxisTop = 14;

  std::uint64_t m_nLength = 0;
  IndexMarks m_Marks{};
  int m_nMarkCount = 0;
  int m_nScale = 1;
  AxisWindow m_window;
};

} // namespace quenbar::player
