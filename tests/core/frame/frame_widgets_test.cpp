/*
 * Checks the frame's shared look and widgets by building real Qt windows, driving them with
 * synthetic keys, clicks and wheel turns, and reading back values, geometry and grabbed pixels.
 * Tests that need the application style call AppTheme::apply on the one shared application, and
 * nothing here takes it off again. Tests about focus show their window, wait until it is active
 * and then place the focus, since a widget has keyboard focus only in an active window. Toasts
 * close by real Qt timers, while the snack bar timing test installs a virtual clock for its own
 * scope and moves it by hand.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDial>
#include <QDoubleSpinBox>
#include <QDialog>
#include <QFontMetricsF>
#include <QGraphicsBlurEffect>
#include <QGraphicsOpacityEffect>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <functional>
#include <vector>

#include "core/async/clock.h"
#include "core/services/keyboard_tracker_service.h"
#include "core/theme/app_theme.h"
#include "core/utils/clipboard.h"
#include "core/utils/text_width.h"
#include "core/widgets/blur_behind.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/message_area.h"
#include "core/widgets/snack_bars.h"
#include "core/widgets/text_field.h"
#include "core/widgets/tinted_menu.h"
#include "core/widgets/toast_overlay.h"
#include "frame_test_support.h"
#include "support/menu_look.h"
#include "support/pointer.h"
#include "support/wheel_rule.h"

namespace tarnovella {
namespace {

TEST(FrameTheme, NormalTextStyleDefaults) {
  const TextStyle style = getNormalTextStyle();
  EXPECT_EQ(style.font.family(), "Roboto");
  EXPECT_EQ(style.font.pixelSize(), 12);
  EXPECT_EQ(style.font.weight(), QFont::Normal);
  EXPECT_DOUBLE_EQ(style.height, 1.4);
  // The height is a factor of the font size, not a pixel count: 12 px times 1.4 gives 16.8.
  EXPECT_DOUBLE_EQ(style.lineHeight(), 16.8);
  EXPECT_FALSE(style.color.has_value());
  // QFont only repeats the family that was asked for. QFontInfo names the font that was really
  // matched, so this fails when a fallback font steps in.
  EXPECT_EQ(QFontInfo(style.font).family(), "Roboto") << "the Roboto font is installed";
  const TextStyle bold = getNormalTextStyle(18, QFont::DemiBold, AppColors::accent);
  EXPECT_EQ(bold.font.weight(), QFont::DemiBold);
  EXPECT_EQ(bold.color, AppColors::accent);
}

TEST(FrameTheme, NormalTextCutsToItsMaximumLinesWithAnEllipsis) {
  // The last argument is the line limit. Five lines of text against a limit of 2 leave three lines
  // undrawn, which the ellipsis must show.
  NormalText text("one\ntwo\nthree\nfour\nfive", 14, QFont::Medium, std::nullopt, false, 2);
  text.resize(300, 200);
  const QStringList lines = text.visibleLines();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], "one");
  // "two" would fit as it is. It still gets the ellipsis, because the mark stands for the lines
  // dropped after it and not for a lack of width.
  EXPECT_TRUE(lines[1].startsWith("two"));
  EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
  // The height counts the lines shown, not the lines in the text: 2 * 14 * 1.4 is 39.2, rounded up
  // to 40 so that the last line is not clipped.
  EXPECT_EQ(text.heightForWidth(300), qCeil(2 * 14 * 1.4));

  NormalText all("one\ntwo", 14, QFont::Medium);
  all.resize(300, 200);
  EXPECT_EQ(all.visibleLines(), (QStringList{"one", "two"}));
  // A line too long for its width is cut, not drawn past the edge.
  NormalText narrow("A studio name that is far too long", 14, QFont::Medium, std::nullopt, false, 1);
  narrow.resize(80, 30);
  ASSERT_EQ(narrow.visibleLines().size(), 1);
  EXPECT_TRUE(narrow.visibleLines()[0].endsWith(QChar(0x2026)));
  // Advances are fractional, so half a pixel of slack is allowed on the 80 px width.
  EXPECT_LE(QFontMetricsF(narrow.font()).horizontalAdvance(narrow.visibleLines()[0]), 80.5);
  // A short first word and a long second one: the last line shown is filled up to the ellipsis, not cut
  // after the first word.
  NormalText name(QStringLiteral("User ") + QString(60, QLatin1Char('x')), 14, QFont::Medium, std::nullopt, false, 1);
  name.resize(200, 30);
  ASSERT_EQ(name.visibleLines().size(), 1);
  // Breaking between words would leave "User" and the ellipsis alone on the line. Asking for "User
  // xxxx" proves that the second word is cut inside instead.
  EXPECT_TRUE(name.visibleLines()[0].startsWith("User xxxx")) << name.visibleLines()[0].toStdString();
  EXPECT_LE(QFontMetricsF(name.font()).horizontalAdvance(name.visibleLines()[0]), 200.5);
}

TEST(FrameTheme, NormalTextLinesFollowANewTextAndANewWidth) {
  // The lines are kept between layout passes: a new text or width must never show the old ones.
  NormalText text("one two", 14, QFont::Medium);
  text.resize(300, 200);
  // Without arguments, visibleLines() answers for the widget's present size, here 300 by 200.
  EXPECT_EQ(text.visibleLines(), QStringList{"one two"});
  const int oneLine = text.heightForWidth(300);
  text.setText("one two three four five six seven eight nine ten eleven twelve");
  EXPECT_GT(text.heightForWidth(300), oneLine);
  // Wrapping drops just the space at each break, so joining the lines with spaces must give the
  // whole text back. A lost or doubled word would show here.
  EXPECT_EQ(text.visibleLines().join(' '), text.text());
  text.setText("one two");
  EXPECT_EQ(text.heightForWidth(300), oneLine);
  // At 30 px the two words no longer share a line. Asking about this other size must not replace
  // the answer for the widget's own width, which the next check reads again.
  EXPECT_EQ(text.visibleLines(30, 200).size(), 2);
  EXPECT_EQ(text.visibleLines(), QStringList{"one two"});
}

QColor borderColour(QLineEdit& edit) {
  // Takes the leftmost pixel at half height, where the left edge is straight and away from the
  // corners: in a field 40 px high that is the pixel at (0, 20).
  const QImage image = edit.grab().toImage();
  return image.pixelColor(0, image.height() / 2);
}

// A text that is one line and fits is measured, not laid out: its lines are those the layout gives, for every kind
// of text a name or a label can be, at widths around its own.
TEST(FrameTheme, AOneLineTextThatFitsGivesTheLinesOfItsLayout) {
  // Plain names stand beside texts where a simple width and a real layout could disagree:
  // right-to-left and mixed scripts, emoji joined from several code points, combining accents,
  // tabs, line and paragraph separators, a soft hyphen, zero-width and no-break spaces, and a
  // ligature.
  const QStringList texts{"file1234.jpg",
                          "IMG_0001 (2).JPG",
                          "Wedding",
                          "a",
                          " leading space",
                          "trailing space ",
                          "two words",
                          "A studio name that is far too long for one line",
                          QString(60, 'x'),
                          "写真の選択とお客様",
                          "صورة العروس والعريس",
                          "תמונה של הכלה",
                          "IMG_001 صورة 2",
                          "🎉 party 👰🏽‍♀️",
                          "Cafe\u0301 e\u0301te\u0301",
                          "tab\tinside",
                          "line\nbreak",
                          "windows\r\nbreak",
                          "co\u00ADoperate",
                          "zero\u200Bwidth",
                          "no\u00A0break",
                          "ends with a separator\u2028",
                          "\u2029",
                          "  ",
                          "ﬁnal ligature ffi"};
  const std::vector<TextStyle> styles{getNormalTextStyle(8, 500), getNormalTextStyle(11, 500),
                                      getNormalTextStyle(14, QFont::DemiBold), getNormalTextStyle(16, QFont::Normal)};
  // Turns each line into its text and width in one string, so a failure prints readably. Seventeen
  // significant digits tell any two different doubles apart, so the widths must agree exactly and
  // not just nearly.
  const auto linesOf = [](const QList<TextLine>& lines) {
    QStringList out;
    for (const TextLine& line : lines) out << line.text + "@" + QString::number(line.width, 'g', 17);
    return out;
  };
  int oneRun = 0;
  for (const TextStyle& style : styles) {
    for (const QString& text : texts) {
      const qreal own = QFontMetricsF(style.font).horizontalAdvance(text);
      // Widths around its own, up to the widest reach of a glyph past its advance: at the layout's unit near both
      // ends, an eighth of a pixel between.
      const qreal unit = 1.0 / 64;
      // The smallest right bearing is negative when a glyph's ink passes its advance. A bearing of
      // -1.5 gives a reach of 1.5, and a positive one gives 0.
      const qreal reach = -std::min<qreal>(0, QFontMetricsF(style.font).minRightBearing());
      std::vector<qreal> widths{0.5,
                                1.0,
                                10.0,
                                37.5,
                                80.0,
                                200.0,
                                1000.0,
                                own - unit,
                                own,
                                own + unit,
                                own + reach - unit,
                                own + reach,
                                own + reach + unit};
      // Fills the space strictly inside the reach: a reach of 0.5 adds 0.125, 0.25 and 0.375, and
      // a reach of 0 adds nothing.
      for (qreal extra = 0.125; extra < reach; extra += 0.125) widths.push_back(own + extra);
      for (const qreal width : widths) {
        for (const std::optional<int> limit : {std::optional<int>{}, std::optional<int>{1}, std::optional<int>{2}}) {
          const QList<TextLine> measured = layoutTextLines(text, style.font, width, limit);
          // Forces the full layout for the next call. The switch must go off again straight after
          // it, or the following "measured" result would come from the layout too and the
          // comparison would test the layout against itself.
          detail::layOutEveryText(true);
          const QList<TextLine> laidOut = layoutTextLines(text, style.font, width, limit);
          detail::layOutEveryText(false);
          EXPECT_EQ(linesOf(measured), linesOf(laidOut))
              << text.toStdString() << " at " << width << " px, " << style.size << " px font";
          // Counts the cases where one line came back at a width no smaller than the text's own.
          // The check after the loops keeps the test from passing on wrapped and cut texts alone.
          if (measured.size() == 1 && width >= own) ++oneRun;
        }
      }
    }
  }
  EXPECT_GT(oneRun, 100);  // the measured path was taken
}

TEST(FrameTheme, TextFieldOutlinesFollowFocusAndError) {
  AppTheme::apply(*qApp);
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* edit = new QLineEdit(&window);
  auto* other = new QLineEdit(&window);
  column->addWidget(edit);
  column->addWidget(other);
  window.resize(300, 120);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // Activating the window may already have put the focus into the first field, so it is moved away
  // before the unfocused outline is read.
  other->setFocus();
  QCoreApplication::processEvents();
  EXPECT_EQ(borderColour(*edit), AppColors::border);
  edit->setFocus();
  QCoreApplication::processEvents();
  EXPECT_EQ(borderColour(*edit), AppColors::accent);
  // The text cursor is the accent teal, in a field with a look of its own too.
  edit->setStyleSheet("QLineEdit { background: #2A2A2A; color: #E8E8E8; }");
  edit->setText("Lakeside");
  edit->setCursorPosition(3);
  QCoreApplication::processEvents();
  const QImage typed = edit->grab().toImage();
  // QLineEdit keeps its cursor rectangle protected. The input method query gives the same place in
  // the field's own coordinates, which are those of the grabbed picture.
  const QRect cursor = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  int teal = 0;
  for (int y = cursor.top(); y <= cursor.bottom(); ++y)
    teal += typed.pixelColor(cursor.center().x(), y) == AppColors::accent;
  // Half the height is enough, as the drawn cursor may be shorter than its rectangle: for a
  // rectangle 18 px high, 9 teal pixels pass.
  EXPECT_GE(teal, cursor.height() / 2) << "cursor at x " << cursor.center().x();
  // Takes the field's own sheet off again, so that the error outline checked next comes from the
  // application's style.
  edit->setStyleSheet(QString());
  edit->clear();
  edit->setProperty("error", true);
  // A style sheet rule that depends on a dynamic property is matched when the widget is polished.
  // Changing the property alone repaints nothing, so the field is unpolished and polished again.
  // It still has the focus here, so the check also shows that the error colour wins over the
  // accent.
  edit->style()->unpolish(edit);
  edit->style()->polish(edit);
  EXPECT_EQ(borderColour(*edit), AppColors::error);
  EXPECT_EQ(qApp->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 500);

  // Raised buttons are 40 high, text buttons 36.
  auto* raised = new QPushButton("Export", &window);
  auto* flat = new QPushButton("Cancel", &window);
  // The property is set before the button's first polish, so the style's rule for it applies
  // without the unpolish and polish needed above.
  flat->setProperty("variant", "text");
  column->addWidget(raised);
  column->addWidget(flat);
  raised->ensurePolished();
  flat->ensurePolished();
  EXPECT_EQ(raised->sizeHint().height(), 40);
  EXPECT_EQ(flat->sizeHint().height(), 36);

  // A text's own colour shows through the style sheet.
  NormalText red("Failed to load project", 16, QFont::Bold, AppColors::error);
  red.resize(red.sizeHint());
  const QImage drawn = red.grab().toImage();
  bool sawError = false;
  // Glyph edges are blended with the background, so most text pixels are mixed colours. One pixel
  // of the exact red is enough, and the bold weight gives strokes thick enough to contain one.
  for (int y = 0; y < drawn.height() && !sawError; ++y) {
    for (int x = 0; x < drawn.width() && !sawError; ++x) sawError = drawn.pixelColor(x, y) == AppColors::error;
  }
  EXPECT_TRUE(sawError);
  EXPECT_EQ(qApp->palette().color(QPalette::Window), AppColors::background);
}

// Counts the accent pixels down the middle of a cursor rectangle in a picture of `canvas`.
int tealDownTheCursor(QWidget* canvas, const QRect& cursor) {
  // The cursor rectangle must be in the coordinates of `canvas`. For a text area that means
  // passing its viewport and not the area itself.
  const QImage picture = canvas->grab().toImage();
  int teal = 0;
  for (int y = cursor.top(); y <= cursor.bottom(); ++y)
    teal += picture.pixelColor(cursor.center().x(), y) == AppColors::accent;
  return teal;
}

// Every kind of value control on a long scrolling form, the wheel turned over each as the window system
// delivers it: the page scrolls and no value changes, also over the control that has the focus the page gave it,
// until the user clicks or tabs into a control, which then takes the wheel (and keeps it after its own pop-up).
// The page's own scroll bar and a list inside the page still scroll by the wheel.
TEST(FrameTheme, TheWheelScrollsThePageOverEveryValueControlTheUserHasNotChosen) {
  AppTheme::apply(*qApp);
  QScrollArea page;
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  auto* combo = new QComboBox(body);
  // Three entries are needed: the two accepted wheel turns further down move the box from the
  // first to the second and then to the third. With two entries the last turn could change
  // nothing.
  combo->addItems({"Roboto", "Poppins", "Inter"});
  auto* editable = new QComboBox(body);
  editable->setEditable(true);
  editable->addItems({"12", "14", "16"});
  auto* slider = new QSlider(Qt::Horizontal, body);
  slider->setRange(12, 24);
  // The values start with room to move on a downward turn: the slider at 16 in 12 to 24, the
  // drop-downs at their first entry. At the end of a range, an unchanged value would prove
  // nothing.
  slider->setValue(16);
  auto* spin = new QSpinBox(body);
  spin->setValue(5);
  auto* decimal = new QDoubleSpinBox(body);
  decimal->setValue(1.5);
  auto* date = new QDateEdit(QDate(2024, 6, 15), body);
  auto* dial = new QDial(body);
  dial->setValue(40);
  auto* list = new QListWidget(body);
  for (int i = 0; i < 40; ++i) list->addItem(QString::number(i));
  // Forty rows in 80 px give the list a scroll range of its own, which the last part of the test
  // needs.
  list->setFixedHeight(80);
  const std::vector<QWidget*> controls = {combo, editable, slider, spin, decimal, date, dial};
  for (QWidget* control : controls) {
    column->addWidget(control);
    column->addSpacing(150);
  }
  column->addWidget(list);
  // Room below the last control, so that the page is not already at its end when the wheel turns
  // over the lower ones. Otherwise it could not scroll there.
  column->addSpacing(1200);
  page.setWidgetResizable(true);
  // The scroll area takes ownership of the body, and with it the controls, so nothing is deleted
  // by hand.
  page.setWidget(body);
  page.resize(320, 240);
  page.show();
  page.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));

  const std::vector<testing::WheelOverControl> turns = testing::wheelOverEveryControl(&page);
  // Keeps the loop below from passing by visiting too few controls. Seven turns are expected: the
  // list is no value control and is not among them.
  EXPECT_EQ(turns.size(), controls.size());
  for (const testing::WheelOverControl& turn : turns) {
    SCOPED_TRACE(turn.control.toStdString());
    EXPECT_TRUE(turn.underPointer);
    EXPECT_TRUE(turn.focused) << "the page gave it the focus";
    EXPECT_EQ(turn.after, turn.before) << "the value stays";
    EXPECT_TRUE(turn.couldScroll);
    EXPECT_TRUE(turn.scrolled) << "the page scrolls";
  }
  // Moves the focus off the controls, so that a control focused after its wheel turn could have
  // got the focus from that turn alone.
  page.setFocus();
  for (QWidget* control : controls) {
    page.ensureWidgetVisible(control, 0, 60);
    testing::pointer::wheel(control, -120);
    EXPECT_FALSE(control->hasFocus()) << "the wheel gives no focus";
  }

  // A control the user chose takes the wheel: tabbed into, clicked (a drop-down's list opened and closed again),
  // or clicked while it already had the page's focus.
  const auto takesTheWheel = [&](QWidget* control) {
    // Lets a drop-down list that was just closed hand the focus back before it is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(control->hasFocus());
    const QString before = testing::controlValue(control);
    const int top = page.verticalScrollBar()->value();
    testing::pointer::wheel(control, -120);
    // Both halves are needed: a turn that changes the value and moves the page as well does not
    // count as taken by the control.
    return testing::controlValue(control) != before && page.verticalScrollBar()->value() == top;
  };
  for (QWidget* control : controls) {
    SCOPED_TRACE(control->metaObject()->className());
    page.ensureWidgetVisible(control, 0, 60);
    control->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(takesTheWheel(control)) << "tabbed into";
    // Setting the focus on a widget that already has it does nothing in Qt, so the new reason
    // would never arrive. The focus goes to the page first and then comes back with
    // OtherFocusReason.
    page.setFocus(Qt::TabFocusReason);
    control->setFocus(Qt::OtherFocusReason);
    EXPECT_FALSE(takesTheWheel(control)) << "focused by the page";
    // The refused turn has just scrolled the page, so the control is brought back into view before
    // the click.
    page.ensureWidgetVisible(control, 0, 60);
    // Near the right edge and a quarter down, the point meets a drop-down's arrow and a spin box's
    // upper button: in a control of 200 by 40 it is (196, 10). The control still has the focus the
    // page gave it, so the click alone has to count as the user's choice.
    testing::pointer::click(control, QPoint(control->width() - 4, control->height() / 4));  // a spin box goes up
    if (auto* box = qobject_cast<QComboBox*>(control)) {
      ASSERT_TRUE(box->view()->isVisible()) << "the click on the arrow opened the list";
      // Escape closes the list without picking an entry, so the value changes later by the wheel
      // and not by this step.
      QTest::keyClick(box->view(), Qt::Key_Escape);
    }
    EXPECT_TRUE(takesTheWheel(control)) << "clicked";
  }

  // The list and the scroll bar keep the wheel.
  page.ensureWidgetVisible(list, 0, 20);
  QCoreApplication::processEvents();
  const int listTop = list->verticalScrollBar()->value();
  // A scroll area gets its wheel events through the viewport, so the turn is sent there and not to
  // the list itself.
  testing::pointer::wheel(list->viewport(), -120);
  EXPECT_GT(list->verticalScrollBar()->value(), listTop);
  const int pageTop = page.verticalScrollBar()->value();
  testing::pointer::wheel(page.verticalScrollBar(), -120);
  EXPECT_GT(page.verticalScrollBar()->value(), pageTop);
}

// A dialog that opens with a drop-down as its first control gives it the focus: the wheel over it scrolls
// nothing and changes nothing, until the user clicks it.
TEST(FrameTheme, TheControlADialogFocusesOnOpeningDoesNotTakeTheWheel) {
  AppTheme::apply(*qApp);
  QDialog dialog;
  auto* column = new QVBoxLayout(&dialog);
  auto* platform = new QComboBox(&dialog);
  platform->addItems({"Instagram", "Website", "Other"});
  // The middle entry leaves a neighbour on both sides, so a turn wrongly taken would show
  // whichever way it moved.
  platform->setCurrentIndex(1);
  column->addWidget(platform);
  column->addWidget(new QLineEdit(&dialog));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  ASSERT_TRUE(platform->hasFocus()) << "the dialog's own choice";
  testing::pointer::wheel(platform, -120);
  // The second turn shows that a refused one does not itself count as choosing the control.
  testing::pointer::wheel(platform, -120);
  EXPECT_EQ(platform->currentText(), "Website");
  // Another window in between, and back: still the dialog's focus, still no wheel.
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  other.hide();
  // Coming back to a window gives its last focus widget the focus again, with a reason of its own.
  // That must not be mistaken for a click or a tab by the user.
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  ASSERT_TRUE(platform->hasFocus());
  testing::pointer::wheel(platform, -120);
  EXPECT_EQ(platform->currentText(), "Website");
  testing::pointer::click(platform);
  // The click opened the list. Escape closes it with "Website" still chosen, so the one step to
  // "Other" checked below comes from the wheel alone.
  QTest::keyClick(platform->view(), Qt::Key_Escape);
  QCoreApplication::processEvents();
  ASSERT_TRUE(platform->hasFocus());
  testing::pointer::wheel(platform, -120);
  EXPECT_EQ(platform->currentText(), "Other");
}

// A menu's "Delete" is red, its text as well as its icon, also under a sheet that styles every entry and while
// the pointer is over it; the other entries keep the sheet's colour, and so does a disabled one.
TEST(FrameTheme, AMenuEntryTakesATextColourOfItsOwn) {
  AppTheme::apply(*qApp);
  const QColor red(0xE5, 0x39, 0x35);
  // The sheet set below names no text colour, so this near-white is what an entry without a colour
  // of its own is expected to show.
  const QColor text(0xE8, 0xE8, 0xE8);
  TintedMenu menu;
  menu.setStyleSheet(
      QStringLiteral("QMenu { background-color: #2A2A2A; padding: 4px; }"
                     "QMenu::item { padding: 7px 18px 7px 10px; border-radius: 6px; }"
                     "QMenu::item:selected { background-color: #333333; }"));
  QAction* edit = menu.addAction(QStringLiteral("Edit"));
  QAction* remove = menu.addAction(QStringLiteral("Delete"));
  QAction* off = menu.addAction(QStringLiteral("Delete all"));
  TintedMenu::setTextColour(remove, red);
  TintedMenu::setTextColour(off, red);
  // The colour was set while the entry was still enabled. Disabling it afterwards must be enough
  // to hide the red.
  off->setEnabled(false);
  // Unlike exec(), popup() returns at once, so the test can go on and look at the open menu.
  menu.popup(QPoint(40, 40));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
  // Text pixels are partly blended, so more than ten near the wanted colour are asked for, while
  // the other colour must not appear at all.
  EXPECT_GT(testing::textPixelsNear(&menu, remove, red), 10);
  EXPECT_EQ(testing::textPixelsNear(&menu, remove, text), 0);
  EXPECT_EQ(testing::textPixelsNear(&menu, edit, red), 0);
  EXPECT_GT(testing::textPixelsNear(&menu, edit, text), 10);
  EXPECT_EQ(testing::textPixelsNear(&menu, off, red), 0);
  // Stands in for the pointer: the active entry gets the sheet's look for a selected item, which
  // could otherwise bring its own text colour along.
  menu.setActiveAction(remove);
  EXPECT_GT(testing::textPixelsNear(&menu, remove, red), 10) << "under the pointer too";
}

TEST(FrameTheme, TheTextCursorOfTextAreasIsTealToo) {
  AppTheme::apply(*qApp);
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* plain = new QPlainTextEdit(&window);
  auto* rich = new QTextEdit(&window);
  column->addWidget(plain);
  column->addWidget(rich);
  window.resize(300, 240);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // The two editors have the same methods here but no common base that declares them. Each brings
  // its own functions to place and find the cursor, and the loop needs just the scroll area they
  // share.
  struct Area {
    QAbstractScrollArea* area;
    std::function<void()> place;
    std::function<QRect()> cursor;
  };
  const std::vector<Area> areas = {
      {plain,
       [plain] {
         plain->setPlainText("Lakeside\nstudio");
         // textCursor() returns a copy, so moving it changes nothing on screen until
         // setTextCursor() hands it back. Position 3 lies between "k" and "e", inside the line and
         // away from its margins.
         QTextCursor at = plain->textCursor();
         at.setPosition(3);
         plain->setTextCursor(at);
       },
       [plain] { return plain->cursorRect(); }},
      {rich,
       [rich] {
         rich->setPlainText("Lakeside\nstudio");
         QTextCursor at = rich->textCursor();
         at.setPosition(3);
         rich->setTextCursor(at);
       },
       [rich] { return rich->cursorRect(); }},
  };
  for (const Area& area : areas) {
    SCOPED_TRACE(area.area->metaObject()->className());
    // An editor shows its text cursor while it has the focus, so the focus comes before the
    // picture.
    area.area->setFocus();
    area.place();
    QCoreApplication::processEvents();
    const QRect cursor = area.cursor();
    EXPECT_GE(tealDownTheCursor(area.area->viewport(), cursor), cursor.height() / 2) << "x " << cursor.center().x();
  }
}

TEST(FrameTheme, TheThemesTextFieldFloatsItsLabelOnFocusOrContent) {
  AppTheme::apply(*qApp);
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* field = new TextField("Email Address", "Enter your email address", "email", &window);
  auto* other = new QLineEdit(&window);
  column->addWidget(field);
  column->addWidget(other);
  window.resize(320, 140);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // The window may have focused the field on opening. The resting label can be seen only once the
  // focus is elsewhere and the field is empty.
  other->setFocus();
  QCoreApplication::processEvents();
  // Empty and unfocused: the label rests inside, where the hint would be, and the hint does not show.
  EXPECT_FALSE(field->isLabelFloating());
  EXPECT_EQ(field->placeholderText(), QString());
  // The strip above the box is reserved for the label even while it rests inside, so floating it
  // does not move the widgets below.
  EXPECT_EQ(field->height(), TextField::kLabelSpace + TextField::kBoxHeight);
  // Takes a new picture on each call, so a check sees the field as it is at that moment.
  const auto outlineAt = [field](int x, int y) { return field->grab().toImage().pixelColor(x, y); };
  // The box begins under the label's strip, so this is the row of its top outline.
  const int top = TextField::kLabelSpace;
  EXPECT_EQ(outlineAt(field->width() / 2, top), AppColors::border);
  EXPECT_EQ(outlineAt(24, top), AppColors::border) << "no gap while the label rests";

  field->setFocus();
  // The state flips at once, while the label's move on screen takes time. That is why the hint and
  // the closing gap are waited for and this is not.
  EXPECT_TRUE(field->isLabelFloating());
  // The hint shows once the label's move has ended.
  ASSERT_TRUE(QTest::qWaitFor([&] { return field->placeholderText() == "Enter your email address"; }, 60000));
  // Focused: a teal outline two pixels thick, broken where the floating label crosses it.
  EXPECT_EQ(outlineAt(field->width() - 30, top), AppColors::accent);
  EXPECT_EQ(outlineAt(field->width() - 30, top + 1), AppColors::accent);
  EXPECT_NE(outlineAt(24, top), AppColors::accent) << "the label's gap";

  // Content keeps it floating without focus; an error turns the outline red and shows the message.
  QTest::keyClicks(field, "ana@studio.com");
  other->setFocus();
  EXPECT_TRUE(field->isLabelFloating());
  EXPECT_EQ(field->placeholderText(), "Enter your email address");
  field->setErrorText("Please enter a valid email address");
  // The error message makes the field taller. Activating the layout applies the new height now,
  // without waiting for the event loop to get to it.
  column->activate();
  QCoreApplication::processEvents();
  EXPECT_EQ(field->height(), TextField::kLabelSpace + TextField::kBoxHeight + TextField::kErrorSpace);
  EXPECT_EQ(outlineAt(field->width() - 30, top), AppColors::error);
  field->clear();
  field->setErrorText({});
  // Both reasons to float are gone: the text is cleared and the focus is in the other field.
  EXPECT_FALSE(field->isLabelFloating());
  ASSERT_TRUE(QTest::qWaitFor([&] { return field->grab().toImage().pixelColor(24, top) == AppColors::border; }, 60000))
      << "the label back at rest, the outline whole";
  // Leaves a picture for a person to look at, in the folder from the environment or else the
  // temporary one. Its result is not checked.
  field->grab().save(qEnvironmentVariable("TV_SCREENSHOT_DIR", QDir::tempPath()) + "/text_field.png");
}

TEST(FrameToasts, ShowAtTheTopRightAndCloseByButtonOrAfterFiveSeconds) {
  ToastOverlay overlay(new QWidget);
  overlay.resize(900, 600);
  overlay.show();
  // The call names no overlay and finds the live one by itself, so the overlay has to exist before
  // it.
  showToastMessage("Client link copied to clipboard");
  showToastMessage("Access PIN copied to clipboard");
  ASSERT_EQ(overlay.toastTitles(), (QStringList{"Client link copied to clipboard", "Access PIN copied to clipboard"}));
  const QList<Toast*> toasts = overlay.toasts();
  // QRect::right() is the last column inside, one less than the real edge, hence the added 1.
  EXPECT_EQ(toasts[0]->geometry().right() + 1, 900 - ToastOverlay::kMargin);
  EXPECT_EQ(toasts[0]->geometry().top(), ToastOverlay::kMargin);
  EXPECT_GT(toasts[1]->geometry().top(), toasts[0]->geometry().bottom());
  EXPECT_TRUE(toasts[0]->closeButton()->isVisible());
  EXPECT_EQ(toasts[0]->closeTimer()->interval(), 5000);
  EXPECT_TRUE(toasts[0]->closeTimer()->isActive());

  toasts[0]->closeButton()->click();
  // The title must be gone as soon as the click returns, with no events handled in between.
  EXPECT_EQ(overlay.toastTitles(), QStringList{"Access PIN copied to clipboard"});
  EXPECT_EQ(toasts[1]->geometry().top(), ToastOverlay::kMargin) << "the others move up";
  // Restarting the toast's own timer with 0 ms makes it fire on the next pass of the event loop,
  // so the real closing path runs without a wait of five seconds.
  toasts[1]->closeTimer()->start(0);  // its time is up
  ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.toastTitles().isEmpty(); }, 1000));
  EXPECT_TRUE(overlay.toastTitles().isEmpty());
}

TEST(FrameMessages, AMessageAreaKeepsSnackBarsAndToastsOffTheNavigationAroundIt) {
  // A page with a header holding a button above its screen and a bar of tabs below, as the project page has.
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QPushButton("Reload");
  header->setFixedHeight(80);
  auto* screen = new QWidget;
  // Has no mark of its own, so a bar shown from it has to find the message area among its parents.
  auto* deep = new QWidget(screen);
  auto* tabs = new QPushButton("Tabs");
  tabs->setFixedHeight(64);
  column->addWidget(header);
  column->addWidget(screen, 1);
  column->addWidget(tabs);
  setMessageArea(screen);
  ToastOverlay overlay(page);
  overlay.resize(800, 600);
  overlay.show();
  QCoreApplication::processEvents();
  // Brings the widgets into the overlay's coordinates so that their rectangles can be compared.
  // mapTo() works only towards an ancestor, so whatever is passed here must sit somewhere under
  // the overlay.
  const auto on = [&](QWidget* w) { return QRect(w->mapTo(&overlay, QPoint(0, 0)), w->size()); };

  SnackBar* bar = SnackBars::showFailure(deep, "No customer picked files to upload");
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(on(screen).contains(on(bar)));
  EXPECT_FALSE(on(bar).intersects(on(tabs)));
  // Both sides use the inclusive bottom, so no extra 1 is needed. With the page filling the 600
  // px, the screen ends at row 535 above the 64 px of tabs, and the bar at 519.
  EXPECT_EQ(on(bar).bottom(), on(screen).bottom() - 16);
  showToastMessage("Client link copied to clipboard");
  ASSERT_EQ(overlay.toasts().size(), 1);
  Toast* toast = overlay.toasts()[0];
  EXPECT_TRUE(on(screen).contains(on(toast)));
  EXPECT_FALSE(on(toast).intersects(on(header)));
  EXPECT_EQ(on(toast).right(), on(screen).right() - ToastOverlay::kMargin);

  // The page resized: they follow it. Without a marked area a bar takes the window's bottom, as before.
  overlay.resize(1000, 700);
  // The new sizes pass down through the layouts as events, so they are handled before the
  // positions are read.
  QCoreApplication::processEvents();
  EXPECT_TRUE(on(screen).contains(on(bar)));
  EXPECT_FALSE(on(bar).intersects(on(tabs)));
  QWidget plain;
  plain.resize(600, 400);
  plain.show();
  SnackBar* elsewhere = SnackBars::showSuccess(&plain, "Saved");
  // Here the inclusive bottom is compared with a plain height, hence the last 1: 400 - 16 - 1 is
  // row 383.
  EXPECT_EQ(elsewhere->geometry().bottom(), 400 - 16 - 1);
}

TEST(FrameSnackBars, FloatInTheirColoursOneAtATime) {
  QWidget window;
  window.resize(800, 500);
  window.show();
  SnackBar* failure = SnackBars::showFailure(&window, "Login failed: wrong password");
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->background(), AppColors::snackFailure);
  EXPECT_EQ(failure->geometry().bottom() + 1, 500 - 16) << "floating above the bottom edge";
  // Half of 800 is 400. One pixel either way is allowed, because the centre of a whole-pixel
  // rectangle is rounded.
  EXPECT_NEAR(failure->geometry().center().x(), 400, 1);

  SnackBar* validation = SnackBars::showValidationError(&window, "emailAddress", "Enter a valid e-mail address");
  EXPECT_EQ(validation->message(), "emailAddress: Enter a valid e-mail address");
  EXPECT_EQ(validation->background(), AppColors::snackValidation);
  // The old bar is hidden at once but deleted later, so its pointer can still be asked here, as no
  // event loop has run since it was replaced.
  EXPECT_FALSE(failure->isVisible()) << "a new snack bar replaces the one shown";
  EXPECT_EQ(SnackBars::current(&window), validation);

  SnackBar* success = SnackBars::showSuccess(&window, "Project updated: Autumn");
  EXPECT_EQ(success->background(), AppColors::snackSuccess);

  // Every red bar is the theme's red, and every bar's text is legible on it (4.5:1 at least).
  EXPECT_EQ(AppColors::snackFailure, AppColors::error);
  for (const QColor& background :
       {AppColors::snackFailure, AppColors::snackValidation, AppColors::snackSuccess, AppColors::surface}) {
    const auto* text = SnackBars::show(&window, "Saved", background)->findChild<NormalText*>("snackBarText");
    ASSERT_NE(text, nullptr);
    // Stops the test when the text has no colour of its own, because the next line reads the
    // optional without another check.
    ASSERT_TRUE(text->color().has_value());
    EXPECT_GE(contrastRatio(*text->color(), background), 4.5) << background.name().toStdString();
  }
  EXPECT_EQ(readableTextOn(AppColors::surface), QColor(Qt::white));
  EXPECT_EQ(readableTextOn(AppColors::snackSuccess), AppColors::darkText);
}

TEST(FrameSnackBars, CloseWhenTheirTimeIsUpInVirtualTimeAndRunTheirAction) {
  using namespace std::chrono_literals;
  // The clock and its scope stand before the window, so they are destroyed after it: the bars and
  // their timers go while the clock still exists.
  VirtualClock clock;
  ScopedClock scope(clock);
  QWidget window;
  window.resize(800, 500);
  window.show();
  // Bars are deleted through deferred delete events, which normally wait for the event loop. None
  // runs here, so they are sent by hand. Without this the QPointers would stay set after a bar has
  // closed.
  auto settle = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); };

  QPointer<SnackBar> standard = SnackBars::showSuccess(&window, "Gallery updated successfully!");
  EXPECT_EQ(standard->duration(), 4000ms);
  EXPECT_EQ(standard->actionButton(), nullptr);
  // Stops one millisecond short of the 4000 and then adds the last one, so a bar closing too early
  // or too late fails.
  clock.advance(3999ms);
  EXPECT_TRUE(standard->isVisible());
  clock.advance(1ms);
  settle();
  EXPECT_TRUE(standard.isNull());

  // A bar replaced early takes its timer with it: the old bar's time does not close the new one.
  QPointer<SnackBar> first = SnackBars::show(&window, "PDF URL copied to clipboard", AppColors::snackSuccess, 2000ms);
  clock.advance(1000ms);
  QPointer<SnackBar> second = SnackBars::showFailure(&window, "Failed to copy URL", 3000ms);
  settle();
  EXPECT_TRUE(first.isNull());
  // One pending timer means that the replaced bar's timer was really cancelled and not left to
  // fire without effect.
  EXPECT_EQ(clock.pendingTimers(), 1);
  // Counted from the first bar, this is 3000 ms: past the 2000 when the first would have closed,
  // and 1000 before the second, shown at 1000 for 3000, is due.
  clock.advance(2000ms);
  EXPECT_TRUE(second && second->isVisible());
  clock.advance(1000ms);
  settle();
  EXPECT_TRUE(second.isNull());

  int pressed = 0;
  QPointer<SnackBar> withAction = SnackBars::show(&window, "Photo removed", AppColors::snackFailure, 5000ms,
                                                  SnackBarAction{"Undo", [&] { ++pressed; }});
  ASSERT_NE(withAction->actionButton(), nullptr);
  EXPECT_EQ(withAction->actionButton()->text(), "Undo");
  EXPECT_TRUE(withAction->actionButton()->isVisible());
  EXPECT_LE(withAction->actionButton()->geometry().right(), withAction->width());
  QTest::mouseClick(withAction->actionButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(pressed, 1);
  EXPECT_TRUE(withAction.isNull());
  EXPECT_EQ(clock.pendingTimers(), 0);
  // Runs whatever timers might be left. The count must stay at 1, so the action belongs to the
  // click and does not run again when the time is up.
  clock.runUntilIdle();
  EXPECT_EQ(pressed, 1);
}

TEST(FrameWidgets, ADialogDrawsOverADimmedBlurredPictureOfTheWholeWindow) {
  // A window of a bar across the top and a page below it: white on the left, black on the right.
  QWidget window;
  window.resize(200, 120);
  auto* bar = new QWidget(&window);
  bar->setGeometry(0, 0, 200, 20);
  auto* page = new QWidget(&window);
  page->setGeometry(0, 20, 200, 100);
  for (auto [widget, colour] : {std::pair{bar, QColor(Qt::red)}, std::pair{page, QColor(Qt::white)}}) {
    // A plain child widget does not paint its palette's window colour unless this is set.
    widget->setAutoFillBackground(true);
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, colour);
    widget->setPalette(p);
  }
  auto* right = new QWidget(page);
  right->setGeometry(100, 0, 100, 100);
  right->setAutoFillBackground(true);
  QPalette black = right->palette();
  black.setColor(QPalette::Window, Qt::black);
  right->setPalette(black);
  window.show();
  // A widget holds one graphics effect, and setting another deletes the first. Were the blur made
  // by an effect on the widgets themselves, this one would be lost.
  auto* own = new QGraphicsOpacityEffect(right);
  right->setGraphicsEffect(own);

  // Declared outside the block so that it outlives the dialog and can tell whether the barrier was
  // really deleted.
  QPointer<QWidget> barrier;
  {
    QDialog dialog(page);
    auto* blur = new BlurBehind(&dialog, 5);
    barrier = blur->barrier();
    ASSERT_NE(barrier, nullptr);
    EXPECT_EQ(barrier->parentWidget(), &window) << "the whole window, the bar above the page too";
    EXPECT_EQ(barrier->geometry(), window.rect());
    EXPECT_TRUE(barrier->isVisible());
    EXPECT_EQ(right->graphicsEffect(), own) << "no widget's own effect is touched";
    const QImage shown = barrier->grab().toImage();
    // The points are in window coordinates: (20, 70) is in the white half, (100, 70) on the seam,
    // (180, 70) deep in the right half and (20, 5) in the bar across the top.
    const QColor whiteSide = shown.pixelColor(20, 70);
    const QColor edge = shown.pixelColor(100, 70);
    const QColor barSide = shown.pixelColor(20, 5);
    // White has a lightness of 255. Between 60 and 200 it is clearly dimmed but not blacked out.
    EXPECT_LT(whiteSide.lightness(), 200) << "dimmed";
    EXPECT_GT(whiteSide.lightness(), 60);
    // x 100 is the first column of the right half and without a blur would be as dark as x 180.
    // The blur mixes white into it, so it must lie more than 10 from either side.
    EXPECT_GT(edge.lightness(), shown.pixelColor(180, 70).lightness() + 10) << "blurred across the edge";
    EXPECT_LT(edge.lightness(), whiteSide.lightness() - 10);
    EXPECT_GT(barSide.red(), barSide.green() + 40) << "the bar is in the picture, dimmed";
    EXPECT_LT(barSide.red(), 200);

    window.resize(260, 140);
    EXPECT_EQ(barrier->geometry(), window.rect()) << "the picture follows the window";

    QDialog topLevel;
    // Made with new but parented to the dialog, which deletes it, so nothing leaks although the
    // pointer is not kept.
    EXPECT_EQ((new BlurBehind(&topLevel, 5))->barrier(), nullptr) << "no window under it: nothing to do";
    dialog.reject();
    EXPECT_EQ(blur->barrier(), nullptr) << "gone as soon as the dialog closes";
  }
  // The barrier is let go at once but its deletion may be deferred, so pending deletes are carried
  // out before the pointer is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(barrier.isNull());
  EXPECT_EQ(right->graphicsEffect(), own);
}

TEST(FrameUtilities, ClipboardTextWidthAndShift) {
  EXPECT_TRUE(copyToClipboard("https://example.invalid/app/projects/p1/photo-selection"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://example.invalid/app/projects/p1/photo-selection");

  const TextStyle style = getNormalTextStyle(14);
  const qreal width = computeTextWidth("Tarnovella", style);
  // The result is the text's advance plus a fixed 50 px of room, which is why an empty text still
  // gives 50 in the next check.
  EXPECT_DOUBLE_EQ(width, QFontMetricsF(style.font).horizontalAdvance("Tarnovella") + 50);
  EXPECT_DOUBLE_EQ(computeTextWidth("", style), 50);
  EXPECT_GT(computeTextWidth("Performance Settings", style), width);

  EXPECT_FALSE(KeyboardTrackerService::isShiftKeyPressed());
}

}  // namespace
}  // namespace tarnovella
