// A static text that paints itself in a fixed colour scheme: blue on white (the recording time),
// or the system's tooltip colours (the position slider's fallback tip).
#pragma once

#include <QColor>
#include <QLabel>

namespace quenbar::player {

class CStaticEx : public QLabel {
public:
  explicit CStaticEx(QWidget* parent = nullptr);
  ~CStaticEx() override;

  // 1 white background, blue text; 4 the tooltip colours. Set before the first paint.
  int m_nColorScheme = 1;

  // The colours of the scheme: the background is taken at the first colour request and kept, so a
  // later change of the scheme changes only the text colour.
  QColor backgroundColor();
  QColor textColor() const;

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  bool m_bHasBrush = false;
  QColor m_brBack;
};

} // namespace quenbar::player
