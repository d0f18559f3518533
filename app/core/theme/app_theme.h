#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringList>

class QApplication;

namespace tarnovella {

enum class ThemeMode { system, light, dark };

// The colour words the screens use.
namespace AppColors {
inline const QColor background{0x1E, 0x1E, 0x1E};
inline const QColor accent{0x1A, 0xBC, 0x9C};
inline const QColor error{0xE5, 0x73, 0x73};
inline const QColor border{0x3A, 0x3A, 0x3A};
inline const QColor surface{0x2A, 0x2A, 0x2A};
inline const QColor mainText{0xE8, 0xE8, 0xE8};
inline const QColor secondaryText{0xB3, 0xB3, 0xB3};
inline const QColor mutedText{0x8A, 0x8A, 0x8A};
inline const QColor hint{0x8A, 0x8A, 0x8A};
// Snack bars of the account screens; every red one is the theme's error red.
inline const QColor snackFailure = error;
inline const QColor snackValidation{0xFF, 0x98, 0x00};
inline const QColor snackSuccess{0x4C, 0xAF, 0x50};
// The near-black that text takes on light colours (the accent buttons' text).
inline const QColor darkText{0x10, 0x10, 0x10};
}  // namespace AppColors

// Of white and near-black, the text colour that reaches a 4.5:1 contrast on `background` (white when both
// do, the stronger when neither does).
QColor readableTextOn(const QColor& background);
// The contrast ratio of two opaque colours, from 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);

struct ThemeData {
  QPalette palette;
  QString styleSheet;
  QFont font;
  int toolTipWakeUpMs = 500;
  int toolTipShowMs = 4000;
};

class AppTheme final {
 public:
  // There is no light theme: the application is dark whatever the system says.
  static constexpr ThemeMode themeMode = ThemeMode::dark;
  static const ThemeData& darkTheme();
  // The text families in order of preference: Roboto, then DejaVu Sans for what Roboto lacks, then Debian's
  // colour emoji font, so that emoji in names show in colour where it is installed.
  static QStringList fontFamilies();

  // Fusion, the dark palette and style sheet, tooltip timing, the icon font; safe to call more than once.
  static void apply(QApplication& app);
};

}  // namespace tarnovella
