/*
 * Builds the widgets that list pages have in common: busy bars, a scroll area, a search field and
 * a sort button, plus the clearing of a layout before a refill. Each builder returns a widget
 * owned by the parent it is given, so the caller deletes nothing itself. The sort button alone
 * keeps a tie to its caller, through a reference to the caller's flag.
 */
#include "core/widgets/list_page_parts.h"

#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"

namespace tarnovella {

QProgressBar* busyBar(QWidget* parent, int width, const QColor& track) {
  auto* bar = new QProgressBar(parent);
  // Equal minimum and maximum of 0 put QProgressBar in its busy state, which shows movement
  // instead of a percentage.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedSize(width, 4);
  bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 2px; }"
                                    "QProgressBar::chunk { background: #1ABC9C; border-radius: 2px; }")
                         .arg(track.name()));
  return bar;
}

QWidget* centredBusyBar(QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* layout = new QVBoxLayout(holder);
  layout->addStretch();
  layout->addWidget(busyBar(holder), 0, Qt::AlignCenter);
  layout->addStretch();
  return holder;
}

QScrollArea* filledScrollArea(QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The viewport paints the space its widget leaves free, so the colour is set on the viewport's
  // own palette.
  scroll->viewport()->setAutoFillBackground(true);
  QPalette viewport = scroll->viewport()->palette();
  viewport.setColor(QPalette::Window, AppColors::background);
  scroll->viewport()->setPalette(viewport);
  return scroll;
}

QLineEdit* listSearchField(const QString& placeholder, const QString& text, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(QStringLiteral("search"));
  field->setPlaceholderText(placeholder);
  field->setMaximumWidth(420);
  // Set before the field is returned, so restoring the text does not reach the textChanged
  // handlers the caller connects afterwards.
  field->setText(text);
  field->addAction(MaterialIcons::icon(QStringLiteral("search"), 18, AppColors::secondaryText),
                   QLineEdit::LeadingPosition);
  return field;
}

QToolButton* listSortButton(bool& ascending, std::function<void()> onChanged, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QStringLiteral("sort"));
  button->setText(QStringLiteral("Sort"));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setIconSize(QSize(16, 16));
  // `ascending` is itself a reference, so this captures the caller's bool and not a local; the
  // copy kept in the click handler stays good after this function returns.
  auto show = [button, &ascending] {
    button->setIcon(MaterialIcons::icon(ascending ? QStringLiteral("arrow_upward") : QStringLiteral("arrow_downward"),
                                        16, AppColors::mainText));
    button->setToolTip(ascending ? QStringLiteral("Sort A\u2013Z") : QStringLiteral("Sort Z\u2013A"));
  };
  show();
  QObject::connect(button, &QToolButton::clicked, button, [show, onChanged = std::move(onChanged), &ascending] {
    ascending = !ascending;
    show();
    // Called last: the flag and the arrow already show the new order, and nothing here touches the
    // button afterwards, as the callback may rebuild the header holding it.
    if (onChanged) onChanged();
  });
  return button;
}

void discardLayoutItems(QLayout* layout) {
  // takeAt() hands over the item and moves the rest down, so index 0 is right each time until it
  // gives null.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      // Deleted later because the refill may be started by a signal of one of these very widgets.
      // The layout item does not own its widget, so both need deleting.
      w->deleteLater();
    }
    delete item;
  }
}

}  // namespace tarnovella
