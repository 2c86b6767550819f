// The progress dialogs' animation: a short painted clip played in a loop, a page travelling from
// the recorder into a folder (transfer) or out of the recorder into nothing (delete).
#pragma once

#include <QBasicTimer>
#include <QWidget>

namespace quenbar::player {

class CAnimateCtrl : public QWidget {
public:
  static constexpr int kFrames = 24;
  static constexpr int kFrameMs = 60;

  explicit CAnimateCtrl(QWidget* parent = nullptr);
  // Selects the clip by its id (102 and 200 transfer, 103 and 201 delete, for the DSS and the
  // WAV family); false for an id without a clip.
  bool Open(int clipId);
  // Plays from the first frame to the last, repeating without end, until Stop.
  void Play();
  void Stop();
  bool isPlaying() const { return m_timer.isActive(); }
  int currentFrame() const { return m_nFrame; }
  QSize sizeHint() const override { return QSize(272, 50); }

protected:
  void paintEvent(QPaintEvent* e) override;
  void timerEvent(QTimerEvent* e) override;

private:
  int m_nClip = 0;
  int m_nFrame = 0;
  QBasicTimer m_timer;
};

} // namespace quenbar::player
