#pragma once

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <vector>

namespace tarnovella {

// One entry of a menu: its label at the left, its icon at the right end, 150 wide.
QAction* menuSubItem(const QString& label, std::function<void()> action, const QIcon& icon, QObject* parent);

// A menu of the bar: its title as a button that opens the entries under it. The entries are made when first
// needed (the menu opened or looked into), or once the window has painted its first frame: the page that the bar
// tops comes first.
class MenuBarItem final : public QToolButton {
  Q_OBJECT

 public:
  MenuBarItem(const QString& title, std::function<QList<QAction*>()> entries, QWidget* parent = nullptr);
  QString title() const { return title_; }
  QMenu* entriesMenu();

 private:
  void makeEntries();

  QString title_;
  QMenu* menu_ = nullptr;
  std::function<QList<QAction*>()> makeEntries_;  // empty once made
};

// The application menu bar across the top of every signed-in page.
class CustomMenuBar final : public QWidget {
  Q_OBJECT

 public:
  explicit CustomMenuBar(QWidget* parent = nullptr);
  MenuBarItem* menu(const QString& title) const;
  // The entry of a menu by its label, or null.
  QAction* entry(const QString& menuTitle, const QString& label) const;

 private:
  QWidget* dialogParent() const;
  std::vector<MenuBarItem*> menus;
};

// The frame of the shell route: the menu bar above the routed page.
class SkeletonPage final : public QWidget {
  Q_OBJECT

 public:
  explicit SkeletonPage(QWidget* child, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }
  CustomMenuBar* menuBar() const { return menuBar_; }

 private:
  QPointer<QWidget> child_;
  CustomMenuBar* menuBar_ = nullptr;
};

}  // namespace tarnovella
