#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

#include "core/services/picture_request.h"

class QBoxLayout;
class QDialog;
class QVBoxLayout;

namespace tarnovella {

// The look and the small pieces that every portfolio screen shares: the Inter type, the colours that carry
// meaning, snack bars with their times, the public link and the labelled fields of the forms.
namespace portfolio_ui {

inline const QColor kAccent{0x1A, 0xBC, 0x9C};
inline const QColor kSuccess{0x4C, 0xAF, 0x50};
inline const QColor kFailure{0xE5, 0x73, 0x73};
inline const QColor kDanger{0xE5, 0x3E, 0x3E};
inline constexpr std::chrono::milliseconds kMessageTime{4000};
inline constexpr std::chrono::milliseconds kLinkCopiedTime{2000};

// Inter, falling back on the application's families where it is not installed.
QFont font(int pixelSize, int weight = QFont::Normal);

// The style sheet of the portfolio pages and dialogs (buttons by object name: "primary", "outlined",
// "danger", "publish", "unpublish"; fields; framed panels "panel").
QString styleSheet();

void showSuccess(QWidget* context, const QString& message);
void showFailure(QWidget* context, const QString& message);

// The public web app's base address with the scheme http, "/app/portfolio/" and the id.
QString publicUrl(const QString& portfolioId);
// Puts the public link on the clipboard and says so (green, 2 s).
void copyPublicUrl(QWidget* context, const QString& portfolioId);

// The picture of a stored image address at a box in the picture's pixels: an address beginning "http://" or
// "https://" through the network loader, any other text read as a local file through the local loader.
// callbacks.failed also gets an empty address.
void loadPicture(const QString& source, QSize box, QObject* receiver, PictureCallbacks callbacks);
// The picture drawn to fill `size` (logical pixels, at the picture's own ratio), cropped at its centre.
QPixmap coverPixmap(const QPixmap& picture, QSize size, qreal ratio);
// The stand-in for a picture that failed to load: a broken-image icon on the surface colour.
QPixmap brokenImagePixmap(QSize size, qreal ratio);

// A text in Inter and a colour; `maxLines` cuts it there with an ellipsis (none: wraps freely).
class Text final : public QLabel {
  Q_OBJECT

 public:
  Text(const QString& text, int pixelSize, int weight, const QColor& colour, std::optional<int> maxLines = {},
       QWidget* parent = nullptr);
  QString fullText() const { return full_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hasHeightForWidth() const override { return !maxLines_; }

 private:
  QString full_;
  std::optional<int> maxLines_;
};

QPushButton* button(const QString& text, const char* role, QWidget* parent, const QString& icon = {},
                    const QColor& iconColour = QColor(0x10, 0x10, 0x10));

// A label over one bordered input, and under it the message of a rule it broke (hidden while none).
class Field final : public QWidget {
  Q_OBJECT

 public:
  // lines 1: a one-line input; more: a text area that high.
  Field(const QString& label, const QString& hint, int lines, QWidget* parent = nullptr);
  QString text() const;
  void setText(const QString& text);
  void setError(const QString& message);  // empty: none
  QString error() const;
  // For a field with a rule in a form: the line its message takes is kept free from the start, so that the
  // message moves none of the rows below.
  void reserveErrorLine();
  QLineEdit* lineEdit() const { return line_; }
  QPlainTextEdit* textArea() const { return area_; }
  QWidget* input() const;

 private:
  QLineEdit* line_ = nullptr;
  QPlainTextEdit* area_ = nullptr;
  QLabel* error_ = nullptr;
  bool errorLineReserved_ = false;
};

// A modal dialog of the portfolio screens: title, a column for the content, buttons added by the caller.
QVBoxLayout* dialogFrame(QDialog* dialog, const QString& title, int width);
// dialogFrame for a dialog named `name` that is modal and deletes itself when closed.
QVBoxLayout* modalDialogFrame(QDialog* dialog, const QString& name, const QString& title, int width);
// The buttons at the right under a dialog's content: "Cancel", which rejects the dialog, and the confirming one,
// which the caller connects.
struct DialogButtons {
  QPushButton* cancel = nullptr;
  QPushButton* confirm = nullptr;
};
DialogButtons dialogButtons(QDialog* dialog, QBoxLayout* column, const QString& confirmText,
                            const char* confirmRole = "primary");

// The head of a section: its title and, at the right, the button that adds an item.
QWidget* sectionHeader(const QString& title, const QString& addLabel, std::function<void()> onAdd, QWidget* parent);
// The panel of a section without items.
QWidget* emptyPanel(const QString& icon, const QString& line, const QString& detail, QWidget* parent);
QToolButton* iconButton(const QString& icon, const QColor& colour, const QString& toolTip, QWidget* parent);
// Empties `cards` and fills it anew: `count` cards made by `card(i)`, or the panel `empty()` when there are none.
void refillCards(QBoxLayout* cards, int count, const std::function<QWidget*()>& empty,
                 const std::function<QWidget*(int)>& card);
// The edit and delete buttons at the end of an item's card row.
void addItemActions(QBoxLayout* row, QWidget* card, const QString& editTip, const QString& deleteTip,
                    std::function<void()> onEdit, std::function<void()> onDelete, Qt::Alignment alignment = {});
// A small rounded label; `accent` in the accent colour.
QLabel* chip(const QString& text, bool accent, QWidget* parent);
// Asks before a delete: "Cancel" closes, "Delete" (red) closes and then runs onDelete. Shown at once.
QDialog* confirmDelete(QWidget* parent, const QString& title, const QString& text, std::function<void()> onDelete);

// The parts of a comma-separated text (features, tags): none for a blank text, else every part trimmed,
// empty ones kept.
QStringList commaSeparated(const QString& text);

// Widgets side by side that wrap to further lines (the chips of a card).
class FlowLayout final : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int spacing = 6);
  ~FlowLayout() override;
  void addItem(QLayoutItem* item) override;
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override;
  QSize sizeHint() const override { return minimumSize(); }
  QSize minimumSize() const override;

 private:
  int arrange(const QRect& rect, bool place) const;
  QList<QLayoutItem*> items_;
  int gap_;
};

}  // namespace portfolio_ui

}  // namespace tarnovella
