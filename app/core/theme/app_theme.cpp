/*
 * Builds the dark theme once, on first use, and puts it on the application as palette, font, style
 * sheet, a proxy style and application-wide event filters. Style and filters work together: the
 * style reports a cursor width of 0 for line edits, and a filter then paints the cursor over the
 * field once it has drawn itself. Palette and style sheet state the shared colours separately, so
 * changing one means changing both. Two contrast functions help to choose a text colour for a
 * given background.
 */
#include "core/theme/app_theme.h"

#include "core/theme/material_icons.h"
#include "core/widgets/wheel_guard.h"

#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QTextEdit>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTimer>
#include <QToolTip>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace tarnovella {
namespace {

QPalette makeDarkPalette() {
  using namespace AppColors;
  QPalette p;
  p.setColor(QPalette::Window, background);
  p.setColor(QPalette::WindowText, mainText);
  p.setColor(QPalette::Base, background);
  p.setColor(QPalette::AlternateBase, surface);
  p.setColor(QPalette::ToolTipBase, surface);
  p.setColor(QPalette::ToolTipText, QColor(0x9E, 0x9E, 0x9E));
  p.setColor(QPalette::PlaceholderText, hint);
  p.setColor(QPalette::Text, mainText);
  p.setColor(QPalette::Button, surface);
  p.setColor(QPalette::ButtonText, mainText);
  p.setColor(QPalette::BrightText, error);
  p.setColor(QPalette::Light, QColor(0x4A, 0x4A, 0x4A));
  p.setColor(QPalette::Midlight, border);
  p.setColor(QPalette::Mid, border);
  p.setColor(QPalette::Dark, QColor(0x14, 0x14, 0x14));
  p.setColor(QPalette::Shadow, Qt::black);
  // A copy, because the shared accent has to stay opaque. An alpha of 0.3 x 255 = 76.5 matches the
  // 77 of the selection colour in the style sheet.
  QColor selection = accent;
  selection.setAlphaF(0.3f);
  p.setColor(QPalette::Highlight, selection);
  p.setColor(QPalette::HighlightedText, mainText);
  p.setColor(QPalette::Link, accent);
  p.setColor(QPalette::LinkVisited, accent);
  // setColor without a group fills the active, inactive and disabled groups alike, so the dimmed
  // text has to be set after the calls above or they would overwrite it.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, mutedText);
  }
  return p;
}

