/*
 * Shows a message and its list of details as one read-only, selectable text in a dialog of its
 * own. The constructor joins the text, builds the buttons, sizes the dialog to the parent's window
 * and arranges for focus to return there. The opening function shows it without blocking, and the
 * dialog deletes itself once closed.
 */
#include "core/widgets/message_details.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/theme/app_theme.h"
#include "core/utils/clipboard.h"
#include "core/widgets/dialog_return.h"
#include "core/widgets/normal_text.h"

namespace tarnovella {

MessageDetailsDialog::MessageDetailsDialog(const QString& message, const QStringList& details, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("messageDetails"));
  setWindowTitle(QStringLiteral("Details"));
  setAttribute(Qt::WA_DeleteOnClose);
  setStyleSheet(
      QStringLiteral("QDialog#messageDetails { background-color: #2A2A2A; }"
                     "QPlainTextEdit { background-color: #1E1E1E; color: #E8E8E8; border: 1px solid #3A3A3A;"
                     " border-radius: 6px; padding: 6px; }"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 16);
  column->setSpacing(12);
  column->addWidget(
      new NormalText(QStringLiteral("Details"), 16, QFont::DemiBold, AppColors::mainText, false, 1, this));
  view_ = new QPlainTextEdit(this);
  view_->setObjectName(QStringLiteral("messageDetailsText"));
  view_->setReadOnly(true);
  view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  QString text = message;
  // Message "Failed" with details "a" and "b" becomes Failed, an empty line, a, b. With no details
  // the message stands alone.
  if (!details.isEmpty()) text += QStringLiteral("\n\n") + details.join(u'\n');
  view_->setPlainText(text);
  column->addWidget(view_, 1);
  auto* row = new QHBoxLayout;
  row->addStretch();
  copy_ = new QPushButton(QStringLiteral("Copy"), this);
  copy_->setCursor(Qt::PointingHandCursor);
  connect(copy_, &QPushButton::clicked, this, [this] { copyToClipboard(view_->toPlainText()); });
  row->addWidget(copy_);
  close_ = new QPushButton(QStringLiteral("Close"), this);
  close_->setCursor(Qt::PointingHandCursor);
  close_->setDefault(true);
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
  row->addWidget(close_);
  column->addLayout(row);
  const QWidget* window = parent ? parent->window() : nullptr;
  // Leaves 32 pixels free on either side where the limits allow: a window 500 wide gives 436, one
  // 300 wide gives 280 (not 236), and one 1200 wide gives 560.
  const int width = window ? std::clamp(window->width() - 64, 280, 560) : 520;
  const int height = window ? std::clamp(window->height() - 96, 220, 440) : 400;
  resize(width, height);
  // Runs while the dialog is still unshown, so the focus it notes is that of the window below.
  returnToWindowOnClose(this);
}

QString MessageDetailsDialog::text() const { return view_->toPlainText(); }

MessageDetailsDialog* showMessageDetails(QWidget* context, const QString& message, const QStringList& details) {
  // The returned pointer is good only until the dialog closes, because of WA_DeleteOnClose; a
  // caller that keeps it should hold a QPointer.
  auto* dialog = new MessageDetailsDialog(message, details, context ? context->window() : nullptr);
  dialog->open();
  return dialog;
}

}  // namespace tarnovella
