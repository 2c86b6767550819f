// The time axis drawn offscreen: the red triangles stand where the rules place the marks, only
// the marks inside the window shown are drawn, and a partial last window is drawn dark red.
#include <gtest/gtest.h>

#include <QImage>

#include "platform/qt/qt_test_app.h"
#include "player/windows/time_axis_view.h"

namespace {

using namespace quenbar::player;

bool redAt(const QImage& img, int x, int y) {
  return img.pixelColor(x, y) == QColor(255, 0, 0);
}

TEST(TimeAxisView, DrawsMarksWhereTheRulesPlaceThem) {
  quenbar::qt::testing::testApp();
  CTimeAxisView axis;
  axis.resize(400, 44);
  const std::uint64_t length = 61 * 60000;
  axis.SetFile(length, IndexMarks{-1, 90000, 1800000, 3630000}, 4);
  QImage img = axis.grab().toImage();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    int x = 0;
    ASSERT_TRUE(axis.MarkPosition(i, x));
    EXPECT_TRUE(redAt(img, x, axis.ThumbBottom() + 5));
  }
  int first = 0;
  axis.MarkPosition(0, first);
  EXPECT_EQ(first, axis.ChannelLeft() + 6) << "the start mark at the left end";

  // The one-minute window of 1:00-2:00 shows only the 1:30 mark, in the middle.
  axis.SetScale(2, 1);
  img = axis.grab().toImage();
  int x = 0;
  EXPECT_FALSE(axis.MarkPosition(0, x));
  ASSERT_TRUE(axis.MarkPosition(1, x));
  EXPECT_EQ(x, axis.ChannelLeft() + 6 + (axis.ChannelWidth() - 12) / 2);
  EXPECT_TRUE(redAt(img, x, axis.ThumbBottom() + 5));
  EXPECT_FALSE(axis.MarkPosition(2, x));

  // The last minute: partial, its ticks dark red.
  axis.SetScale(2, 60);
  EXPECT_TRUE(axis.Window().partial);
  img = axis.grab().toImage();
  bool darkRed = false;
  for (int px = 0; px < img.width() && !darkRed; ++px)
    for (int py = 0; py < img.height() && !darkRed; ++py) darkRed = img.pixelColor(px, py) == QColor(128, 0, 0);
  EXPECT_TRUE(darkRed);
  ASSERT_TRUE(axis.MarkPosition(3, x));
  EXPECT_TRUE(redAt(img, x, axis.ThumbBottom() + 5));
}

} // namespace
