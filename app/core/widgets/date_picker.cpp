/*
 * Asks the user for one day in a modal calendar and holds the answer to a range. The public entry
 * puts the bounds in order, brings the starting day between them and passes all three to a
 * replaceable chooser, whose answer is checked against the same bounds again. The default chooser
 * builds its dialog on the stack and waits in a nested event loop until it closes.
 */
#include "core/widgets/date_picker.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/widgets/dialog_return.h"

namespace tarnovella {

DatePicker::Chooser DatePicker::chooseDate = [](QWidget* parent, QDate first, QDate last,
                                                QDate initial) -> std::optional<QDate> {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("datePickerDialog"));
  dialog.setWindowTitle(QStringLiteral("Select Date"));
  dialog.setModal(true);
  auto* column = new QVBoxLayout(&dialog);
  auto* calendar = new QCalendarWidget(&dialog);
  calendar->setDateRange(first, last);
  calendar->setSelectedDate(initial);
  calendar->setGridVisible(false);
  calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  column->addWidget(calendar);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  column->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // A double click or Enter on a day picks it.
  QObject::connect(calendar, &QCalendarWidget::activated, &dialog, &QDialog::accept);
  // Must come before exec(), as it notes the focused widget now and gives the focus back when the
  // dialog finishes.
  returnToWindowOnClose(&dialog);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return calendar->selectedDate();
};

std::optional<QDate> DatePicker::pick(QWidget* parent, QDate first, QDate last, QDate initial) {
  if (!first.isValid() || !last.isValid()) return std::nullopt;
  if (last < first) std::swap(first, last);
  if (!initial.isValid()) initial = last;
  // std::clamp needs first <= last, so the swap has to come before it. For 1 to 10 March, an
  // initial 15 March opens on the 10th.
  initial = std::clamp(initial, first, last);
  if (!chooseDate) return std::nullopt;
  std::optional<QDate> picked = chooseDate(parent, first, last, initial);
  // A picker that gives a day outside the range, or none at all, picks nothing.
  if (picked && (!picked->isValid() || *picked < first || *picked > last)) return std::nullopt;
  return picked;
}

}  // namespace tarnovella
