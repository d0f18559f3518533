// The icon helper over the Material icon font, as the screens use it, on the offscreen display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/theme/text_warm_up.h"
#include "core/widgets/normal_text.h"
#include "support/tasks.h"

namespace tarnovella {
namespace {

struct Ink {
  int pixels = 0;  // with any coverage
  int maxAlpha = 0;
  bool otherHue = false;  // a pixel whose colour is not the one asked for
};

Ink inkOf(const QImage& image, const QColor& colour) {
  Ink ink;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() == 0) continue;
      ++ink.pixels;
      ink.maxAlpha = std::max(ink.maxAlpha, c.alpha());
      if (c.alpha() > 128 && (std::abs(c.red() - colour.red()) > 8 || std::abs(c.green() - colour.green()) > 8 ||
                              std::abs(c.blue() - colour.blue()) > 8)) {
        ink.otherHue = true;
      }
    }
  }
  return ink;
}

QImage imageOf(const QPixmap& pixmap) { return pixmap.toImage().convertToFormat(QImage::Format_ARGB32); }

TEST(CoreMaterialIcons, KnownNamesDrawTheirOwnGlyphInTheColourAsked) {
  AppTheme::apply(*qApp);
  ASSERT_TRUE(QFileInfo::exists(MaterialIcons::fontPath())) << "the build copies the font into the data folder";
  ASSERT_FALSE(MaterialIcons::loadFont().isEmpty()) << MaterialIcons::fontPath().toStdString();

  const QColor teal = AppColors::accent;
  QList<QImage> glyphs;
  for (const char* name : {"photo_library", "lock_reset", "notifications_none", "visibility_off", "battery_1_bar",
                           "auto_awesome", "logout"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(MaterialIcons::contains(name));
    const QIcon icon = MaterialIcons::icon(name, 24, teal);
    EXPECT_FALSE(icon.isNull());
    EXPECT_EQ(icon.name(), name) << "the icon tells which one it is";
    const QImage image = imageOf(icon.pixmap(QSize(24, 24), 1.0));
    ASSERT_EQ(image.size(), QSize(24, 24));
    const Ink ink = inkOf(image, teal);
    EXPECT_GT(ink.pixels, 24) << "a glyph, not an empty square";
    EXPECT_LT(ink.pixels, 24 * 24) << "a glyph, not a filled box";
    EXPECT_EQ(ink.maxAlpha, 255);
    EXPECT_FALSE(ink.otherHue);
    for (const QImage& other : glyphs) EXPECT_NE(image, other) << "each name has a glyph of its own";
    glyphs << image;
  }

  // Sharp on a scaled screen: the pixmap has the device pixels of its ratio.
  const QPixmap sharp = MaterialIcons::pixmap("lock_reset", 20, teal, 2.0);
  EXPECT_EQ(sharp.size(), QSize(40, 40));
  EXPECT_DOUBLE_EQ(sharp.devicePixelRatio(), 2.0);
  EXPECT_GT(inkOf(imageOf(sharp), teal).pixels, 4 * 24);

  // A disabled button's icon is the same glyph, fainter.
  const QIcon bell = MaterialIcons::icon("notifications_none", 24, teal);
  const Ink normal = inkOf(imageOf(bell.pixmap(QSize(24, 24), 1.0, QIcon::Normal)), teal);
  const Ink disabled = inkOf(imageOf(bell.pixmap(QSize(24, 24), 1.0, QIcon::Disabled)), teal);
  EXPECT_NEAR(disabled.pixels, normal.pixels, normal.pixels / 10) << "the faintest edge may drop out";
  EXPECT_LT(disabled.maxAlpha, 128);
}

// The plain way to draw a glyph: the font added to the application's fonts and asked for by its family.
void drawByFamily(QPainter& painter, const QRectF& box, char32_t code, const QColor& colour) {
  static const QString family =
      QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(MaterialIcons::fontPath())).value(0);
  QFont font(family);
  font.setPixelSize(std::max(1, int(std::min(box.width(), box.height()))));
  font.setStyleStrategy(QFont::NoFontMerging);
  const QString text = QString::fromUcs4(&code, 1);
  const QFontMetricsF metrics(font);
  const QPointF baseline(box.x() + (box.width() - metrics.horizontalAdvance(text)) / 2,
                         box.y() + (box.height() - metrics.ascent() - metrics.descent()) / 2 + metrics.ascent());
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(font);
  painter.setPen(colour);
  painter.drawText(baseline, text);
}

QImage byFamily(const QSize& size, const QRectF& box, char32_t code, const QColor& colour) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  drawByFamily(painter, box, code, colour);
  painter.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

QImage byIcon(const QIcon& icon, const QSize& size, const QRect& rect, QIcon::Mode mode = QIcon::Normal) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  icon.paint(&painter, rect, Qt::AlignCenter, mode);
  painter.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

