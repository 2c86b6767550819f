// Draws the player's pictures (splash, tool bar, tree icons, button sets) as PNG files and writes
// the resource list that embeds them. Run at build time; the button sets share one 256-colour table
// with the light-grey button face in it, so that tinting one table tints them all alike.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTextStream>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// `outDir` is set in `main` before the first save. `written` gathers every saved file's name in
// save order, and the qrc list is written from it.
QString outDir;
QStringList written;

// Any failed write ends the program with status 1 before the qrc is written, so no list is
// produced for a partial set.
void save(const QImage& image, const QString& name) {
  QString path = outDir + "/" + name;
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    std::exit(1);
  }
  written << name;
}

// A 6x6x6 colour cube, 40 greys and the button face 192 grey: 256 entries.
QList<QRgb> sharedColourTable() {
  QList<QRgb> table;
  // 216 cube entries with channels in steps of 51: 0, 51, 102, 153, 204, 255.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) table << qRgb(r * 51, g * 51, b * 51);
  // 39 greys from 0 to 255 by i × 255 / 38 (0, 6, 13, …, 255). With the cube and the face entry
  // that makes 256.
  for (int i = 0; i < 39; ++i) table << qRgb(i * 255 / 38, i * 255 / 38, i * 255 / 38);
  // 192 is neither a cube step nor one of the greys (the nearest are 187 and 194), so this entry
  // keeps the button face exact after conversion.
  table << qRgb(192, 192, 192);
  return table;
}

QImage canvas(int w, int h, QColor fill) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(fill);
  return image;
}

QImage indexed(const QImage& image) {
  // Every picture is matched against the same fixed table with dithering avoided, so a given
  // colour gets the same index in every button picture.
  return image.convertToFormat(QImage::Format_Indexed8, sharedColourTable(), Qt::ThresholdDither | Qt::AvoidDither);
}

using Shape = std::function<void(QPainter&, QRectF)>;

// `right` points the apex right; the apex always sits at the rectangle's vertical centre.
void triangle(QPainter& p, QRectF r, bool right) {
  QPainterPath path;
  if (right) {
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right(), r.center().y());
    path.lineTo(r.left(), r.bottom());
  } else {
    path.moveTo(r.right(), r.top());
    path.lineTo(r.left(), r.center().y());
    path.lineTo(r.right(), r.bottom());
  }
  path.closeSubpath();
  p.drawPath(path);
}

const Shape kPlayShape = [](QPainter& p, QRectF r) { triangle(p, r.adjusted(3, 0, -1, 0), true); };
const Shape kStopShape = [](QPainter& p, QRectF r) { p.drawRect(r.adjusted(2, 1, -2, -1)); };
// Two left-pointing triangles, each half the width, side by side.
const Shape kRewShape = [](QPainter& p, QRectF r) {
  QRectF a(r.left(), r.top(), r.width() / 2, r.height());
  triangle(p, a, false);
  triangle(p, a.translated(r.width() / 2, 0), false);
};
const Shape kFfShape = [](QPainter& p, QRectF r) {
  QRectF a(r.left(), r.top(), r.width() / 2, r.height());
  triangle(p, a, true);
  triangle(p, a.translated(r.width() / 2, 0), true);
};
// A circle whose diameter is the area's height: 11 px in the 12 × 11 symbol area, centred.
const Shape kRecShape = [](QPainter& p, QRectF r) { p.drawEllipse(r.center(), r.height() / 2, r.height() / 2); };
const Shape kPauseShape = [](QPainter& p, QRectF r) {
  // Two bars with a gap between them.
  const double bar = r.width() / 4;
  p.drawRect(QRectF(r.left() + 2, r.top(), bar, r.height()));
  p.drawRect(QRectF(r.right() - 2 - bar, r.top(), bar, r.height()));
};
const Shape kCloseShape = [](QPainter& p, QRectF r) {
  // A cross of two bars, each filled on its own so that the middle stays filled.
  const QRectF q(r.center().x() - r.height() / 2, r.top(), r.height(), r.height());
  QPolygonF falling, rising;
  falling << QPointF(q.left(), q.top() + 1.5) << QPointF(q.left() + 1.5, q.top())
          << QPointF(q.right(), q.bottom() - 1.5) << QPointF(q.right() - 1.5, q.bottom());
  rising << QPointF(q.right() - 1.5, q.top()) << QPointF(q.right(), q.top() + 1.5)
         << QPointF(q.left() + 1.5, q.bottom()) << QPointF(q.left(), q.bottom() - 1.5);
  p.drawPolygon(falling);
  p.drawPolygon(rising);
};
const Shape kSkipShape = [](QPainter& p, QRectF r) {
  // The triangle takes 70% of the width, and a 2 px bar stands at the right edge.
  triangle(p, QRectF(r.left(), r.top(), r.width() * 0.7, r.height()), true);
  p.drawRect(QRectF(r.right() - 2, r.top(), 2, r.height()));
};

