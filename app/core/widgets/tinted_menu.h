#pragma once

#include <QMenu>

class QColor;

namespace tarnovella {

// A pop-up menu in which an entry may have a colour of its own for its text, as its icon has (a red "Delete"):
// a style sheet colours every entry of a menu alike. The menu's sheet must set no text colour, for the menu or its
// entries (a sheet's colour is laid over every entry's): the others take the theme's.
class TintedMenu final : public QMenu {
  Q_OBJECT

 public:
  using QMenu::QMenu;

  static void setTextColour(QAction* action, const QColor& colour);

 protected:
  void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
};

}  // namespace tarnovella
