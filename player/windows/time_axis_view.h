// The time axis under the play bar's position slider: the window of the file shown at each scale,
// the mapping between slider positions and times, the ticks and time labels, and the index marks
// whose triangles the slider draws. It publishes its window and marks on the application.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>

#include "player/core/adpcm_wave.h"
#include "player/core/time_axis_rules.h"

class QSlider;

namespace quenbar::player {

class CDictationApp;
class CPlayCtrl;
class CSliderCtrlEx;

class CTimeAxisView : public QWidget {
public:
  CTimeAxisView(CDictationApp& app, QWidget* parent = nullptr);

  // Once the sliders exist. width: the drawing width W (the slider's range).
  void Init(CSliderCtrlEx* slider, QSlider* scale, CPlayCtrl* ctrl, int width);

  // A new file (keepPosition false: position 0, the whole file) or a new length.
  void SetLength(std::uint64_t length, bool keepPosition);
  void setMarks(const IndexMarks& marks, int count);
  // Position from the player (fromPlayer) or the argument; then recompute, move the slider.
  void Refresh(bool fromPlayer, std::uint64_t position);
  void Recompute();
  void SetSliderToPosition(std::uint64_t t);
  // The slider's time becomes the position, and the player's.
  void TakeSliderPosition();
  void ApplyScaleSlider(int position);
  void SetupScaleSlider();
  void Page(int count);

  std::uint64_t length() const { return m_nLength; }
  std::uint64_t position() const { return m_nPosition; }
  void SetPosition(std::uint64_t ms) { m_nPosition = ms; }
  int sliderMax() const { return m_nSliderMax; }
  int drawingWidth() const { return m_nWidth; }
  int markCount() const { return m_nMarkCount; }
  const AxisWindow& axisWindow() const { return m_window; }
  // Whether mark i has a triangle in the window shown.
  bool markShown(int i) const { return i >= 0 && i < static_cast<int>(kIndexMarkCount) && m_bShown[i]; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  int scale() const;
  void publish();

  CDictationApp& m_app;
  CSliderCtrlEx* m_pSlider = nullptr;
  QSlider* m_pScale = nullptr;
  CPlayCtrl* m_pCtrl = nullptr;
  int m_nWidth = 0; // W
  std::uint64_t m_nLength = 0;
  std::uint64_t m_nPosition = 0;
  bool m_bLoaded = false;
  IndexMarks m_Marks{};
  int m_nMarkCount = 0;
  int m_nSliderMax = 0;
  AxisWindow m_window;
  std::array<bool, kIndexMarkCount> m_bShown{};
};

} // namespace quenbar::player