// One button picture: a raised or sunken face with the symbol; 30 x 23, top-left pixel = face.
QImage buttonPicture(const Shape& shape, int state, QColor symbol) {
  QColor face(192, 192, 192);
  QImage image = canvas(30, 23, face);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, false);
  // States: 0 normal, 1 disabled, 2 focused, 3 pressed. Pressed swaps the light and dark edges so
  // the face looks sunken, and it moves the symbol 1 px down and to the right.
  bool pressed = state == 3;
  QColor light = pressed ? QColor(128, 128, 128) : QColor(255, 255, 255);
  QColor dark = pressed ? QColor(255, 255, 255) : QColor(128, 128, 128);
  p.setPen(light);
  p.drawLine(1, 1, 28, 1);
  p.drawLine(1, 1, 1, 21);
  p.setPen(dark);
  p.drawLine(1, 21, 28, 21);
  p.drawLine(28, 1, 28, 21);
  if (state == 2) { // focused: a dotted frame inside
    p.setPen(QPen(QColor(0, 0, 0), 1, Qt::DotLine));
    p.drawRect(3, 3, 23, 16);
  }
  // Disabled draws the symbol in mid grey, whatever colour it was given.
  QColor c = state == 1 ? QColor(128, 128, 128) : symbol;
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  QRectF area(9, 6, 12, 11);
  if (pressed) area.translate(1, 1);
  shape(p, area);
  p.end();
  // Converted to the shared table, so the face pixels, the top-left one among them, all use the
  // 192 grey entry.
  return indexed(image);
}

void drawButtonSets() {
  struct Slot {
    Shape shape;
    QColor colour;
    int ids[4]; // normal, disabled, focused, pressed
  };
  // Each slot's ids follow the state order, not numeric order; for example, stop is 155 normal,
  // 184 disabled, 181 focused and 183 pressed. Seven slots of four give 28 pictures.
  const Slot kButtonSlots[] = {
      {kRewShape, QColor(0, 0, 0), {159, 161, 180, 160}},     {kStopShape, QColor(0, 0, 0), {155, 184, 181, 183}},
      {kPlayShape, QColor(0, 102, 0), {151, 150, 186, 187}},  {kFfShape, QColor(0, 0, 0), {146, 145, 190, 189}},
      {kRecShape, QColor(204, 0, 0), {141, 142, 200, 201}},   {kPauseShape, QColor(0, 0, 0), {1196, 1195, 1198, 1197}},
      {kSkipShape, QColor(0, 0, 153), {140, 139, 192, 1222}},
  };
  for (const auto& s : kButtonSlots) {
    for (int state = 0; state < 4; ++state)
      save(buttonPicture(s.shape, state, s.colour), QString("%1.png").arg(s.ids[state]));
  }
  // 1199: the pause button lit, which the recording dialog alternates with its normal picture
  // while a recording is paused.
  save(buttonPicture(kPauseShape, 0, QColor(255, 153, 0)), "1199.png");
  // The frame's own set, the recording dialog's Close button, by state (normal, disabled, focused,
  // pressed).
  const int frameIds[4] = {1204, 1205, 1207, 1206};
  // Four more pictures after 1199, so 33 button pictures in all.
  for (int state = 0; state < 4; ++state)
    save(buttonPicture(kCloseShape, state, QColor(0, 0, 0)), QString("%1.png").arg(frameIds[state]));
}

// Tool bar and tree pictures, 22 x 22 and 16 x 16, on a transparent ground.
QImage icon(int size, const std::function<void(QPainter&, int)>& draw) {
  // Unlike the buttons, these stay ARGB and antialiased, so the transparent ground is kept and no
  // shared table applies.
  QImage image = canvas(size, size, Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  draw(p, size);
  return image;
}

// The body spans 25% to 93% of the height, with a tab above it on the left. For s = 16 the letter
// is drawn 8 px high (int of 8.8), bold and centred on the body.
void folder(QPainter& p, int s, QColor colour, const QString& letter) {
  p.setPen(QColor(90, 70, 0));
  p.setBrush(colour);
  p.drawRoundedRect(QRectF(1, s * 0.25, s - 2, s * 0.68), 1.5, 1.5);
  p.drawRect(QRectF(1.5, s * 0.14, s * 0.4, s * 0.14));
  if (!letter.isEmpty()) {
    QFont f("DejaVu Sans");
    f.setPixelSize(int(s * 0.55));
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(40, 40, 40));
    p.drawText(QRectF(0, s * 0.28, s, s * 0.66), Qt::AlignCenter, letter);
  }
}

