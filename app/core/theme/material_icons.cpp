#include "core/theme/material_icons.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QRawFont>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <iostream>
#include <map>
#include <string_view>

#include "core/async/worker_pools.h"
#include "core/config/app_context.h"

namespace tarnovella {
namespace {

struct Codepoint {
  std::string_view name;
  char32_t code;
};

constexpr Codepoint kCodepoints[] = {
#include "material_icon_codepoints.inc"
};
// Looked up by halving: nothing to build at the first icon.
static_assert(std::ranges::is_sorted(kCodepoints, {}, &Codepoint::name), "the icon table is made sorted by name");

const Codepoint* find(const QString& name) {
  const QByteArray key = name.toLatin1();  // the names are plain ASCII; anything else is no name of the table
  const std::string_view wanted(key.constData(), size_t(key.size()));
  const auto* found = std::ranges::lower_bound(kCodepoints, wanted, {}, &Codepoint::name);
  return found != std::end(kCodepoints) && found->name == wanted ? found : nullptr;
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

// The icon font opened from its file, not looked up by its family: the machine may have other copies of the same
// family (Debian's package installs a compressed one, which takes milliseconds to unpack), and matching a family
// costs the font configuration a search over every font at each size. One face serves every size.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QRawFont openFont(const QByteArray& bytes) { return bytes.isEmpty() ? QRawFont() : QRawFont(bytes, 16); }

// The font file read on a worker while the start goes on (readFontAhead), for the first icon to take.
struct FontBytes {
  QString path;
  QFuture<QByteArray> bytes;
};

FontBytes& fontAhead() {
  static FontBytes ahead;
  return ahead;
}

// A font belongs to the thread that opened it (FreeType's faces are kept per thread): the application's thread
// keeps its one until the application goes, with a copy for each size it was asked for.
class IconFont final : public QObject {
 public:
  IconFont(QRawFont font, QObject* application) : QObject(application), font_(std::move(font)) {}

  const QRawFont& at(int pixelSize) {
    auto [found, added] = sizes_.try_emplace(pixelSize, font_);
    if (added) found->second.setPixelSize(pixelSize);
    return found->second;
  }

 private:
  QRawFont font_;
  std::map<int, QRawFont> sizes_;
};

QPointer<IconFont>& applicationFont() {
  static QPointer<IconFont> font;
  return font;
}

bool onApplicationThread() {
  const QCoreApplication* application = QCoreApplication::instance();
  return qobject_cast<const QGuiApplication*>(application) && QThread::currentThread() == application->thread();
}

void drawGlyph(QPainter& painter, const QRectF& box, char32_t code, const QColor& colour) {
  if (box.isEmpty() || MaterialIcons::loadFont().isEmpty()) return;
  const int pixelSize = std::max(1, int(std::min(box.width(), box.height())));
  QRawFont font;
  if (onApplicationThread()) {
    font = applicationFont()->at(pixelSize);
  } else {
    font = openFont(readFile(MaterialIcons::fontPath()));
    font.setPixelSize(pixelSize);
  }
  const QString text = QString::fromUcs4(&code, 1);
  quint32 glyph = 0;
  int count = 1;
  // A codepoint the font lacks gets the font's own mark for a missing glyph, never a letter of another font.
  if (!font.glyphIndexesForChars(text.constData(), int(text.size()), &glyph, &count) || count != 1) return;
  const qreal advance = font.advancesForGlyphIndexes(QList<quint32>{glyph}).value(0).x();
  const QPointF baseline(box.x() + (box.width() - advance) / 2,
                         box.y() + (box.height() - font.ascent() - font.descent()) / 2 + font.ascent());
  QGlyphRun run;
  run.setRawFont(font);
  run.setGlyphIndexes({glyph});
  run.setPositions({QPointF(0, 0)});
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setPen(colour);
  painter.drawGlyphRun(baseline, run);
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

bool MaterialIcons::contains(const QString& name) { return find(name) != nullptr; }

QStringList MaterialIcons::names() {
  QStringList names;
  names.reserve(qsizetype(std::size(kCodepoints)));
  for (const Codepoint& entry : kCodepoints)
    names << QString::fromLatin1(entry.name.data(), qsizetype(entry.name.size()));
  return names;
}

char32_t MaterialIcons::codepoint(const QString& name) {
  const Codepoint* found = find(name);
  if (!found) throw UnknownIconName(name);
  return found->code;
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
  // Fonts can be opened only once the GUI application exists; before that nothing is remembered.
  if (!onApplicationThread()) return family;
  if (applicationFont()) return family;
  // A later application (tests make one after another) opens the font again.
  const QString path = fontPath();
  const FontBytes ahead = std::exchange(fontAhead(), {});
  const QRawFont font = openFont(ahead.bytes.isValid() && ahead.path == path ? ahead.bytes.result() : readFile(path));
  applicationFont() = new IconFont(font, QCoreApplication::instance());
  family = font.familyName();
  if (family.isEmpty() && !tried)
    std::cout << "Icon font not loaded, icons stay empty: " << path.toStdString() << std::endl;
  tried = true;
  return family;
}

void MaterialIcons::readFontAhead() {
  if (!onApplicationThread() || applicationFont() || fontAhead().bytes.isValid()) return;
  const QString path = fontPath();
  fontAhead() = {path, QtConcurrent::run(&WorkerPools::background(), [path] { return readFile(path); })};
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
