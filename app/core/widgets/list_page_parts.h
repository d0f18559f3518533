#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

class QLayout;
class QLineEdit;
class QProgressBar;
class QScrollArea;
class QToolButton;
class QWidget;

namespace tarnovella {

// An endless thin bar in the accent colour, for work whose length is not known: `width` long, 4 high, on a
// track of `track`.
QProgressBar* busyBar(QWidget* parent, int width = 160, const QColor& track = QColor(0x2A, 0x2A, 0x2A));

// The busy bar in the middle of a widget of its own, for a page that waits for its content.
QWidget* centredBusyBar(QWidget* parent);

// A scroll area with no frame that keeps its widget as wide as the view and fills the rest with the
// page's background.
QScrollArea* filledScrollArea(QWidget* parent);

// A search field with the magnifier at its start, holding `text` already.
QLineEdit* listSearchField(const QString& placeholder, const QString& text, QWidget* parent);

// "Sort" with an arrow for the order `ascending` holds; each click turns that order round, then calls
// `onChanged`. `ascending` is the page's own, kept across the rebuilds of its header: the page owns the
// button, so the flag outlives every click.
QToolButton* listSortButton(bool& ascending, std::function<void()> onChanged, QWidget* parent);

// Empties a layout that is about to be filled again: its widgets are hidden at once (so none is drawn or
// laid out meanwhile) and deleted later.
void discardLayoutItems(QLayout* layout);

// The widgets of a list that are still alive.
template <typename T>
QList<T*> livePointers(const QList<QPointer<T>>& list) {
  QList<T*> out;
  for (const auto& item : list) {
    if (item) out << item.data();
  }
  return out;
}

}  // namespace tarnovella