void recorder(QPainter& p, int s, QColor body) {
  p.setPen(QColor(30, 30, 30));
  p.setBrush(body);
  p.drawRoundedRect(QRectF(s * 0.25, 1, s * 0.5, s - 2), 2, 2);
  p.setBrush(QColor(170, 220, 255));
  p.drawRect(QRectF(s * 0.33, s * 0.15, s * 0.34, s * 0.25));
  p.setBrush(QColor(60, 60, 60));
  p.drawEllipse(QPointF(s * 0.5, s * 0.7), s * 0.1, s * 0.1);
}

// `s` is the arrow's own box. The transfer icons pass 10, so the arrow covers the top-left 10 × 10
// of the 22 px picture, over the folder.
void arrowDown(QPainter& p, int s, QColor c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  QPainterPath path;
  path.moveTo(s * 0.5, s * 0.95);
  path.lineTo(s * 0.15, s * 0.55);
  path.lineTo(s * 0.35, s * 0.55);
  path.lineTo(s * 0.35, s * 0.05);
  path.lineTo(s * 0.65, s * 0.05);
  path.lineTo(s * 0.65, s * 0.55);
  path.lineTo(s * 0.85, s * 0.55);
  path.closeSubpath();
  p.drawPath(path);
}

void drawToolBarAndIcons() {
  QColor folderYellow(255, 214, 90);
  // The lambda captures by reference and is only called while this function runs, so the folder
  // colour is still alive.
  auto transferIcon = [&](const QString& letter) {
    return icon(22, [&](QPainter& p, int s) {
      folder(p, s, folderYellow, letter);
      arrowDown(p, 10, QColor(0, 120, 200));
    });
  };
  // The folder marked "*" is saved as tb32845.png, the transfer-all command's id; the letter
  // folders follow as the A, B, C and S transfers.
  save(icon(22,
            [&](QPainter& p, int s) {
              folder(p, s, folderYellow, "*");
              arrowDown(p, 10, QColor(0, 120, 200));
            }),
       "tb32845.png");
  save(transferIcon("A"), "tb32789.png");
  save(transferIcon("B"), "tb32790.png");
  save(transferIcon("C"), "tb32791.png");
  save(transferIcon("S"), "tb32951.png");
  // The plus and minus pictures are saved under the index insert and index delete ids.
  save(icon(22,
            [](QPainter& p, int s) {
              p.setPen(QPen(QColor(0, 0, 150), 2));
              p.drawLine(QPointF(s * 0.5, 3), QPointF(s * 0.5, s - 3));
              p.drawLine(QPointF(3, s * 0.5), QPointF(s - 3, s * 0.5));
            }),
       "tb32942.png");
  save(icon(22,
            [](QPainter& p, int s) {
              p.setPen(QPen(QColor(150, 0, 0), 2));
              p.drawLine(QPointF(3, s * 0.5), QPointF(s - 3, s * 0.5));
            }),
       "tb32944.png");
  save(icon(22,
            [](QPainter& p, int s) {
              p.setPen(QColor(80, 0, 0));
              p.setBrush(QColor(220, 0, 0));
              p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.32, s * 0.32);
            }),
       "tb32816.png");
  save(icon(22,
            [](QPainter& p, int s) {
              p.setPen(Qt::NoPen);
              p.setBrush(QColor(0, 110, 0));
              triangle(p, QRectF(s * 0.3, s * 0.2, s * 0.5, s * 0.6), true);
              p.setBrush(QColor(0, 0, 0));
              p.drawRect(QRectF(s * 0.15, s * 0.2, s * 0.1, s * 0.6));
            }),
       "tb32803.png");
  // 1038 and 1039: the tool bar's extra images (copy to and from the PC).
  save(icon(22, [&](QPainter& p, int s) { folder(p, s, QColor(200, 230, 255), ""); }), "1038.png");
  save(icon(22, [&](QPainter& p, int s) { folder(p, s, QColor(220, 255, 200), ""); }), "1039.png");

  // 16 px tree pictures; the letter is drawn at 55% of the size.
  save(icon(16, [&](QPainter& p, int s) { folder(p, s, folderYellow, "A"); }), "163.png");
  save(icon(16, [&](QPainter& p, int s) { folder(p, s, folderYellow, "B"); }), "168.png");
  save(icon(16, [&](QPainter& p, int s) { folder(p, s, folderYellow, "C"); }), "170.png");
  save(icon(16, [&](QPainter& p, int s) { folder(p, s, QColor(255, 190, 120), "S"); }), "1192.png");
  save(icon(16, [&](QPainter& p, int s) { recorder(p, s, QColor(190, 190, 200)); }), "1060.png");
  save(icon(16, [&](QPainter& p, int s) { recorder(p, s, QColor(110, 160, 230)); }), "1227.png");
  save(icon(16, [&](QPainter& p, int s) { recorder(p, s, QColor(90, 90, 100)); }), "1201.png");
  // The PC folder tree: the open (selected) folders, the root, the tray, the recording folder,
  // date folders and other folders.
  QColor folderOpen(255, 236, 150);
  save(icon(16, [&](QPainter& p, int s) { folder(p, s, folderOpen, "A"); }), "162.png");
  save(icon(16, [&](QPainter& p, int s) { folder(p, s, folderOpen, "B"); }), "169.png");
  save(icon(16, [&](QPainter& p, int s) { folder(p, s, folderOpen, "C"); }), "171.png");
  save(icon(16, [&](QPainter& p, int s) { folder(p, s, QColor(150, 190, 240), ""); }), "164.png");
  save(icon(16, [&](QPainter& p, int s) { folder(p, s, QColor(200, 200, 210), "T"); }), "167.png");
  save(icon(16, [&](QPainter& p, int s) { folder(p, s, QColor(255, 150, 150), "R"); }), "166.png");
  save(icon(16, [&](QPainter& p, int s) { folder(p, s, QColor(255, 220, 180), "d"); }), "1193.png");
  save(icon(16, [&](QPainter& p, int s) { folder(p, s, folderYellow, ""); }), "1187.png");
  save(icon(16, [&](QPainter& p, int s) { folder(p, s, folderOpen, ""); }), "1189.png");
  // The only 32 px picture.
  save(icon(32, [&](QPainter& p, int s) { recorder(p, s, QColor(110, 160, 230)); }), "128.png");
}

