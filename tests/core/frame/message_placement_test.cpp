#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include "core/async/clock.h"
#include "core/widgets/message_details.h"
#include "core/widgets/message_placement.h"
#include "core/widgets/snack_bars.h"
#include "core/widgets/toast_overlay.h"
#include "frame_test_support.h"
#include "support/pointer.h"

namespace tarnovella {
namespace {

QRect on(const QWidget* widget, const QWidget* host) {
  return QRect(widget->mapTo(host, QPoint(0, 0)), widget->size());
}

QStringList covered(const QWidget* message, const QWidget* host, const QList<QWidget*>& controls) {
  QStringList names;
  for (const QWidget* control : controls)
    if (control->isVisible() && on(message, host).intersects(on(control, host))) names << control->objectName();
  return names;
}

MessageDetailsDialog* openDetails(QPushButton* details) {
  testing::pointer::click(details);
  QCoreApplication::processEvents();
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<MessageDetailsDialog*>(window); dialog && dialog->isVisible()) return dialog;
  return nullptr;
}

// A screen as the photo selection has it: the share buttons at the top right, a tab bar along the top left, a
// dialog's Cancel and Add at the bottom centre, and an empty middle.
struct Screen {
  QWidget* page = new QWidget;
  QTabBar* tabs = new QTabBar(page);
  QPushButton* link = new QPushButton("Copy Client Link", page);
  QPushButton* pin = new QPushButton("Copy Access PIN", page);
  QPushButton* cancel = new QPushButton("Cancel", page);
  QPushButton* add = new QPushButton("Add", page);
  QList<QWidget*> controls{tabs, link, pin, cancel, add};

  Screen() {
    tabs->setObjectName("tabs");
    tabs->addTab("Raw files");
    tabs->addTab("Customer picks");
    link->setObjectName("link");
    pin->setObjectName("pin");
    cancel->setObjectName("cancel");
    add->setObjectName("add");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    auto* top = new QHBoxLayout;
    top->addWidget(tabs);
    top->addStretch();
    top->addWidget(link);
    top->addWidget(pin);
    column->addLayout(top);
    column->addStretch();
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(cancel);
    bottom->addWidget(add);
    bottom->addStretch();
    column->addLayout(bottom);
  }
};

TEST(FrameMessages, ToastsAndSnackBarsLeaveEveryControlOfThePageFreeAndEachOther) {
  using namespace std::chrono_literals;
  VirtualClock clock;
  ScopedClock scope(clock);
  for (const QSize size : {QSize(800, 600), QSize(1920, 1080)}) {
    SCOPED_TRACE(size.width());
    Screen screen;
    ToastOverlay overlay(screen.page);
    overlay.resize(size);
    overlay.show();
    QCoreApplication::processEvents();

    showToastMessage("Client link copied to clipboard");
    showToastMessage("Access PIN copied to clipboard");
    SnackBar* bar = SnackBars::showSuccess(screen.page, "Project updated: Autumn");
    QCoreApplication::processEvents();
    const QList<Toast*> toasts = overlay.toasts();
    ASSERT_EQ(toasts.size(), 2);
    for (QWidget* message :
         {static_cast<QWidget*>(toasts[0]), static_cast<QWidget*>(toasts[1]), static_cast<QWidget*>(bar)})
      EXPECT_EQ(covered(message, &overlay, screen.controls), QStringList()) << message->objectName().toStdString();
    EXPECT_FALSE(toasts[0]->geometry().intersects(toasts[1]->geometry()));
    EXPECT_FALSE(on(bar, &overlay).intersects(toasts[0]->geometry()));
    // Still at their corners: the toasts right under the share buttons, the bar right above Cancel and Add.
    EXPECT_EQ(toasts[0]->geometry().right(), overlay.width() - 1 - ToastOverlay::kMargin);
    EXPECT_LT(toasts[0]->geometry().top(), on(screen.pin, &overlay).bottom() + 40);
    EXPECT_GT(on(bar, &overlay).bottom(), on(screen.add, &overlay).top() - 40);
    EXPECT_NEAR(on(bar, &overlay).center().x(), overlay.width() / 2, 1);

    // The page changes under them (a panel of buttons shown where the toasts stand): they move off it.
    auto* panel = new QPushButton("Add to Album", screen.page);
    panel->setObjectName("panel");
    panel->setGeometry(toasts[0]->geometry().adjusted(0, 10, 0, 10));
    panel->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(covered(toasts[0], &overlay, {panel}), QStringList());
    EXPECT_EQ(covered(toasts[1], &overlay, {panel}), QStringList());
    bar->dismiss();
  }
}

TEST(FrameMessages, ASnackBarInADialogLeavesItsButtonsFree) {
  QWidget window;
  window.resize(900, 700);
  window.show();
  QDialog dialog(&window);
  dialog.resize(420, 260);
  auto* column = new QVBoxLayout(&dialog);
  column->addStretch();
  auto* row = new QHBoxLayout;
  auto* cancel = new QPushButton("Cancel");
  cancel->setObjectName("cancel");
  auto* add = new QPushButton("Add");
  add->setObjectName("add");
  row->addStretch();
  row->addWidget(cancel);
  row->addWidget(add);
  row->addStretch();
  column->addLayout(row);
  dialog.show();
  QCoreApplication::processEvents();

  SnackBar* bar = SnackBars::showFailure(&dialog, "Some files were invalid: a.heic");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->window(), &dialog);
  EXPECT_EQ(covered(bar, &dialog, {cancel, add}), QStringList());
  EXPECT_TRUE(dialog.rect().contains(bar->geometry()));
}