TEST(CoreMaterialIcons, EveryIconIsTheGlyphThatTheFontsFamilyDraws) {
  AppTheme::apply(*qApp);
  ASSERT_FALSE(MaterialIcons::loadFont().isEmpty());
  const QStringList names = MaterialIcons::names();
  ASSERT_GT(names.size(), 2000);
  const QColor teal = AppColors::accent;
  // Every name at a small, a usual and a large size (odd and even: the glyph is centred on half pixels too).
  int compared = 0;
  for (const QString& name : names) {
    EXPECT_TRUE(MaterialIcons::contains(name)) << name.toStdString();
    for (const int size : {13, 24, 35}) {
      const QImage drawn = imageOf(MaterialIcons::pixmap(name, size, teal, 1.0));
      const QImage plain = byFamily(QSize(size, size), QRectF(0, 0, size, size), MaterialIcons::codepoint(name), teal);
      if (drawn != plain) ADD_FAILURE() << name.toStdString() << " at " << size << " differs from the font's family";
      ++compared;
    }
  }
  EXPECT_EQ(compared, names.size() * 3);

  // Every size the screens use, pixel ratios, a box that is not square, a box not at the origin, a disabled icon.
  const QColor white(Qt::white);
  for (const char* name : {"photo_camera", "cloud_upload", "lock", "visibility_off", "folder", "notifications_none"}) {
    SCOPED_TRACE(name);
    const char32_t code = MaterialIcons::codepoint(name);
    for (const int size : {10, 12, 14, 16, 18, 20, 22, 28, 32, 36, 48, 56, 64, 72, 80}) {
      EXPECT_EQ(imageOf(MaterialIcons::pixmap(name, size, white, 1.0)),
                byFamily(QSize(size, size), QRectF(0, 0, size, size), code, white))
          << size;
    }
    for (const qreal ratio : {1.25, 1.5, 2.0}) {
      const QSize device = QSize(20, 20) * ratio;
      EXPECT_EQ(imageOf(MaterialIcons::pixmap(name, 20, white, ratio)),
                byFamily(device, QRectF(QPointF(0, 0), QSizeF(device)), code, white))
          << ratio;
    }
    // QIcon centres the square it asks for on whole pixels: a 25 x 20 box gets the 20 x 20 square 2 pixels in.
    const QIcon icon = MaterialIcons::icon(name, 24, teal);
    EXPECT_EQ(byIcon(icon, QSize(40, 30), QRect(3, 4, 25, 20)),
              byFamily(QSize(40, 30), QRectF(5, 4, 20, 20), code, teal));
    QColor faded = teal;
    faded.setAlphaF(teal.alphaF() * 0.38f);
    EXPECT_EQ(byIcon(icon, QSize(24, 24), QRect(0, 0, 24, 24), QIcon::Disabled),
              byFamily(QSize(24, 24), QRectF(0, 0, 24, 24), code, faded));
  }
}

TEST(CoreMaterialIcons, AnUnknownNameFailsNamingIt) {
  // Near misses of real names too: a prefix, a longer name, one letter off.
  for (const char* name : {"no_such_icon", "", "Photo_Library", "photo library", "photo_librar", "photo_libraryy",
                           "10k_", "zoom", "zoom_out_mapx", "lock_resey"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(MaterialIcons::contains(name));
    try {
      MaterialIcons::icon(name, 24, Qt::white);
      ADD_FAILURE() << "no exception";
    } catch (const UnknownIconName& error) {
      EXPECT_EQ(error.name(), name);
      EXPECT_NE(std::string(error.what()).find("\"" + std::string(name) + "\""), std::string::npos) << error.what();
    }
    EXPECT_THROW(MaterialIcons::pixmap(name, 24, Qt::white), UnknownIconName);
  }
}

TEST(CoreMaterialIcons, EmojiInNamesShowInColour) {
  if (!QFontDatabase::families().contains("Noto Color Emoji")) GTEST_SKIP() << "fonts-noto-color-emoji is missing";
  AppTheme::apply(*qApp);
  NormalText name(QString::fromUtf8("\xF0\x9F\x93\xB7\xF0\x9F\x8C\xB2"), 32, 500, QColor(Qt::white));
  name.resize(120, 60);
  const QImage image = name.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  int coloured = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y).hsvSaturation() > 100 && image.pixelColor(x, y).alpha() > 128) ++coloured;
    }
  }
  EXPECT_GT(coloured, 50) << "white text with a camera and a tree: the emoji bring their own colours";
}

TEST(CoreMaterialIcons, TheStartsFontPreparationTellsEachWaiterOnceAndTheIconsDrawAsBefore) {
  AppTheme::apply(*qApp);
  int first = 0;
  int second = 0;
  TextWarmUp::start([&first] { ++first; });
  TextWarmUp::start([&second] { ++second; });  // while it runs: waits as well, starts nothing more
  ASSERT_TRUE(testing::waitUntil([&] { return TextWarmUp::isDone(); }, std::chrono::seconds(30)));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  int late = 0;
  TextWarmUp::start([&late] { ++late; });
  EXPECT_EQ(late, 1) << "once ready, a waiter is told at once";

  // The fonts it loaded are the UI thread's own: icons and texts still draw.
  const QColor teal = AppColors::accent;
  EXPECT_GT(inkOf(imageOf(MaterialIcons::pixmap("folder", 20, teal)), teal).pixels, 20);
  NormalText text(QStringLiteral("RAW FILES"), 14, 600, QColor(Qt::white));
  text.resize(120, 30);
  EXPECT_GT(inkOf(text.grab().toImage().convertToFormat(QImage::Format_ARGB32), Qt::white).pixels, 20);
}

}  // namespace
}  // namespace tarnovella
