#include "core/widgets/tinted_menu.h"

#include <QAction>
#include <QColor>
#include <QStyleOptionMenuItem>

namespace tarnovella {

namespace {
constexpr char kTextColour[] = "tvTextColour";
}  // namespace

void TintedMenu::setTextColour(QAction* action, const QColor& colour) { action->setProperty(kTextColour, colour); }

void TintedMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const {
  QMenu::initStyleOption(option, action);
  const QVariant colour = action ? action->property(kTextColour) : QVariant();
  if (!colour.isValid() || !action->isEnabled()) return;
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    for (QPalette::ColorRole role :
         {QPalette::Text, QPalette::WindowText, QPalette::ButtonText, QPalette::HighlightedText}) {
      option->palette.setColor(group, role, colour.value<QColor>());
    }
  }
}

}  // namespace tarnovella
