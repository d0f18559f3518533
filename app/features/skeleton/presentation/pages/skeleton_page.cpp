/*
 * Fills the shell frame with a menu bar on top and the routed page below. CustomMenuBar describes
 * each menu as a function that builds its entries, and a MenuBarItem runs that function once, when
 * the menu opens, when its entries are looked up or after the first paint, whichever comes first.
 * A click on a row closes the menu and triggers the row's action, which navigates, opens a dialog,
 * closes the window or sends an event to a bloc found from the bar. The entries are children of
 * the bar, so they and their callbacks go away with it.
 */
#include "features/skeleton/presentation/pages/skeleton_page.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

#include "core/config/after_first_paint.h"
#include "core/routes/router.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/utils/text_width.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/dialog_return.h"
#include "core/widgets/normal_text.h"
#include "features/authentication/presentation/bloc/authentication_bloc.h"
#include "features/home/presentation/bloc/project_bloc.h"
#include "features/home/presentation/widgets/project_dialogs.h"

namespace tarnovella {
namespace {

// Entry icons stand at size 10, in the entries' secondary colour.
QIcon entryIcon(const QString& name) { return MaterialIcons::icon(name, 10, AppColors::secondaryText); }

// The row of one entry: the label fills the left side, the icon stands at the right end.
class MenuEntryRow final : public QWidget {
 public:
  // The width is 20 for the margins, 8 for the gap, 10 for the icon and the measured label, but at
  // least 150. A label of 112 or less thus gives 150, and one of 130 gives 168. The text is
  // measured in the same style that NormalText is given below, so a change to one must be made to
  // the other.
  MenuEntryRow(const QString& label, const QIcon& icon, QAction* action) : action(action) {
    // 150 wide, or wider where the label needs it: an entry's label is never cut.
    const int labelWidth = int(std::ceil(QFontMetricsF(getNormalTextStyle(12, 500).font).horizontalAdvance(label))) + 1;
    setFixedWidth(std::max(150, kSideMargin * 2 + labelWidth + kGap + kIconSize));
    // Makes Qt repaint the row when the pointer enters or leaves, which the :hover rule needs in
    // order to show.
    setAttribute(Qt::WA_Hover);
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("menuEntry"));
    setStyleSheet(
        QStringLiteral("QWidget#menuEntry { border-radius: 4px; }"
                       "QWidget#menuEntry:hover { background-color: #333333; }"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kSideMargin, 6, kSideMargin, 6);
    row->setSpacing(kGap);
    row->addWidget(new NormalText(label, 12, 500, AppColors::mainText, false, 1, this), 1);
    auto* mark = new QLabel(this);
    mark->setPixmap(icon.pixmap(kIconSize, kIconSize));
    row->addWidget(mark);
  }

 protected:
  // Acts on release, and only with the left button still over the row, so a press that is dragged
  // off the row can be abandoned.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      // Closing the menu first, so that the action's own dialog or page is not covered by it.
      for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        // The row sits inside the menu that its QWidgetAction was added to, so the search goes up
        // the parents and stops at the nearest QMenu. Without a menu above it, the row just
        // triggers its action.
        if (auto* menu = qobject_cast<QMenu*>(w)) {
          menu->close();
          break;
        }
      }
      action->trigger();
    }
  }

 private:
  static constexpr int kSideMargin = 10;
  static constexpr int kGap = 8;
  static constexpr int kIconSize = 10;
  // Not owned: the action owns this row as its default widget, so it outlives the row.
  QAction* action;
};

}  // namespace

QAction* menuSubItem(const QString& label, std::function<void()> action, const QIcon& icon, QObject* parent) {
  auto* entry = new QWidgetAction(parent);
  // The row draws its own label and icon, so the text set here isn't what the user reads;
  // CustomMenuBar::entry() compares it to find an entry.
  entry->setText(label);
  entry->setIcon(icon);
  entry->setDefaultWidget(new MenuEntryRow(label, icon, entry));
  // The parent is the context of the connection: once it is destroyed, the callback is no longer
  // called.
  QObject::connect(entry, &QAction::triggered, parent, [action = std::move(action)] { action(); });
  return entry;
}