TEST(FrameMessages, AMessageCutShortOrNamingPartOfAListOffersTheWholeOfItInDetails) {
  ToastOverlay overlay(new QWidget);
  overlay.resize(800, 600);
  overlay.show();
  QStringList names;
  for (int i = 1; i <= 40; ++i) names << QStringLiteral("Day2/Party/P_%1.jpg").arg(i, 5, 10, QChar('0'));
  const QString whole = QStringLiteral("%1 files were not synced: they are no pictures that can be opened: %2.")
                            .arg(names.size())
                            .arg(names.join(", "));

  // A short toast has nothing more to show; a cut one offers the rest, and the view holds the whole text.
  Toast* shortOne = overlay.showToast("Client link copied to clipboard");
  Toast* cut = overlay.showToast(whole);
  QCoreApplication::processEvents();
  EXPECT_FALSE(shortOne->detailsButton()->isVisible());
  ASSERT_TRUE(cut->detailsButton()->isVisible());
  // With more to read, it stays long enough to reach its Details.
  EXPECT_EQ(shortOne->closeTimer()->interval(), ToastOverlay::kDisplayMs);
  EXPECT_EQ(cut->closeTimer()->interval(), 2 * ToastOverlay::kDisplayMs);
  EXPECT_TRUE(cut->closeTimer()->isActive());
  MessageDetailsDialog* details = openDetails(cut->detailsButton());
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->text(), whole);
  testing::pointer::click(details->copyButton());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), whole);
  // Closed, the dialog deletes itself: it is watched, not read again.
  QPointer<MessageDetailsDialog> closing(details);
  testing::pointer::click(details->closeButton());
  QCoreApplication::processEvents();
  EXPECT_TRUE(!closing || !closing->isVisible());

  // One that names the first few of a list offers all of it, one entry a line, even when its text fits.
  Toast* listed = overlay.showToast("3 of 40 photos were not imported: P_00001.jpg, P_00002.jpg and 38 more.", names);
  QCoreApplication::processEvents();
  ASSERT_TRUE(listed->detailsButton()->isVisible());
  details = openDetails(listed->detailsButton());
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->text().split('\n').mid(2), names);
  details->close();

  // The same for a snack bar, whose own buttons are no control another message must leave free.
  QWidget window;
  window.resize(800, 500);
  window.show();
  SnackBar* shortBar = SnackBars::showSuccess(&window, "Saved");
  EXPECT_FALSE(shortBar->detailsButton()->isVisible());
  SnackBar* bar = SnackBars::show(&window, whole, QColor(0xF4, 0x43, 0x36));
  ASSERT_TRUE(bar->detailsButton()->isVisible());
  EXPECT_LE(bar->detailsButton()->geometry().right(), bar->width());
  details = openDetails(bar->detailsButton());
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->text(), whole);
  details->close();
  SnackBar* listedBar =
      SnackBars::show(&window, "Left out: 40 files", QColor(0xF4, 0x43, 0x36), SnackBar::kDefaultDuration, {}, names);
  ASSERT_TRUE(listedBar->detailsButton()->isVisible());
  EXPECT_TRUE(controlAreas(&window).isEmpty());
}

}  // namespace
}  // namespace tarnovella
