#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace tarnovella {

// A name that the icon font does not have: a fault of the caller, never of the user's data.
class UnknownIconName final : public std::invalid_argument {
 public:
  explicit UnknownIconName(const QString& name);
  const QString& name() const { return name_; }

 private:
  QString name_;
};

// Every icon of the screens: a glyph of the Material icon font, by its usual name ("photo_library",
// "lock_reset", "notifications_none" for the outlined bell), in one colour. The font file sits in the data
// folder ("fonts/MaterialIcons-Regular.ttf", copied there by the build); the table of names is the font's own,
// built into the library, so a name is known or not whatever the machine has installed.
class MaterialIcons final {
 public:
  // A square icon that draws itself sharply at any size and pixel ratio it is asked for; `size` is its
  // natural size. QIcon::name() gives the icon's name back. Disabled buttons draw it faded.
  // Throws UnknownIconName.
  static QIcon icon(const QString& name, int size, const QColor& colour);
  // The glyph on a transparent square of `size` logical pixels, at the application's pixel ratio unless one
  // is given. Throws UnknownIconName.
  static QPixmap pixmap(const QString& name, int size, const QColor& colour, qreal devicePixelRatio = 0);

  static bool contains(const QString& name);
  // Every name the font has, in the table's order.
  static QStringList names();
  // Throws UnknownIconName.
  static char32_t codepoint(const QString& name);

  // Opens the font file from the data folder (the context's, else "data" beside the program) on the GUI
  // application's thread, once for the application; the icons are drawn from that file alone, never from a font
  // of the same family that the machine may have. The icons above call it on first use.
  // Returns the font's family, empty when the file is missing or unreadable (the icons then draw nothing).
  static QString loadFont();
  // Starts reading the font file on a worker, for loadFont() to find its bytes read; start-up calls it.
  static void readFontAhead();
  // Where the font is looked for (the first data folder that has it).
  static QString fontPath();
};

}  // namespace tarnovella