MenuBarItem::MenuBarItem(const QString& title, std::function<QList<QAction*>()> entries, QWidget* parent)
    : QToolButton(parent), title_(title), makeEntries_(std::move(entries)) {
  setObjectName(QStringLiteral("menuBarItem"));
  setText(title);
  setFixedWidth(int(computeTextWidth(title, getNormalTextStyle(12, 500))));
  // The menu opens on the press itself, with no separate click action on the title.
  setPopupMode(QToolButton::InstantPopup);
  setStyleSheet(
      QStringLiteral("QToolButton { color: #E8E8E8; background: transparent; border: none; font-size: 12px;"
                     "  font-weight: 500; padding: 4px 0; }"
                     "QToolButton:hover, QToolButton:pressed { background-color: #333333; border-radius: 4px; }"
                     "QToolButton::menu-indicator { image: none; }"));
  menu_ = new QMenu(this);
  menu_->setStyleSheet(
      QStringLiteral("QMenu { background-color: #2A2A2A; border: 1px solid #3A3A3A; padding: 4px; }"
                     "QMenu::item { color: #E8E8E8; font-size: 12px; font-weight: 500; padding: 6px 12px;"
                     "  min-width: 126px; }"
                     "QMenu::item:selected { background-color: #333333; }"));
  menu_->setLayoutDirection(Qt::LeftToRight);
  menu_->setMinimumWidth(150);
  setMenu(menu_);
  // Runs before the menu is laid out and shown, so even the very first opening has its entries.
  connect(menu_, &QMenu::aboutToShow, this, [this] { makeEntries(); });
  // The call may come after the item is gone, so it holds a QPointer and not a bare this. If the
  // menu was opened earlier, makeEntries() finds nothing left to do.
  AfterFirstPaint::run([self = QPointer<MenuBarItem>(this)] {
    if (self) self->makeEntries();
  });
  // The popup took the pointer: the bar is told where it is now, so the title is not left highlighted.
  connect(menu_, &QMenu::aboutToHide, this, [this] {
    // Queued, so that it runs from the event loop after the menu has finished hiding, not in the
    // middle of it.
    QMetaObject::invokeMethod(
        this, [this] { resyncHover(window()); }, Qt::QueuedConnection);
  });
}

// Makes the entries first, so a caller can look through the menu without ever opening it.
QMenu* MenuBarItem::entriesMenu() {
  makeEntries();
  return menu_;
}

// Reached from the opening of the menu, from entriesMenu() and from the first paint, in any order;
// an empty makeEntries_ marks the work as done.
void MenuBarItem::makeEntries() {
  if (!makeEntries_) return;
  // The member is emptied before the function runs, so a nested or later call returns at once and
  // no entry is added twice. The local copy keeps the function and its captures alive while it
  // runs.
  const std::function<QList<QAction*>()> make = std::exchange(makeEntries_, nullptr);
  // addAction() takes no ownership; the entries stay with the parent given to menuSubItem().
  for (QAction* entry : make()) menu_->addAction(entry);
}