// Heights in the sheet are of the content: 24 + 2 x 8 padding = 40, 20 + 16 = 36.
// Buttons come in three kinds, chosen with the dynamic property "variant": raised (the default), "outlined"
// and "text". Text fields show an error outline while their property "error" is true. Cards and app bars
// are QFrames with the property "role".
const char* kStyleSheet = R"QSS(
QMainWindow, QDialog { background-color: #1E1E1E; }
QPushButton {
  min-width: 0px; min-height: 24px; padding: 8px 16px; font-size: 14px; border-radius: 8px;
  background-color: #2A2A2A; color: #1ABC9C; border: none;
}
QPushButton:hover { background-color: #323232; }
QPushButton:pressed { background-color: #3A3A3A; }
QPushButton:disabled { color: #8A8A8A; background-color: #262626; }
QPushButton[variant="outlined"] { background-color: transparent; border: 1px solid #3A3A3A; }
QPushButton[variant="outlined"]:hover { background-color: rgba(26, 188, 156, 20); }
QPushButton[variant="text"] { min-height: 20px; background-color: transparent; }
QPushButton[variant="text"]:hover { background-color: rgba(26, 188, 156, 20); }
QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QDoubleSpinBox, QComboBox {
  background-color: transparent; border: 1px solid #3A3A3A; border-radius: 8px; padding: 8px 16px;
  font-size: 14px; selection-background-color: rgba(26, 188, 156, 77); selection-color: #E8E8E8;
}
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus,
QComboBox:focus { border: 2px solid #1ABC9C; }
QLineEdit[error="true"], QTextEdit[error="true"], QPlainTextEdit[error="true"] { border: 1px solid #E57373; }
QLineEdit[error="true"]:focus, QTextEdit[error="true"]:focus, QPlainTextEdit[error="true"]:focus {
  border: 2px solid #E57373;
}
QLabel[role="fieldLabel"] { color: #B3B3B3; font-size: 14px; }
QFrame[role="card"] { background-color: #2A2A2A; border-radius: 8px; margin: 8px; }
QFrame[role="appBar"] { background-color: #1E1E1E; border-bottom: 1px solid rgba(26, 188, 156, 40);
  min-height: 48px; max-height: 48px; }
QLabel[role="appBarTitle"] { color: #E8E8E8; font-size: 18px; font-weight: 600; }
QToolTip { background-color: #2A2A2A; color: #9E9E9E; border: none; border-radius: 6px; padding: 4px 8px;
  font-size: 12px; }
QScrollBar:vertical { background: transparent; width: 10px; }
QScrollBar::handle:vertical { background: #3A3A3A; border-radius: 5px; min-height: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0px; width: 0px; }
)QSS";

// Answers two questions itself and hands every other one to Fusion, which the proxy owns.
class DarkStyle final : public QProxyStyle {
 public:
  DarkStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_ToolTip_WakeUpDelay) return AppTheme::darkTheme().toolTipWakeUpMs;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    // A text field's own cursor is drawn inverted over whatever is below it; TealCursor draws it instead.
    const QObject* target = option && option->styleObject ? option->styleObject : widget;
    // The inner line edit of a spin box matches as well. Text areas do not; TealCursor::restart
    // sets their width to 0.
    if (metric == PM_TextCursorWidth && qobject_cast<const QLineEdit*>(target)) return 0;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// The text cursor of every text field and text area in the accent colour, blinking at the platform's rate.
class TealCursor final : public QObject {
 public:
  // The flash time covers one whole cycle, on and off, so half of it is one phase: 1000 ms gives a
  // change every 500 ms. A time of 0 or less means no blinking, and restart then leaves the timer
  // stopped.
  explicit TealCursor(QObject* parent) : QObject(parent) {
    const int flash = QApplication::cursorFlashTime();
    blink_.setInterval(flash > 0 ? flash / 2 : 0);
    connect(&blink_, &QTimer::timeout, this, [this] {
      shown_ = !shown_;
      // Only the cursor's own rectangle is repainted at each blink, not the whole field.
      if (field_) canvas(field_)->update(cursorRect(field_));
    });
  }

  // Sees the events of every object in the application, so it returns false early for anything
  // that is not a text field. Focus, key, mouse and input method events are only observed and
  // still reach the field. A paint event is the exception: it is delivered from here, the cursor
  // is drawn on top, and true keeps the field from painting a second time over it.
  bool eventFilter(QObject* watched, QEvent* event) override {
    QWidget* field = fieldOf(watched);
    if (!field) return false;
    switch (event->type()) {
      case QEvent::FocusIn:
      case QEvent::KeyPress:
      case QEvent::MouseButtonPress:
      case QEvent::InputMethod: restart(field); return false;
      case QEvent::FocusOut:
        // Focus lost by a field that is not the tracked one must not stop the blinking of the one
        // that is.
        if (field_ == field) {
          blink_.stop();
          field_ = nullptr;
        }
        return false;
      case QEvent::Paint: {
        QWidget* target = canvas(field);
        // A text area also gets paint events for its frame; the cursor belongs to the viewport
        // alone. While painting_ is set, the event is the one sent again below and has to go
        // through to the field.
        if (watched != target || painting_ || !field->hasFocus() || !field->isEnabled() || isReadOnly(field))
          return false;
        {
          // The field as it draws itself, without its own cursor (its width is 0 here).
          const QScopedValueRollback guard(painting_, true);
          // This passes through the application's event filters again, this one included; without
          // painting_ it would call itself without end.
          QCoreApplication::sendEvent(target, event);
        }
        // Picks up a field whose focus event was not seen here, such as one focused before the
        // filter was installed. field_ is set by then, so the repaint that restart asks for does
        // not lead back here.
        if (field_ != field) restart(field);
        // In the off phase nothing is added, and the field stands as it drew itself, without a
        // cursor.
        if (shown_) {
          QPainter painter(target);
          const QRect rect = cursorRect(field);
          // A bar 2 pixels wide about the middle of the rectangle: one that starts at x = 10 and
          // is 9 wide has its centre at 14, so pixels 13 and 14 are filled.
          painter.fillRect(QRect(rect.center().x() - 1, rect.top(), 2, rect.height()), AppColors::accent);
        }
        return true;
      }
      default: return false;
    }
  }

 private:
  // The field an event is for: a line edit itself, or a text area for its own events and its viewport's.
  static QWidget* fieldOf(QObject* watched) {
    if (auto* edit = qobject_cast<QLineEdit*>(watched)) return edit;
    if (qobject_cast<QPlainTextEdit*>(watched) || qobject_cast<QTextEdit*>(watched))
      return static_cast<QWidget*>(watched);
    auto* widget = qobject_cast<QWidget*>(watched);
    QWidget* parent = widget ? widget->parentWidget() : nullptr;
    // Comparing with viewport() leaves out other children of a text area.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(parent);
        area && area->viewport() == widget && (qobject_cast<QPlainTextEdit*>(area) || qobject_cast<QTextEdit*>(area)))
      return area;
    return nullptr;
  }
  // Where the cursor is drawn: the line edit, or the text area's viewport.
  static QWidget* canvas(QWidget* field) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(field)) return area->viewport();
    return field;
  }
  // The result is in the coordinates of canvas(field): a text area gives its cursor relative to
  // the viewport, a line edit relative to itself. Painting and updating both rely on this.
  static QRect cursorRect(QWidget* field) {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) return plain->cursorRect();
    if (auto* rich = qobject_cast<QTextEdit*>(field)) return rich->cursorRect();
    return field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  }
  static bool isReadOnly(QWidget* field) {
    if (auto* edit = qobject_cast<QLineEdit*>(field)) return edit->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) return plain->isReadOnly();
    if (auto* rich = qobject_cast<QTextEdit*>(field)) return rich->isReadOnly();
    // An unknown kind of field counts as read-only, so no cursor is drawn on it.
    return true;
  }

  // Makes the field the tracked one and begins a full visible phase, so the cursor stays solid
  // while someone types: start() on a running timer begins its interval anew. On a key press this
  // runs before the field handles the key, so the area updated here is the cursor's old place.
  void restart(QWidget* field) {
    // A text area draws its cursor inverted at the width it was given: none, so that only ours shows.
    if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) plain->setCursorWidth(0);
    if (auto* rich = qobject_cast<QTextEdit*>(field)) rich->setCursorWidth(0);
    field_ = field;
    shown_ = true;
    if (blink_.interval() > 0) blink_.start();
    canvas(field)->update(cursorRect(field));
  }

  QTimer blink_;
  // Becomes null by itself when the field is destroyed, which is why the timer checks it before
  // use.
  QPointer<QWidget> field_;
  bool shown_ = true;
  // True only while the field draws itself inside the Paint case.
  bool painting_ = false;
};

// Tooltips show below their target, where there is room, and for a fixed time.
class ToolTipPlacement final : public QObject {
 public:
  using QObject::QObject;
  // Returning true ends the event, so Qt does not show the tooltip a second time in its own place.
  // Widgets without a tooltip text keep the normal handling.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ToolTip) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->toolTip().isEmpty()) return false;
    // Two pixels under the lower left corner: for a button 40 high, 42 below its top edge.
    const QPoint below = widget->mapToGlobal(QPoint(0, widget->height() + 2));
    // The rectangle is in the widget's coordinates; the tooltip goes away early once the pointer
    // leaves it.
    QToolTip::showText(below, widget->toolTip(), widget, widget->rect(), AppTheme::darkTheme().toolTipShowMs);
    return true;
  }
};

}  // namespace

namespace {
// Undoes the sRGB curve of each channel and adds them up by how bright the eye sees them. The
// weights sum to 1, so black gives 0 and white 1. Alpha is ignored, which is why contrastRatio
// asks for opaque colours.
double relativeLuminance(const QColor& colour) {
  auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  const QColor rgb = colour.toRgb();
  return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}
}  // namespace

// Sorting by luminance makes the order of the arguments irrelevant. The 0.05 keeps the divisor
// above zero: white on black gives 1.05 / 0.05 = 21.
double contrastRatio(const QColor& a, const QColor& b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// On the accent colour white reaches only about 2.4 and near-black about 7.9, so near-black is
// returned. A tie goes to white.
QColor readableTextOn(const QColor& background) {
  const QColor white(Qt::white);
  const double onWhite = contrastRatio(white, background);
  if (onWhite >= 4.5) return white;
  return contrastRatio(AppColors::darkText, background) > onWhite ? AppColors::darkText : white;
}

QStringList AppTheme::fontFamilies() {
  return {QStringLiteral("Roboto"), QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Color Emoji")};
}

const ThemeData& AppTheme::darkTheme() {
  static const ThemeData theme = [] {
    ThemeData t;
    t.palette = makeDarkPalette();
    t.styleSheet = QString::fromUtf8(kStyleSheet);
    t.font = QFont(QStringLiteral("Roboto"));
    t.font.setFamilies(fontFamilies());
    // In pixels, like the 14px that the style sheet gives buttons and fields, so both stay the
    // same size at any font resolution.
    t.font.setPixelSize(14);
    return t;
  }();
  return theme;
}

void AppTheme::apply(QApplication& app) {
  const ThemeData& theme = darkTheme();
  // The mark sits on the application object and guards the steps that must happen once: a second
  // TealCursor, for example, would paint every cursor again.
  if (!app.property("tvThemeApplied").toBool()) {
    MaterialIcons::readFontAhead();
    // The style goes on before the palette below, since changing the style can reset the
    // application's palette. The application owns the style, and as their parent the two filters
    // too.
    app.setStyle(new DarkStyle);
    app.installEventFilter(new ToolTipPlacement(&app));
    app.installEventFilter(new TealCursor(&app));
    WheelGuard::install(app);
    app.setProperty("tvThemeApplied", true);
  }
  app.setPalette(theme.palette);
  app.setFont(theme.font);
  // Setting a style sheet repolishes every widget, even when it is the same text: both start-up and the
  // root screen apply the theme.
  if (app.styleSheet() != theme.styleSheet) app.setStyleSheet(theme.styleSheet);
}

}  // namespace tarnovella
