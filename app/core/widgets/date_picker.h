#pragma once

#include <QDate>

#include <functional>
#include <optional>

class QWidget;

namespace tarnovella {

// The modal date picker of the screens: a calendar limited to the days from `first` to `last`, opened on
// `initial` (brought inside those days). It gives the day picked, or nothing when the user dismisses it.
class DatePicker final {
 public:
  DatePicker() = delete;

  static std::optional<QDate> pick(QWidget* parent, QDate first, QDate last, QDate initial);

  // The platform's picker; tests replace it. It is handed days already in order, `initial` inside them.
  using Chooser = std::function<std::optional<QDate>(QWidget* parent, QDate first, QDate last, QDate initial)>;
  static Chooser chooseDate;
};

}  // namespace tarnovella
