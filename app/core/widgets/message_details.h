#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QPlainTextEdit;
class QPushButton;

namespace tarnovella {

// The whole of a toast or snack bar that shows only its first lines, or names only the first few of a list: the
// message, then the list one entry a line, to scroll through and copy.
class MessageDetailsDialog final : public QDialog {
  Q_OBJECT

 public:
  MessageDetailsDialog(const QString& message, const QStringList& details, QWidget* parent);

  QString text() const;
  QPushButton* copyButton() const { return copy_; }
  QPushButton* closeButton() const { return close_; }

 private:
  QPlainTextEdit* view_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* close_ = nullptr;
};

// Opens the details over the window of `context`, without waiting.
MessageDetailsDialog* showMessageDetails(QWidget* context, const QString& message, const QStringList& details);

}  // namespace tarnovella