CustomMenuBar::CustomMenuBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("menuBar"));
  setFixedHeight(32);
  // A QWidget subclass with its own meta-object doesn't paint a style-sheet background unless this
  // is set; the bar would lose its colour and bottom line.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("QWidget#menuBar { background-color: #2A2A2A; border-bottom: 1px solid #3A3A3A; }"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 12, 0);
  row->setSpacing(0);
  const QString product = QStringLiteral("Tarnovella");
  auto* label = new NormalText(product, 13, 500, AppColors::mainText, true, 1, this);
  label->setObjectName(QStringLiteral("productLabel"));
  label->setFixedWidth(int(computeTextWidth(product, getNormalTextStyle(14))));
  row->addWidget(label, 0, Qt::AlignVCenter);

  const QPointer<CustomMenuBar> self(this);
  // Captures the bare char pointer, so the path must be a string literal or something else that
  // outlives the entry.
  auto go = [self](const char* path) { return [self, path] { navigation::go(self, QString::fromLatin1(path)); }; };
  // Only describes the menu: it runs later, inside makeEntries(). The captured this is still valid
  // then, because the MenuBarItem that calls it is a child of the bar.
  auto file = [this, self, go] {
    return QList<QAction*>{
        menuSubItem(
            QStringLiteral("New project"),
            [self] {
              if (self) NewProjectDialog::open(self->dialogParent());
            },
            entryIcon(QStringLiteral("add")), this),
        menuSubItem(
            QStringLiteral("Refresh projects"),
            [self] {
              if (!self) return;
              // The bloc is looked up at the click, not when the entry is made; where none is
              // found, the entry does nothing.
              if (auto bloc = findBlocOrNull<ProjectBloc>(self)) bloc->add(ProjectEvent::RefreshProjects{self.data()});
            },
            entryIcon(QStringLiteral("refresh")), this),
        menuSubItem(QStringLiteral("Close"), go("/home"), entryIcon(QStringLiteral("close")), this),
        // The window's own close: the same question while work runs, the same end.
        menuSubItem(
            QStringLiteral("Quit"),
            [self] {
              if (self) self->window()->close();
            },
            entryIcon(QStringLiteral("exit_to_app")), this),
    };
  };
  auto account = [this, self, go] {
    return QList<QAction*>{
        menuSubItem(QStringLiteral("My Portfolios"), go("/portfolio/dashboard"), entryIcon(QStringLiteral("work")),
                    this),
        menuSubItem(
            QStringLiteral("Sign out"),
            [self] {
              if (!self) return;
              if (auto bloc = findBlocOrNull<AuthenticationBloc>(self)) {
                bloc->add(AuthenticationEvent::SignOut{self.data()});
              }
            },
            entryIcon(QStringLiteral("logout")), this),
    };
  };
  auto settings = [this, go] {
    return QList<QAction*>{
        menuSubItem(QStringLiteral("Performance Settings"), go("/performance-settings"),
                    entryIcon(QStringLiteral("speed")), this),
    };
  };
  // The order of this list is the order of the titles from left to right.
  for (auto& [title, entries] :
       std::vector<std::pair<QString, std::function<QList<QAction*>()>>>{{QStringLiteral("File"), file},
                                                                         {QStringLiteral("Account"), account},
                                                                         {QStringLiteral("Settings"), settings}}) {
    auto* item = new MenuBarItem(title, entries, this);
    menus.push_back(item);
    row->addWidget(item);
  }
  row->addStretch();
}

// Relies on the bar being a direct child of SkeletonPage. Under another parent, or once the routed
// page is gone, the bar itself becomes the parent of the dialog.
QWidget* CustomMenuBar::dialogParent() const {
  // The dialog blurs the page under the bar, which is the shell's routed page.
  if (auto* shell = qobject_cast<SkeletonPage*>(parentWidget())) {
    if (shell->child()) return shell->child();
  }
  return const_cast<CustomMenuBar*>(this);
}

// Matches the whole title, case included, and gives null where no menu has it.
MenuBarItem* CustomMenuBar::menu(const QString& title) const {
  for (MenuBarItem* item : menus) {
    if (item->title() == title) return item;
  }
  return nullptr;
}

// Looking up an entry makes that menu's entries if they weren't made yet, so the result doesn't
// depend on the menu having been opened.
QAction* CustomMenuBar::entry(const QString& menuTitle, const QString& label) const {
  MenuBarItem* item = menu(menuTitle);
  if (!item) return nullptr;
  for (QAction* action : item->entriesMenu()->actions()) {
    if (action->text() == label) return action;
  }
  return nullptr;
}

SkeletonPage::SkeletonPage(QWidget* child, QWidget* parent) : QWidget(parent), child_(child) {
  setObjectName(QStringLiteral("SkeletonPage"));
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, AppColors::background);
  setPalette(p);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Made with the page as its parent, which dialogParent() needs to find the routed page.
  menuBar_ = new CustomMenuBar(this);
  column->addWidget(menuBar_);
  // The stretch gives the routed page all the height below the fixed 32 of the bar. A null child
  // leaves the bar alone in the frame.
  if (child_) column->addWidget(child_, 1);
}

}  // namespace tarnovella