void drawSplash() {
  QImage image = canvas(420, 300, QColor(20, 60, 120));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, 300);
  g.setColorAt(0, QColor(40, 100, 180));
  g.setColorAt(1, QColor(10, 30, 70));
  // The gradient covers the whole canvas, so the fill colour given to `canvas` never shows.
  p.fillRect(image.rect(), g);
  p.setPen(QPen(QColor(255, 255, 255, 60), 2));
  // 40 bars every 9 px from x 30 to x 381, each 20 to 80 px tall and centred on y 210.
  for (int i = 0; i < 40; ++i) {
    double x = 30 + i * 9;
    double h = 20 + 60 * std::abs(std::sin(i * 0.7)) * std::abs(std::cos(i * 0.23));
    p.drawLine(QPointF(x, 210 - h / 2), QPointF(x, 210 + h / 2));
  }
  QFont title("DejaVu Sans");
  title.setPixelSize(56);
  title.setBold(true);
  p.setFont(title);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 60, 420, 80), Qt::AlignCenter, "Vossdel");
  QFont small("DejaVu Sans");
  small.setPixelSize(14);
  p.setFont(small);
  p.drawText(QRect(0, 130, 420, 30), Qt::AlignCenter, "Quenbar");
  p.setPen(QColor(255, 255, 255, 160));
  // The rectangle is shrunk by one pixel at the right and bottom so the 1 px frame lies inside the
  // image.
  p.drawRect(image.rect().adjusted(0, 0, -1, -1));
  p.end();
  save(image, "1092.png");
}

} // namespace

int main(int argc, char** argv) {
  // Set before the application object is made, so no display is needed. The application object is
  // still needed for fonts and text drawing.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // A wrong argument count returns 2 before anything is written.
  if (argc != 2) {
    std::fprintf(stderr, "usage: picture_painter OUTDIR\n");
    return 2;
  }
  outDir = QString::fromLocal8Bit(argv[1]);
  // The output directory is created if it is missing; a failure here shows only later, as a failed
  // save.
  QDir().mkpath(outDir);
  // This order of calls is the order of the files in the resource list.
  drawButtonSets();
  drawToolBarAndIcons();
  drawSplash();
  // Written last, so it lists exactly the pictures saved, under the /player prefix. If it cannot
  // be opened, the program returns 1 and leaves no list.
  QFile qrc(outDir + "/player_pictures.qrc");
  if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
  QTextStream out(&qrc);
  out << "<RCC>\n  <qresource prefix=\"/player\">\n";
  for (const auto& name : written) out << "    <file>" << name << "</file>\n";
  out << "  </qresource>\n</RCC>\n";
  return 0;
}
