// Button pictures with a tinted shared colour table and a transparent ground.
#include "player/windows/bit_button.h"

#include <QBitmap>
#include <QPainter>
#include <QPixmap>
#include <algorithm>

#include "player/windows/picture_source.h"

namespace quenbar::player {
namespace {

// Load fails as a whole if any one of these pictures is missing or is not 8-bit with 256 colours.
constexpr unsigned kFrameSet[] = {1204, 1205, 1206, 1207};
// Rows are indexed by Slot and columns by State through pictureId, which does no range check.
constexpr unsigned kDictationTable[CBitButton256Dictation::kSlotCount][4] = {
    {159, 161, 180, 160}, {155, 184, 181, 183},     {151, 150, 186, 187},  {146, 145, 190, 189},
    {141, 142, 200, 201}, {1196, 1195, 1198, 1197}, {140, 139, 192, 1222},
};
constexpr int kButtonHeight = 23;

int shift(int value, int delta) {
  return std::clamp(value + delta, 0, 255);
}

// Every pixel that exactly matches the top-left pixel becomes fully transparent, wherever it lies
// in the picture. The ARGB copy is built again on each call.
QImage masked(const QImage& picture) {
  QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
  QRgb key = argb.pixel(0, 0);
  for (int y = 0; y < argb.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(argb.scanLine(y));
    for (int x = 0; x < argb.width(); ++x) {
      if (line[x] == key) line[x] = qRgba(0, 0, 0, 0);
    }
  }
  return argb;
}

} // namespace

QList<QRgb> tintColourTable(const QList<QRgb>& pristine, QColor face) {
  // Example: a face of (212,208,200) shifts each entry by (+20,+16,+8), so (250,100,0) becomes
  // (255,116,8). A face of exactly 192 grey returns the table as given.
  int dr = face.red() - 192, dg = face.green() - 192, db = face.blue() - 192;
  if (dr == 0 && dg == 0 && db == 0) return pristine;
  QList<QRgb> out;
  out.reserve(pristine.size());
  for (QRgb c : pristine) out << qRgb(shift(qRed(c), dr), shift(qGreen(c), dg), shift(qBlue(c), db));
  return out;
}

bool CBitButton256::loadSet(std::span<const unsigned> ids, int height) {
  // On a failure part-way through, m_pristine keeps only the pictures read before the failing one
  // and m_realized stays empty. m_realized is filled only once every picture has passed.
  m_pristine.clear();
  m_realized.clear();
  for (unsigned id : ids) {
    QImage image = loadPicture(id);
    if (image.isNull() || image.format() != QImage::Format_Indexed8 || image.colorCount() != 256) return false;
    // A height of 0 skips this check.
    if (height > 0 && image.height() != height) return false;
    m_pristine[id] = image;
  }
  m_realized = m_pristine;
  return true;
}

bool CBitButton256::Load() {
  return loadSet(kFrameSet, 0);
}

void CBitButton256::Realize(QColor buttonFace) {
  if (m_pristine.empty()) return;
  // One table for the set: the first picture's, tinted, given to every picture.
  QList<QRgb> table = tintColourTable(m_pristine.begin()->second.colorTable(), buttonFace);
  for (auto& [id, image] : m_pristine) {
    // The tint goes onto a copy, so m_pristine keeps its original table and each call starts again
    // from it.
    QImage copy = image.copy();
    copy.setColorTable(table);
    m_realized[id] = copy;
  }
}

const QImage& CBitButton256::picture(unsigned id) const {
  // An unknown id yields a reference to this static null image; callers test it with isNull.
  static const QImage none;
  auto it = m_realized.find(id);
  return it == m_realized.end() ? none : it->second;
}

void CBitButton256::DrawBitmap(QPainter& painter, unsigned id, const QRect& rect) const {
  const QImage& image = picture(id);
  if (image.isNull()) return;
  // The source rectangle starts at the image's origin with the target's size, so a smaller
  // rectangle crops the picture from its top-left corner.
  painter.drawImage(rect.topLeft(), image, QRect(0, 0, rect.width(), rect.height()));
}

unsigned CBitButton256Dictation::pictureId(Slot slot, State state) {
  return kDictationTable[slot][state];
}

bool CBitButton256Dictation::Load(QColor buttonFace) {
  // 1199 comes first, then the 28 table ids row by row. subspan(1) leaves 1199 out of loadSet and
  // out of its height check.
  std::vector<unsigned> ids = {1199};
  for (const auto& row : kDictationTable) ids.insert(ids.end(), std::begin(row), std::end(row));
  // 1199 carries the set's table; its height is free.
  QImage first = loadPicture(1199);
  if (!loadSet(std::span(ids).subspan(1), kButtonHeight)) return false;
  if (first.isNull() || first.format() != QImage::Format_Indexed8 || first.colorCount() != 256) return false;
  // loadSet clears both maps, so 1199 can only be added after it has run.
  m_pristine[1199] = first;
  m_realized[1199] = first;
  Realize(buttonFace);
  return true;
}

void CBitButton256Dictation::DrawButtonBitmap(QPainter& painter, unsigned id, const QRect* rect) {
  // A null rect reuses the previous rectangle, or an empty QRect at (0,0) if none has been given
  // yet.
  if (rect) m_lastRect = *rect;
  const QImage& image = picture(id);
  if (image.isNull()) return;
  painter.drawImage(m_lastRect.topLeft(), masked(image));
}

} // namespace quenbar::player
