#include "core/theme/material_icons.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>

#include <iostream>

#include "core/config/app_context.h"

namespace tarnovella {
namespace {

struct Codepoint {
  const char* name;
  char32_t code;
};

constexpr Codepoint kCodepoints[] = {
#include "material_icon_codepoints.inc"
};

const QHash<QString, char32_t>& codepoints() {
  static const QHash<QString, char32_t> table = [] {
    QHash<QString, char32_t> names;
    names.reserve(int(std::size(kCodepoints)));
    for (const Codepoint& entry : kCodepoints) names.insert(QString::fromLatin1(entry.name), entry.code);
    return names;
  }();
  return table;
}

constexpr auto kFontFile = "fonts/MaterialIcons-Regular.ttf";

// The data folder of the context, else the one beside the program; in a build tree the programs outside bin/
// (tests, benchmarks) find it in bin/ beside their own folder.
QStringList dataDirs() {
  QStringList dirs;
  if (const QString fromContext = AppContext::dataDir(); !fromContext.isEmpty()) dirs << fromContext;
  const QDir program(QCoreApplication::applicationDirPath());
  dirs << program.filePath(QStringLiteral("data")) << program.filePath(QStringLiteral("../bin/data"));
  return dirs;
}

void drawGlyph(QPainter& painter, const QRectF& box, char32_t code, const QColor& colour) {
  const QString family = MaterialIcons::loadFont();
  if (family.isEmpty() || box.isEmpty()) return;
  QFont font(family);
  font.setPixelSize(std::max(1, int(std::min(box.width(), box.height()))));
  // A missing glyph stays empty rather than borrowing a letter from another font.
  font.setStyleStrategy(QFont::NoFontMerging);
  const QString text = QString::fromUcs4(&code, 1);
  const QFontMetricsF metrics(font);
  const QPointF baseline(box.x() + (box.width() - metrics.horizontalAdvance(text)) / 2,
                         box.y() + (box.height() - metrics.ascent() - metrics.descent()) / 2 + metrics.ascent());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(font);
  painter.setPen(colour);
  painter.drawText(baseline, text);
  painter.restore();
}

QColor colourFor(const QColor& colour, QIcon::Mode mode) {
  if (mode != QIcon::Disabled) return colour;
  QColor faded = colour;
  faded.setAlphaF(colour.alphaF() * 0.38f);
  return faded;
}

class GlyphIconEngine final : public QIconEngine {
 public:
  GlyphIconEngine(QString name, char32_t code, int size, QColor colour)
      : name_(std::move(name)), code_(code), size_(size), colour_(colour) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const int side = std::min(rect.width(), rect.height());
    const QRectF square(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0, side, side);
    drawGlyph(*painter, square, code_, colourFor(colour_, mode));
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    QPixmap out(size * scale);
    out.fill(Qt::transparent);
    {
      QPainter painter(&out);
      paint(&painter, QRect(QPoint(0, 0), out.size()), mode, state);
    }
    out.setDevicePixelRatio(scale);
    return out;
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    const int side = std::min(size.width(), size.height());
    return {side, side};
  }
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {QSize(size_, size_)}; }
  QString iconName() override { return name_; }
  bool isNull() override { return false; }
  QString key() const override { return QStringLiteral("tarnovella.material"); }
  QIconEngine* clone() const override { return new GlyphIconEngine(*this); }

 private:
  QString name_;
  char32_t code_;
  int size_;
  QColor colour_;
};

}  // namespace

UnknownIconName::UnknownIconName(const QString& name)
    : std::invalid_argument("the icon font has no icon named \"" + name.toStdString() + "\""), name_(name) {}

bool MaterialIcons::contains(const QString& name) { return codepoints().contains(name); }

char32_t MaterialIcons::codepoint(const QString& name) {
  const auto found = codepoints().constFind(name);
  if (found == codepoints().constEnd()) throw UnknownIconName(name);
  return *found;
}

QString MaterialIcons::fontPath() {
  const QStringList dirs = dataDirs();
  for (const QString& dir : dirs) {
    const QString path = QDir(dir).filePath(QLatin1String(kFontFile));
    if (QFileInfo::exists(path)) return QDir::cleanPath(path);
  }
  return QDir(dirs.front()).filePath(QLatin1String(kFontFile));
}

QString MaterialIcons::loadFont() {
  static QString family;
  static bool tried = false;
  // Fonts can be added only once the GUI application exists; before that nothing is remembered.
  if (tried || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return family;
  tried = true;
  const QString path = fontPath();
  const int id = QFileInfo::exists(path) ? QFontDatabase::addApplicationFont(path) : -1;
  const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
  if (families.isEmpty()) {
    std::cout << "Icon font not loaded, icons stay empty: " << path.toStdString() << std::endl;
  } else {
    family = families.front();
  }
  return family;
}

QIcon MaterialIcons::icon(const QString& name, int size, const QColor& colour) {
  return QIcon(new GlyphIconEngine(name, codepoint(name), size, colour));
}

QPixmap MaterialIcons::pixmap(const QString& name, int size, const QColor& colour, qreal devicePixelRatio) {
  const char32_t code = codepoint(name);
  if (devicePixelRatio <= 0) devicePixelRatio = qApp ? qApp->devicePixelRatio() : 1.0;
  QPixmap out(QSize(size, size) * devicePixelRatio);
  out.fill(Qt::transparent);
  {
    QPainter painter(&out);
    drawGlyph(painter, QRectF(QPointF(0, 0), QSizeF(out.size())), code, colour);
  }
  out.setDevicePixelRatio(devicePixelRatio);
  return out;
}

}  // namespace tarnovella
