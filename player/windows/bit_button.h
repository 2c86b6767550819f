// 256-colour button pictures: one shared colour table that follows the system's button-face
// colour, and drawing with the top-left pixel's colour transparent.
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <map>
#include <span>

class QPainter;

namespace quenbar::player {

// Shifts every entry by (face - 192) per channel, clamped to 0..255; a light-grey face keeps them.
QList<QRgb> tintColourTable(const QList<QRgb>& pristine, QColor face);

class CBitButton256 {
public:
  virtual ~CBitButton256() = default;
  // Loads the frame's set (1204-1207). False when a picture is missing or not an 8-bit picture
  // with 256 colours.
  bool Load();
  // Tints every picture of the set from its pristine table (so a second call does not tint twice).
  void Realize(QColor buttonFace);
  const QImage& picture(unsigned id) const;
  // Draws the picture into the rectangle.
  void DrawBitmap(QPainter& painter, unsigned id, const QRect& rect) const;

protected:
  bool loadSet(std::span<const unsigned> ids, int height);
  std::map<unsigned, QImage> m_pristine;
  std::map<unsigned, QImage> m_realized;
};

// The play bar's and the recording dialog's 29 button pictures, 7 slots of 4 states plus 1199.
class CBitButton256Dictation : public CBitButton256 {
public:
  enum Slot { kRew, kStop, kPlay, kFf, kFifth, kSixth, kSkip, kSlotCount };
  enum State { kNormal, kDisabled, kFocused, kPressed };
  static unsigned pictureId(Slot slot, State state);

  bool Load(QColor buttonFace);
  // With no rectangle the last one given is used. The top-left pixel's colour is transparent.
  void DrawButtonBitmap(QPainter& painter, unsigned id, const QRect* rect);

private:
  QRect m_lastRect;
};

} // namespace quenbar::player
