#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

#include "core/widgets/spinner.h"
#include "features/digital_album/domain/entities/digital_album_entity.h"

class QHBoxLayout;

namespace tarnovella {

// The dialogs of the album screen, over the screen with the page behind blurred. Those that a tap outside
// closes do so for a press on the window below (core/widgets/outside_tap.h); the others are modal.
class AlbumDialog : public QDialog {
  Q_OBJECT

 public:
  AlbumDialog(const QString& objectName, bool closesOnOutsideTap, QWidget* parent);
  // Shows it without waiting (the screen and the tests go on while it is open).
  void open() override;
  // Sized to its contents first: wrapped texts get the height they need at the dialog's width.
  void setVisible(bool visible) override;

 protected:
  // Whether a press on the window below may close it now (a dialog with work under way may say no).
  virtual bool mayCloseOnOutsideTap() const { return true; }

 private:
  void fitToContents();

  bool closesOnOutsideTap_;
};

// Asks for a new album's name and description. The name is checked only when "Create Album" is pressed.
class CreateAlbumDialog final : public AlbumDialog {
  Q_OBJECT

 public:
  // Sends the album; an exception it throws leaves the dialog open with a red snack bar.
  using Send = std::function<void(const QString& name, const std::optional<QString>& description)>;
  CreateAlbumDialog(const QString& projectName, Send send, QWidget* parent);

  // The message for a name, none when it may be used.
  static std::optional<QString> validateName(const QString& name);

  QLineEdit* nameField() const { return nameField_; }
  QPlainTextEdit* descriptionField() const { return descriptionField_; }
  QLabel* nameError() const { return nameError_; }
  QPushButton* createButton() const { return createButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  QToolButton* closeButton() const { return closeButton_; }
  bool isSending() const { return sending_; }

 private:
  void create();
  void setSending(bool sending);

  Send send_;
  QLineEdit* nameField_ = nullptr;
  QPlainTextEdit* descriptionField_ = nullptr;
  QLabel* nameError_ = nullptr;
  QPushButton* createButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QToolButton* closeButton_ = nullptr;
  Spinner* createSpinner_ = nullptr;
  bool sending_ = false;
};

// A question with "Cancel" and one confirming button; a tap outside closes it, as "Cancel" does.
class ConfirmDialog final : public AlbumDialog {
  Q_OBJECT

 public:
  struct Form {
    QString objectName;
    QString title;
    QString icon;
    QColor iconColour;
    QStringList lines;  // the first in the main colour, the rest quieter
    QString confirmLabel;
    QColor confirmColour;
  };
  ConfirmDialog(const Form& form, std::function<void()> onConfirm, QWidget* parent);
  QPushButton* confirmButton() const { return confirm_; }
  QPushButton* cancelButton() const { return cancel_; }

 private:
  QPushButton* confirm_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// A title, a message and "OK".
class AlbumErrorDialog final : public AlbumDialog {
  Q_OBJECT

 public:
  AlbumErrorDialog(const QString& title, const QString& message, QWidget* parent);
};

// What an album holds: description, pages, status and the PDF address, with its actions.
class AlbumDetailsDialog final : public AlbumDialog {
  Q_OBJECT

 public:
  AlbumDetailsDialog(const DigitalAlbumEntity& album, std::function<void()> copyPdfUrl, std::function<void()> share,
                     QWidget* parent);
  // The buttons by their labels, in order.
  QStringList buttonLabels() const;
  QPushButton* button(const QString& label) const;
  QStringList lines() const;
};

// A text that the user can select and copy, wrapped anywhere to the width it gets (an address has no blanks to
// wrap at), and as tall as its lines.
class SelectableText final : public QTextEdit {
  Q_OBJECT

 public:
  SelectableText(const QString& text, QWidget* parent);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

// One page large, with its number (its place in the album, from 1), file name and size.
class PageDetailDialog final : public AlbumDialog {
  Q_OBJECT

 public:
  PageDetailDialog(const AlbumPageEntity& page, int number, bool mobile, QWidget* parent);
  QStringList captionLines() const;
  bool imageFailed() const { return failed_; }
  bool imageShown() const { return shown_; }

 private:
  QStringList caption_;
  bool failed_ = false;
  bool shown_ = false;
};

// The picture of a page tile: the thumbnail when it can serve, else the full image; a failed thumbnail falls
// back to the full image, a failed full image to the broken-image icon.
class PageImage final : public QLabel {
  Q_OBJECT

 public:
  enum class Source { thumbnail, full, broken };
  PageImage(const AlbumPageEntity& page, QSize size, QWidget* parent);
  Source source() const { return source_; }
  bool isLoading() const { return loading_; }
  // Whether a page's thumbnail address is used at all (present, not empty, not the image, http or https).
  static bool thumbnailUsable(const AlbumPageEntity& page);

 private:
  void load(const QString& url);
  void fail(const QString& error);

  AlbumPageEntity page_;
  Source source_ = Source::full;
  bool loading_ = true;
  Spinner* spinner_ = nullptr;
};

// One page in the strip: its picture, its number (its place in the strip, from 1), a drag mark and the remove
// button.
class PageTile final : public QFrame {
  Q_OBJECT

 public:
  PageTile(const AlbumPageEntity& page, int number, bool mobile, QWidget* parent);
  const AlbumPageEntity& page() const { return page_; }
  PageImage* image() const { return image_; }
  QLabel* badge() const { return badge_; }
  QToolButton* removeButton() const { return remove_; }

 Q_SIGNALS:
  void removeRequested();
  void detailsRequested();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  AlbumPageEntity page_;
  PageImage* image_ = nullptr;
  QLabel* badge_ = nullptr;
  QToolButton* remove_ = nullptr;
};

// The pages of an album card in a horizontal row that scrolls (by its bar and by the wheel, plain or with Shift)
// and can be reordered by dragging a tile.
class PageStrip final : public QWidget {
  Q_OBJECT

 public:
  PageStrip(const DigitalAlbumEntity& album, bool mobile, QWidget* parent);
  QList<PageTile*> tiles() const { return tiles_; }
  QWidget* hint() const { return hint_; }
  QWidget* emptyBox() const { return empty_; }
  QScrollArea* scrollArea() const { return scroll_; }
  // How far the row is scrolled, and the same put back on a strip made again for a new state (as soon as the
  // row is laid out wide enough for it, unless the user scrolled first).
  int scrollOffset() const;
  void restoreScrollOffset(int offset);
  // The slot a drop at x (in row coordinates) lands in: 0 before the first tile .. the tile count after the last.
  int slotAt(int x) const;

 Q_SIGNALS:
  // The dragged tile's index and the slot it was dropped in, counted before the tile is taken out.
  void reorderRequested(int oldIndex, int newIndex);
  void removeRequested(const AlbumPageEntity& page);
  void detailsRequested(const AlbumPageEntity& page);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QList<PageTile*> tiles_;
  QWidget* hint_ = nullptr;
  QWidget* empty_ = nullptr;
  QWidget* row_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  int pendingOffset_ = -1;
  int pressed_ = -1;
  QPoint pressAt_;
  bool dragging_ = false;
  QPoint grabOffset_;
};

}  // namespace tarnovella
