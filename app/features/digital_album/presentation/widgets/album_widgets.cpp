/*
 * Builds the album screen's dialogs and its horizontal strip of page tiles. The dialogs share a
 * base class that styles them, makes them modal and fits their height when they are shown. User
 * decisions leave through callbacks or Qt signals, and nothing here changes the album itself: the
 * strip reports a reorder, a removal or a request for details and puts a dragged tile back in its
 * place. Pictures load asynchronously, so the handlers that finish a load first check that their
 * widget still exists.
 */
#include "features/digital_album/presentation/widgets/album_widgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <memory>

#include "core/bloc/dev_log.h"
#include "core/services/network_image_loader.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/utils/log_address.h"
#include "core/widgets/blur_behind.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/outside_tap.h"
#include "core/widgets/snack_bars.h"
#include "core/widgets/transparent_scroll.h"
#include "features/digital_album/presentation/widgets/album_texts.h"

namespace tarnovella {
namespace {

const QColor kAccent(0x1A, 0xBC, 0x9C);
const QColor kRed(0xE5, 0x73, 0x73);
const QColor kTileGrey(0x3A, 0x3A, 0x3A);

// The selectors depend on names set elsewhere: "secondary" is a role that dialogButton() stores as
// the object name, and the "invalid" property is set by CreateAlbumDialog::create().
const char* kDialogStyle =
    "QDialog { background-color: #2A2A2A; border: 1px solid #3A3A3A; border-radius: 12px; }"
    "QLineEdit, QPlainTextEdit { background-color: #1E1E1E; color: #E8E8E8; border: 1px solid #3A3A3A;"
    "  border-radius: 8px; padding: 8px 10px; font-size: 13px; }"
    "QLineEdit:focus, QPlainTextEdit:focus { border: 1px solid #1ABC9C; }"
    "QLineEdit[invalid=\"true\"] { border: 1px solid #E57373; }"
    "QLineEdit:disabled, QPlainTextEdit:disabled { color: #8A8A8A; }"
    "QPushButton { border-radius: 8px; padding: 9px 16px; font-size: 13px; font-weight: 500; }"
    "QPushButton#secondary { background-color: transparent; color: #B3B3B3; border: 1px solid #3A3A3A; }"
    "QPushButton:disabled { color: #8A8A8A; }";

// A name the upload makes of the page's number at the time ("page_3.jpg") tells a number a reorder or a removal
// may since have changed: it is shown with the page's number now. Any other name is the file's own.
QString shownFileName(const QString& stored, int number) {
  // Static, so the pattern is compiled once. The captured extension is kept: "page_3.jpg" shown as
  // page 5 becomes "page_5.jpg". A name with a second dot, such as "page_3.tar.gz", or with no dot
  // at all does not match and is shown as stored.
  static const QRegularExpression uploadName(QStringLiteral("^page_\\d+(\\.[^.]*)$"));
  const QRegularExpressionMatch match = uploadName.match(stored);
  return match.hasMatch() ? QStringLiteral("page_%1").arg(number) + match.captured(1) : stored;
}

QPushButton* dialogButton(const QString& text, const char* role, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(role));
  // QDialog presses an auto-default button when Enter is typed in a line edit. With both flags
  // off, Enter in a field neither submits nor cancels the form.
  b->setAutoDefault(false);
  b->setDefault(false);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// The button's own sheet wins over the dialog's where the two conflict, so this sets the colours
// while radius, padding and font still come from kDialogStyle.
QPushButton* filledButton(const QString& text, const QColor& colour, QWidget* parent) {
  auto* b = dialogButton(text, "primary", parent);
  b->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: #FFFFFF; border: none; }"
                                  "QPushButton:disabled { background-color: #3A3A3A; color: #8A8A8A; }")
                       .arg(colour.name()));
  return b;
}

QLabel* iconLabel(const QString& name, int size, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(MaterialIcons::pixmap(name, size, colour));
  label->setFixedSize(size, size);
  return label;
}

// Measures the top-level window that holds the widget. A null widget, as for a dialog without a
// parent, falls back to the primary screen's free area, and to a fixed number when there is no
// screen.
int windowHeight(const QWidget* widget) {
  if (widget && widget->window()) return widget->window()->height();
  return QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableSize().height() : 800;
}
int windowWidth(const QWidget* widget) {
  if (widget && widget->window()) return widget->window()->width();
  return QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableSize().width() : 1200;
}

// An error of a picture download as it may stand in a log line: the address in it without its token.
QString errorForLog(QString error, const QString& url) {
  // Replacing an empty string would insert the new text between the characters of the message, so
  // an empty address leaves the error unchanged.
  if (!url.isEmpty()) error.replace(url, addressForLog(url));
  return error;
}

}  // namespace

// --- dialogs ---

AlbumDialog::AlbumDialog(const QString& objectName, bool closesOnOutsideTap, QWidget* parent)
    : QDialog(parent), closesOnOutsideTap_(closesOnOutsideTap) {
  setObjectName(objectName);
  // The dialog deletes itself once closed, so it must be created with new, and a caller must not
  // use a plain pointer to it after that. Qt defers the deletion to the event loop, which lets
  // button handlers go on working after accept().
  setAttribute(Qt::WA_DeleteOnClose);
  setStyleSheet(QString::fromLatin1(kDialogStyle));
  setModal(true);
  if (parent) new BlurBehind(this, 4);
  if (closesOnOutsideTap) closeOnOutsideTap(this, [this] { return mayCloseOnOutsideTap(); });
}

// Returns at once, without an event loop of its own, so results must come through callbacks or
// signals. QDialog::open() would switch to window modality; this keeps the application modality
// set in the constructor.
void AlbumDialog::open() {
  show();
  raise();
  activateWindow();
}

// show(), open() and exec() all end up here, so fitting at this point covers each way of showing
// the dialog. A dialog that is already visible keeps its size.
void AlbumDialog::setVisible(bool visible) {
  if (visible && !isVisible()) fitToContents();
  QDialog::setVisible(visible);
}

void AlbumDialog::fitToContents() {
  // Fonts and paddings from the style sheet take effect on polishing. Without this the size hints
  // below would be measured with unstyled widgets.
  ensurePolished();
  QLayout* column = layout();
  if (!column) return;
  column->activate();
  // A size set with resize(), as PageDetailDialog does, is respected; otherwise the layout's hint
  // is the starting point. The minimum and maximum are applied before the height is worked out,
  // because that height depends on the final width.
  QSize size = testAttribute(Qt::WA_Resized) ? this->size() : sizeHint();
  size = size.expandedTo(minimumSize()).boundedTo(maximumSize());
  // A window is sized from its texts' one-line hints; at its width they may need more lines.
  if (column->hasHeightForWidth()) size.setHeight(std::max(size.height(), column->totalHeightForWidth(size.width())));
  // The height needed for wrapped text may have passed the maximum, so the limit is applied again.
  size = size.boundedTo(maximumSize());
  // Raising the minimum keeps the window from being made shorter than its contents need. A larger
  // minimum set earlier stays.
  setMinimumHeight(std::max(minimumHeight(), size.height()));
  resize(size);
}

// The false passed to the base class turns off closing by a click outside, so a stray click cannot
// discard typed text.
CreateAlbumDialog::CreateAlbumDialog(const QString& projectName, Send send, QWidget* parent)
    : AlbumDialog(QStringLiteral("CreateAlbumDialog"), false, parent), send_(std::move(send)) {
  setWindowTitle(QStringLiteral("Create Digital Album"));
  // Leaves 16 pixels on each side within the bounds 300 and 420: a parent window 400 wide gives
  // 368, one 1000 wide gives 420, and one 200 wide still gives 300.
  setFixedWidth(std::min(420, std::max(300, windowWidth(parent) - 32)));
  // At most 60 percent of the window's height, but never limited below 320: a height of 1000
  // allows 600, while 500 would give 300 and is raised to 320.
  setMaximumHeight(std::max(320, int(windowHeight(parent) * 0.6)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(20, 18, 12, 14);
  headerRow->setSpacing(12);
  auto* badge = new QLabel(header);
  badge->setFixedSize(40, 40);
  badge->setAlignment(Qt::AlignCenter);
  badge->setPixmap(MaterialIcons::pixmap(QStringLiteral("photo_album"), 22, kAccent));
  badge->setStyleSheet(QStringLiteral("background-color: rgba(26, 188, 156, 30); border-radius: 10px;"));
  headerRow->addWidget(badge, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(new NormalText(QStringLiteral("Create Digital Album"), 17, QFont::DemiBold, AppColors::mainText,
                                   false, 1, header));
  titles->addWidget(new NormalText(QStringLiteral("Organize your photos into a beautiful digital album"), 12,
                                   QFont::Normal, AppColors::secondaryText, false, 2, header));
  headerRow->addLayout(titles, 1);
  closeButton_ = new QToolButton(header);
  closeButton_->setObjectName(QStringLiteral("closeButton"));
  closeButton_->setIcon(MaterialIcons::icon(QStringLiteral("close"), 20, AppColors::secondaryText));
  closeButton_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 4px; }"));
  headerRow->addWidget(closeButton_, 0, Qt::AlignTop);
  column->addWidget(header);

  // Only the fields scroll. The header and the footer are added to the outer column, so the close,
  // cancel and create buttons stay in view when the height limit is reached.
  auto* scroll = transparentScrollArea(this);
  auto* body = new QWidget(scroll);
  body->setStyleSheet(QStringLiteral("background: transparent;"));
  auto* fields = new QVBoxLayout(body);
  fields->setContentsMargins(20, 6, 20, 6);
  fields->setSpacing(8);
  auto* nameTitle = new QHBoxLayout;
  nameTitle->setSpacing(6);
  nameTitle->addWidget(iconLabel(QStringLiteral("title"), 16, AppColors::secondaryText, body));
  nameTitle->addWidget(
      new NormalText(QStringLiteral("Album Name"), 13, QFont::Medium, AppColors::mainText, false, 1, body), 1);
  fields->addLayout(nameTitle);
  nameField_ = new QLineEdit(body);
  nameField_->setObjectName(QStringLiteral("nameField"));
  nameField_->setPlaceholderText(QStringLiteral("Enter album name"));
  fields->addWidget(nameField_);
  nameError_ = new QLabel(body);
  nameError_->setObjectName(QStringLiteral("nameError"));
  nameError_->setStyleSheet(QStringLiteral("color: #E57373; font-size: 12px;"));
  nameError_->hide();
  fields->addWidget(nameError_);
  fields->addSpacing(6);
  fields->addWidget(
      new NormalText(QStringLiteral("Description"), 13, QFont::Medium, AppColors::mainText, false, 1, body));
  fields->addWidget(new NormalText(QStringLiteral("Optional - Add a description to help identify this album"), 11,
                                   QFont::Normal, AppColors::mutedText, false, 2, body));
  descriptionField_ = new QPlainTextEdit(body);
  descriptionField_->setObjectName(QStringLiteral("descriptionField"));
  descriptionField_->setPlaceholderText(QStringLiteral("Enter album description (optional)"));
  // Tab moves on to the next control instead of typing a tab character into the description.
  descriptionField_->setTabChangesFocus(true);
  const int lineHeight = descriptionField_->fontMetrics().lineSpacing();
  // Room for three lines of text. The extra 24 pixels cover the sheet's 8 pixel padding and 1
  // pixel border at top and bottom, with a little to spare; a line spacing of 16 gives 72.
  descriptionField_->setFixedHeight(lineHeight * 3 + 24);
  fields->addWidget(descriptionField_);
  fields->addSpacing(6);
  auto* info = new QFrame(body);
  info->setObjectName(QStringLiteral("projectInfo"));
  info->setStyleSheet(
      QStringLiteral("QFrame#projectInfo { background-color: rgba(26, 188, 156, 18);"
                     "  border: 1px solid rgba(26, 188, 156, 60); border-radius: 8px; }"));
  auto* infoRow = new QHBoxLayout(info);
  infoRow->setContentsMargins(12, 10, 12, 10);
  infoRow->setSpacing(10);
  infoRow->addWidget(iconLabel(QStringLiteral("folder"), 18, kAccent, info));
  auto* infoTexts = new QVBoxLayout;
  infoTexts->setSpacing(0);
  infoTexts->addWidget(
      new NormalText(QStringLiteral("Project"), 11, QFont::Normal, AppColors::mutedText, false, 1, info));
  auto* projectLabel = new NormalText(projectName, 13, QFont::Medium, AppColors::mainText, false, 1, info);
  projectLabel->setObjectName(QStringLiteral("projectName"));
  infoTexts->addWidget(projectLabel);
  infoRow->addLayout(infoTexts, 1);
  fields->addWidget(info);
  fields->addStretch();
  scroll->setWidget(body);
  column->addWidget(scroll, 1);

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(20, 12, 20, 18);
  footer->setSpacing(12);
  cancelButton_ = dialogButton(QStringLiteral("Cancel"), "secondary", this);
  createButton_ = filledButton(QStringLiteral("Create Album"), kAccent, this);
  createButton_->setIcon(MaterialIcons::icon(QStringLiteral("add"), 18, Qt::white));
  // The spinner is a child of the button but in no layout, so setSending() has to place it.
  createSpinner_ = new Spinner(16, 2, Qt::white, createButton_);
  createSpinner_->hide();
  footer->addWidget(cancelButton_, 1);
  footer->addWidget(createButton_, 2);
  column->addLayout(footer);

  connect(closeButton_, &QToolButton::clicked, this, &QDialog::reject);
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
  connect(createButton_, &QPushButton::clicked, this, &CreateAlbumDialog::create);
}

// Returns the message to show, or nullopt for an acceptable name. Surrounding blanks do not count:
// "  ab " is trimmed to two characters and refused, "abc" passes. create() trims in the same way
// before sending, so the text that is checked is the text that is sent.
std::optional<QString> CreateAlbumDialog::validateName(const QString& name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("Album name is required");
  if (trimmed.size() < 3) return QStringLiteral("Album name must be at least 3 characters");
  return std::nullopt;
}

// Switches the whole form between editing and waiting. It must be called with false again if the
// dialog is to stay usable after a failed send.
void CreateAlbumDialog::setSending(bool sending) {
  sending_ = sending;
  for (QWidget* w :
       std::initializer_list<QWidget*>{nameField_, descriptionField_, closeButton_, cancelButton_, createButton_})
    w->setEnabled(!sending);
  createButton_->setText(sending ? QStringLiteral("Creating...") : QStringLiteral("Create Album"));
  createButton_->setIcon(sending ? QIcon() : MaterialIcons::icon(QStringLiteral("add"), 18, Qt::white));
  // The button's height is known only once it has been laid out, so the spinner is centred on each
  // call: a 36 pixel button and a 16 pixel spinner give a top of 10.
  createSpinner_->move(14, (createButton_->height() - createSpinner_->height()) / 2);
  createSpinner_->setVisible(sending);
}

void CreateAlbumDialog::create() {
  // If sending lets events run, a second click must not start another album.
  if (sending_) return;
  const std::optional<QString> invalid = validateName(nameField_->text());
  nameField_->setProperty("invalid", invalid.has_value());
  // Qt does not re-evaluate property selectors when a property changes. Unpolishing and polishing
  // makes the red border appear or vanish with the new value.
  nameField_->style()->unpolish(nameField_);
  nameField_->style()->polish(nameField_);
  nameError_->setText(invalid.value_or(QString()));
  nameError_->setVisible(invalid.has_value());
  if (invalid) return;
  setSending(true);
  const QString name = nameField_->text().trimmed();
  const QString description = descriptionField_->toPlainText().trimmed();
  // Snack bars go on the parent, because this dialog is about to close and would take its own
  // children with it. Without a parent the dialog itself has to serve.
  QWidget* screen = parentWidget() ? parentWidget() : this;
  try {
    // A normal return counts as success and a std::exception as failure. A blank description is
    // passed as nullopt rather than as an empty string. On failure the form is enabled again and
    // stays open with the typed texts intact.
    send_(name, description.isEmpty() ? std::nullopt : std::optional<QString>(description));
  } catch (const std::exception& error) {
    setSending(false);
    SnackBars::show(screen, QStringLiteral("Failed to create album: ") + QString::fromUtf8(error.what()), kRed);
    return;
  }
  SnackBars::show(screen, QStringLiteral("Album \"") + name + QStringLiteral("\" created successfully!"),
                  AlbumColours::success);
  accept();
}

ConfirmDialog::ConfirmDialog(const Form& form, std::function<void()> onConfirm, QWidget* parent)
    : AlbumDialog(form.objectName, true, parent) {
  setWindowTitle(form.title);
  setFixedWidth(std::min(440, std::max(300, windowWidth(parent) - 32)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(12);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(10);
  titleRow->addWidget(iconLabel(form.icon, 24, form.iconColour, this));
  titleRow->addWidget(new NormalText(form.title, 17, QFont::DemiBold, AppColors::mainText, false, 1, this), 1);
  column->addLayout(titleRow);
  // The first line is the main question or statement, larger and brighter; the following ones are
  // smaller secondary text.
  for (int i = 0; i < form.lines.size(); ++i) {
    column->addWidget(new NormalText(form.lines[i], i == 0 ? 14 : 12, QFont::Normal,
                                     i == 0 ? AppColors::mainText : AppColors::secondaryText, false, {}, this));
  }
  auto* row = new QHBoxLayout;
  row->addStretch();
  cancel_ = dialogButton(QStringLiteral("Cancel"), "secondary", this);
  confirm_ = filledButton(form.confirmLabel, form.confirmColour, this);
  row->addWidget(cancel_);
  row->addWidget(confirm_);
  column->addSpacing(4);
  column->addLayout(row);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // The dialog is closed before the action runs, so a dialog or snack bar the action opens does
  // not compete with this modal one. The handler owns its callback and outlives accept(), as
  // deletion is deferred. An empty callback just closes the dialog.
  connect(confirm_, &QPushButton::clicked, this, [this, onConfirm = std::move(onConfirm)] {
    accept();
    if (onConfirm) onConfirm();
  });
}

// Takes no callback: OK and a click outside both do nothing but close it.
AlbumErrorDialog::AlbumErrorDialog(const QString& title, const QString& message, QWidget* parent)
    : AlbumDialog(QStringLiteral("AlbumErrorDialog"), true, parent) {
  setWindowTitle(title);
  setFixedWidth(std::min(440, std::max(300, windowWidth(parent) - 32)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(12);
  column->addWidget(new NormalText(title, 17, QFont::DemiBold, AppColors::mainText, false, 1, this));
  column->addWidget(new NormalText(message, 13, QFont::Normal, AppColors::secondaryText, false, {}, this));
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* ok = filledButton(QStringLiteral("OK"), kAccent, this);
  row->addWidget(ok);
  column->addLayout(row);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// Shows only what the album has: the description, the address and two of the buttons depend on its
// data. Each callback is moved into its button's handler, so it is dropped unused when that button
// is not made.
AlbumDetailsDialog::AlbumDetailsDialog(const DigitalAlbumEntity& album, std::function<void()> copyPdfUrl,
                                       std::function<void()> share, QWidget* parent)
    : AlbumDialog(QStringLiteral("AlbumDetailsDialog"), true, parent) {
  setWindowTitle(album.name);
  setFixedWidth(std::min(480, std::max(300, windowWidth(parent) - 32)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(8);
  auto* title = new NormalText(album.name, 18, QFont::DemiBold, AppColors::mainText, false, {}, this);
  title->setObjectName(QStringLiteral("albumName"));
  column->addWidget(title);
  column->addSpacing(4);
  const auto line = [&](const QString& text, const QColor& colour, int weight) {
    auto* label = new NormalText(text, 13, weight, colour, false, {}, this);
    // The mark lets lines() pick out these labels; the title is a label too but carries no mark.
    label->setProperty("detailLine", true);
    column->addWidget(label);
  };
  // An empty description is treated like a missing one, so no heading stands above nothing.
  if (album.description && !album.description->isEmpty()) {
    line(QStringLiteral("Description:"), AppColors::mainText, QFont::DemiBold);
    line(*album.description, AppColors::secondaryText, QFont::Normal);
  }
  line(QStringLiteral("Pages: ") + QString::number(album.pages.size()), AppColors::mainText, QFont::Normal);
  line(QStringLiteral("Status: ") + albumStatusLabel(album.status), AppColors::mainText, QFont::Normal);
  if (album.pdfUrl) {
    line(QStringLiteral("PDF URL:"), AppColors::mainText, QFont::DemiBold);
    auto* address = new SelectableText(*album.pdfUrl, this);
    address->setObjectName(QStringLiteral("pdfUrl"));
    column->addWidget(address);
  }
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* close = dialogButton(QStringLiteral("Close"), "secondary", this);
  row->addWidget(close);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  if (album.pdfUrl) {
    auto* copy = filledButton(QStringLiteral("Copy PDF URL"), QColor(0x4C, 0xAF, 0x50), this);
    row->addWidget(copy);
    connect(copy, &QPushButton::clicked, this, [this, copyPdfUrl = std::move(copyPdfUrl)] {
      accept();
      if (copyPdfUrl) copyPdfUrl();
    });
  }
  // Sharing depends on the status alone, not on the address: a ready album without a PDF address
  // offers Share but no copy button.
  if (album.status == AlbumStatus::ready || album.status == AlbumStatus::shared) {
    auto* shareButton = filledButton(QStringLiteral("Share"), kAccent, this);
    row->addWidget(shareButton);
    connect(shareButton, &QPushButton::clicked, this, [this, share = std::move(share)] {
      accept();
      if (share) share();
    });
  }
  column->addSpacing(8);
  column->addLayout(row);
}

// Finds the push buttons in the order they were created. A shared album with a PDF address gives
// "Close", "Copy PDF URL", "Share".
QStringList AlbumDetailsDialog::buttonLabels() const {
  QStringList labels;
  for (QPushButton* b : findChildren<QPushButton*>()) labels << b->text();
  return labels;
}

// Returns the first button whose text equals the label exactly, or null. The dialog keeps
// ownership, so the pointer is valid only as long as the dialog lives.
QPushButton* AlbumDetailsDialog::button(const QString& label) const {
  for (QPushButton* b : findChildren<QPushButton*>())
    if (b->text() == label) return b;
  return nullptr;
}

// Gathers the marked labels from top to bottom, then the address, which is a text edit and so is
// not found among the labels. Two pages, ready and with an address, give "Pages: 2", "Status:
// Ready", "PDF URL:" and the address itself.
QStringList AlbumDetailsDialog::lines() const {
  QStringList out;
  for (QLabel* label : findChildren<QLabel*>()) {
    if (label->property("detailLine").toBool()) out << label->text();
  }
  if (auto* address = findChild<SelectableText*>(QStringLiteral("pdfUrl"))) out << address->toPlainText();
  return out;
}

SelectableText::SelectableText(const QString& text, QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  setPlainText(text);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // An address has hardly any word boundaries. Breaking anywhere when needed keeps a long one
  // inside the width, which matters because both scroll bars are off.
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  document()->setDocumentMargin(0);
  setStyleSheet(
      QStringLiteral("QTextEdit { background: transparent; color: #1ABC9C; font-size: 12px; border: none;"
                     "  padding: 0; margin: 0; }"));
  setViewportMargins(0, 0, 0, 0);
  setContentsMargins(0, 0, 0, 0);
  viewport()->setAutoFillBackground(false);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Without this flag the layout would not call heightForWidth(), and the dialog's fitting would
  // reserve too little height for a wrapped address.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int SelectableText::heightForWidth(int width) const {
  // Measures a copy, because setting a text width on the live document would disturb its layout on
  // screen. The clone has no parent, so the unique_ptr must free it.
  const std::unique_ptr<QTextDocument> measured(document()->clone());
  measured->setDefaultFont(font());
  // A negative text width means no wrapping at all in QTextDocument, so a very small width is held
  // at 1.
  measured->setTextWidth(std::max(1, width - 2 * frameWidth()));
  // Rounded up so that a fractional height does not cut off the last line.
  return int(std::ceil(measured->size().height())) + 2 * frameWidth();
}

// Its layout gives it a width and asks for the height at that width; the hints only say what one line needs.
QSize SelectableText::sizeHint() const {
  // The extra pixel absorbs rounding, so a text that just fits on one line is not wrapped.
  const int oneLine = fontMetrics().horizontalAdvance(toPlainText()) + 2 * frameWidth() + 1;
  // Long texts ask for 400 pixels and a matching height: one 900 pixels long needs at least three
  // lines at that width.
  const int width = std::min(oneLine, 400);
  return QSize(width, heightForWidth(width));
}

QSize SelectableText::minimumSizeHint() const { return QSize(40, fontMetrics().lineSpacing() + 2 * frameWidth()); }

void SelectableText::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  // A new width may need another number of lines, so the layout is told to ask for the height
  // again.
  updateGeometry();
}

PageDetailDialog::PageDetailDialog(const AlbumPageEntity& page, int number, bool mobile, QWidget* parent)
    : AlbumDialog(QStringLiteral("PageDetailDialog"), true, parent) {
  // On mobile the dialog takes 95 percent of the window's width. Elsewhere it leaves 16 pixels on
  // each side up to a limit of 800, so a window 700 wide gives 668.
  const int maxWidth = mobile ? int(windowWidth(parent) * 0.95) : std::min(800, windowWidth(parent) - 32);
  const int maxHeight = int(windowHeight(parent) * 0.9);
  setFixedWidth(maxWidth);
  setMaximumHeight(maxHeight);
  // The appended rule is as specific as the one in the shared sheet and comes later, so its
  // background wins while the border and radius remain.
  setStyleSheet(styleSheet() + QStringLiteral("QDialog { background-color: #1E1E1E; }"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* holder = new QWidget(this);
  auto* holderLayout = new QVBoxLayout(holder);
  holderLayout->setContentsMargins(12, 12, 12, 12);
  auto* image = new QLabel(holder);
  image->setObjectName(QStringLiteral("pageImage"));
  image->setAlignment(Qt::AlignCenter);
  image->setMinimumSize(400, 300);
  image->setStyleSheet(QStringLiteral("background-color: #262626; border-radius: 10px;"));
  auto* spinner = new Spinner(40, 3, kAccent, image);
  // Centres the 40 pixel spinner in the label's minimum size of 400 by 300: (400 - 40) / 2 = 180
  // and (300 - 40) / 2 = 130.
  spinner->move(180, 130);
  holderLayout->addWidget(image, 1);
  column->addWidget(holder, 1);

  // Floats over the picture instead of taking space in the column, so it is positioned by hand
  // below.
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("closeButton"));
  close->setIcon(MaterialIcons::icon(QStringLiteral("close"), 20, Qt::white));
  close->setFixedSize(36, 36);
  close->setStyleSheet(
      QStringLiteral("QToolButton { background-color: rgba(0, 0, 0, 150); border: none;"
                     "  border-radius: 18px; }"));
  connect(close, &QToolButton::clicked, this, &QDialog::reject);

  // The number is the one handed in by the caller, and shownFileName() puts the same number into a
  // generated file name so the two lines agree. A missing name or size leaves out its line.
  caption_ << QStringLiteral("Page ") + QString::number(number);
  if (page.fileName) caption_ << shownFileName(*page.fileName, number);
  if (page.fileSizeBytes) caption_ << formatAlbumFileSize(*page.fileSizeBytes);
  auto* captionPanel = new QWidget(this);
  captionPanel->setObjectName(QStringLiteral("caption"));
  captionPanel->setAttribute(Qt::WA_StyledBackground);
  captionPanel->setStyleSheet(QStringLiteral("QWidget#caption { background-color: #2A2A2A; }"));
  auto* captionColumn = new QVBoxLayout(captionPanel);
  captionColumn->setContentsMargins(16, 10, 16, 12);
  captionColumn->setSpacing(2);
  for (int i = 0; i < caption_.size(); ++i) {
    captionColumn->addWidget(new NormalText(caption_[i], i == 0 ? 15 : 12, i == 0 ? QFont::DemiBold : QFont::Normal,
                                            i == 0 ? AppColors::mainText : AppColors::secondaryText, false, {},
                                            captionPanel));
  }
  column->addWidget(captionPanel);
  // The explicit size marks the window as resized, which makes fitToContents() start from it
  // instead of from the size hint. It also gives width() its final value for placing the close
  // button.
  resize(maxWidth, std::min(maxHeight, mobile ? 420 : 600));
  close->move(width() - 48, 12);
  // Child widgets stack in the order they are created or raised; this makes sure the button lies
  // above the picture.
  close->raise();

  // The dialog may be closed and deleted before the download ends. The spinner is a child of this
  // label, so checking the label covers both in the handlers for success and failure.
  QPointer<QLabel> target(image);
  const int boxWidth = maxWidth - 24;
  // The 120 pixels set aside leave room for the caption and margins: a limit of 900 gives 600 -
  // 120 = 480, and the result is never below 300. The width loses the holder's two 12 pixel
  // margins.
  const int boxHeight = std::max(300, std::min(maxHeight, 600) - 120);
  NetworkImageLoader::load(
      page.imageUrl, QSize(boxWidth, boxHeight) * devicePixelRatioF(), ImageFit::contain, this,
      {.done =
           [this, target, spinner](const QPixmap& picture) {
             if (!target) return;
             spinner->hide();
             // Scales to physical pixels and keeps the proportions, so the whole page is visible.
             // Setting the ratio afterwards makes it draw at the label's logical size; on a screen
             // with ratio 2 it would otherwise appear twice as large.
             QPixmap shown = picture.scaled(target->size() * target->devicePixelRatioF(), Qt::KeepAspectRatio,
                                            Qt::SmoothTransformation);
             shown.setDevicePixelRatio(target->devicePixelRatioF());
             target->setPixmap(shown);
             shown_ = true;
           },
       .failed =
           [this, target, spinner](const QString&) {
             if (!target) return;
             spinner->hide();
             failed_ = true;
             auto* box = new QWidget(target);
             auto* boxColumn = new QVBoxLayout(box);
             boxColumn->addStretch();
             boxColumn->addWidget(iconLabel(QStringLiteral("error"), 40, kRed, box), 0, Qt::AlignHCenter);
             boxColumn->addWidget(new NormalText(QStringLiteral("Failed to load image"), 13, QFont::Normal,
                                                 AppColors::secondaryText, true, 1, box));
             boxColumn->addStretch();
             // The box is in no layout of the label, so it is centred by hand: a label 776 wide
             // puts it at x = 188. A child added to a visible parent stays hidden until show() is
             // called.
             box->setGeometry((target->width() - 400) / 2, (target->height() - 300) / 2, 400, 300);
             box->show();
           },
       .progress =
           [spinner](qint64 got, qint64 total) {
             // The fraction is given only for a known total, which also avoids dividing by zero:
             // 50 of 200 bytes gives 0.25.
             spinner->setFraction(total > 0 ? std::optional<qreal>(qreal(got) / qreal(total)) : std::nullopt);
           }});
}

QStringList PageDetailDialog::captionLines() const { return caption_; }

// --- the page strip ---

PageImage::PageImage(const AlbumPageEntity& page, QSize size, QWidget* parent) : QLabel(parent), page_(page) {
  setFixedSize(size);
  setAlignment(Qt::AlignCenter);
  setStyleSheet(QStringLiteral("background-color: #3A3A3A; border-radius: 8px;"));
  spinner_ = new Spinner(18, 2, kAccent, this);
  spinner_->move((size.width() - 18) / 2, (size.height() - 18) / 2);
  if (thumbnailUsable(page_)) {
    source_ = Source::thumbnail;
    load(*page_.thumbnailUrl);
  } else {
    source_ = Source::full;
    load(page_.imageUrl);
  }
}

// A thumbnail with the same address as the full picture is refused, since falling back would only
// request the same address again. One that does not start with "http", such as a relative path, is
// refused as well.
bool PageImage::thumbnailUsable(const AlbumPageEntity& page) {
  return page.thumbnailUrl && !page.thumbnailUrl->isEmpty() && *page.thumbnailUrl != page.imageUrl &&
         page.thumbnailUrl->startsWith(QLatin1String("http"));
}

void PageImage::load(const QString& url) {
  loading_ = true;
  // The tile may be gone when the loader answers, for example after the strip has been rebuilt;
  // the guarded pointer then turns the answer into nothing.
  QPointer<PageImage> self(this);
  NetworkImageLoader::load(url, size() * devicePixelRatioF(), ImageFit::cover, this,
                           {.done =
                                [self](const QPixmap& picture) {
                                  if (!self) return;
                                  self->loading_ = false;
                                  self->spinner_->hide();
                                  // Cropped to cover the tile, whatever size the picture came in.
                                  const QSize box = self->size() * self->devicePixelRatioF();
                                  // For a 150 by 100 tile at ratio 1, a 400 by 200 picture is
                                  // scaled to 200 by 100, and the copy below takes the middle 150
                                  // columns starting at x = 25.
                                  QPixmap shown =
                                      picture.scaled(box, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
                                  shown = shown.copy((shown.width() - box.width()) / 2,
                                                     (shown.height() - box.height()) / 2, box.width(), box.height());
                                  shown.setDevicePixelRatio(self->devicePixelRatioF());
                                  self->setPixmap(shown);
                                },
                            .failed =
                                [self, url](const QString& error) {
                                  // The address is shortened here because fail() writes the
                                  // message to the log.
                                  if (self) self->fail(errorForLog(error, url));
                                }});
}

// Moves one step along thumbnail, full picture, broken icon. source_ changes before the second
// load, so a further failure ends at the icon and there is at most one retry. During the retry the
// spinner stays visible and loading_ stays true.
void PageImage::fail(const QString& error) {
  if (source_ == Source::thumbnail) {
    devLog(QStringLiteral("Thumbnail load error for page ") + page_.id + QStringLiteral(": ") + error);
    source_ = Source::full;
    load(page_.imageUrl);
    return;
  }
  devLog(QStringLiteral("Main image load error: ") + error);
  source_ = Source::broken;
  loading_ = false;
  spinner_->hide();
  setPixmap(MaterialIcons::pixmap(QStringLiteral("broken_image"), 28, AppColors::mutedText));
}

PageTile::PageTile(const AlbumPageEntity& page, int number, bool mobile, QWidget* parent)
    : QFrame(parent), page_(page) {
  setObjectName(page.id);
  const QSize size(mobile ? 120 : 150, mobile ? 80 : 100);
  setFixedSize(size);
  setCursor(Qt::OpenHandCursor);
  image_ = new PageImage(page, size, this);
  // The picture, the badge and the handle let mouse events through to the tile, where the strip's
  // event filter sees them. The remove button keeps its own, so pressing it does not start a drag.
  image_->setAttribute(Qt::WA_TransparentForMouseEvents);
  badge_ = new QLabel(QString::number(number), this);
  badge_->setObjectName(QStringLiteral("orderBadge"));
  badge_->setAlignment(Qt::AlignCenter);
  badge_->setMinimumWidth(22);
  badge_->setStyleSheet(
      QStringLiteral("QLabel { background-color: rgba(0, 0, 0, 170); color: white; font-size: 11px;"
                     "  font-weight: 600; border-radius: 9px; padding: 1px 6px; }"));
  // The badge is in no layout, so it has to be sized to its text itself; a three-digit number
  // makes it wider than the 22 pixel minimum.
  badge_->adjustSize();
  badge_->move(6, 6);
  badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* handle = new QLabel(this);
  handle->setPixmap(MaterialIcons::pixmap(QStringLiteral("drag_indicator"), 16, Qt::white));
  handle->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 120); border-radius: 4px;"));
  handle->setFixedSize(20, 20);
  handle->setAlignment(Qt::AlignCenter);
  handle->move(size.width() - 26, 6);
  handle->setAttribute(Qt::WA_TransparentForMouseEvents);
  remove_ = new QToolButton(this);
  remove_->setObjectName(QStringLiteral("removePage"));
  remove_->setIcon(MaterialIcons::icon(QStringLiteral("close"), 14, Qt::white));
  remove_->setFixedSize(22, 22);
  remove_->setCursor(Qt::PointingHandCursor);
  remove_->setStyleSheet(
      QStringLiteral("QToolButton { background-color: #E53935; border: none; border-radius: 11px; }"));
  // Its 22 pixels plus a 6 pixel margin make 28 from the right and bottom edges.
  remove_->move(size.width() - 28, size.height() - 28);
  connect(remove_, &QToolButton::clicked, this, &PageTile::removeRequested);
}

// The strip's event filter does not consume double clicks, so they still arrive here. The second
// press of a double click comes as this event rather than as a press, so it does not begin a drag.
void PageTile::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) Q_EMIT detailsRequested();
}

PageStrip::PageStrip(const DigitalAlbumEntity& album, bool mobile, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pageStrip"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  const int height = mobile ? 80 : 100;
  // With no pages the constructor ends after the placeholder and makes no scroll area, which is
  // why the other methods test scroll_ before using it.
  if (album.pages.empty()) {
    empty_ = new QFrame(this);
    empty_->setObjectName(QStringLiteral("noPages"));
    empty_->setAttribute(Qt::WA_StyledBackground);
    empty_->setStyleSheet(
        QStringLiteral("QFrame#noPages { background-color: #232323; border: 1px dashed #3A3A3A;"
                       "  border-radius: 10px; }"));
    empty_->setFixedHeight(mobile ? 80 : 150);
    auto* box = new QVBoxLayout(empty_);
    box->setSpacing(mobile ? 2 : 6);
    box->addStretch();
    box->addWidget(iconLabel(QStringLiteral("photo_library"), mobile ? 22 : 36, AppColors::mutedText, empty_), 0,
                   Qt::AlignHCenter);
    box->addWidget(new NormalText(QStringLiteral("No pages yet"), mobile ? 12 : 14, QFont::Medium,
                                  AppColors::secondaryText, true, 1, empty_));
    box->addWidget(new NormalText(QStringLiteral("Add pages to start organizing your album"), mobile ? 10 : 12,
                                  QFont::Normal, AppColors::mutedText, true, 1, empty_));
    box->addStretch();
    column->addWidget(empty_);
    return;
  }
  // A single page cannot be reordered, so the hint appears from two pages on.
  if (album.pages.size() >= 2) {
    hint_ = new QWidget(this);
    hint_->setObjectName(QStringLiteral("dragHint"));
    auto* hintRow = new QHBoxLayout(hint_);
    hintRow->setContentsMargins(0, 0, 0, 0);
    hintRow->setSpacing(4);
    hintRow->addWidget(iconLabel(QStringLiteral("drag_indicator"), 14, AppColors::mutedText, hint_), 0,
                       Qt::AlignVCenter);
    auto* hintText = new NormalText(QStringLiteral("Drag to reorder pages (scroll horizontally)"), 11, QFont::Normal,
                                    AppColors::mutedText, false, 1, hint_);
    hintText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    hintRow->addWidget(hintText, 1, Qt::AlignVCenter);
    hint_->setFixedHeight(18);
    column->addWidget(hint_);
  }
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setStyleSheet(
      QStringLiteral("QScrollArea { background: transparent; }"
                     "QScrollBar:horizontal { height: 6px; background: transparent; }"
                     "QScrollBar::handle:horizontal { background: #4A4A4A; border-radius: 3px; }"
                     "QScrollBar::add-line, QScrollBar::sub-line { width: 0; }"));
  // The 8 extra pixels hold the 6 pixel scroll bar below the tiles.
  scroll_->setFixedHeight(height + 8);
  row_ = new QWidget(scroll_);
  row_->setObjectName(QStringLiteral("pageRow"));
  row_->setStyleSheet(QStringLiteral("QWidget#pageRow { background: transparent; }"));
  auto* rowLayout = new QHBoxLayout(row_);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->setSpacing(8);
  // Stored orders are sort keys and keep their gaps after a removal; the strip numbers its pages 1..n.
  for (const AlbumPageEntity& page : album.pages) {
    auto* tile = new PageTile(page, int(tiles_.size()) + 1, mobile, row_);
    // The strip handles dragging for its tiles, since it alone knows their order and the row they
    // move in.
    tile->installEventFilter(this);
    // The page is captured by value, so the signal can still carry it after the album passed to
    // the constructor is gone.
    connect(tile, &PageTile::removeRequested, this, [this, page] { Q_EMIT removeRequested(page); });
    connect(tile, &PageTile::detailsRequested, this, [this, page] { Q_EMIT detailsRequested(page); });
    rowLayout->addWidget(tile);
    tiles_ << tile;
  }
  // The stretch comes last, so layout item i is tile i; slotAt() depends on that.
  rowLayout->addStretch();
  scroll_->setWidget(row_);
  // The row keeps its natural width from adjustSize() instead of being squeezed into the viewport,
  // and this overflow is what makes it scroll.
  scroll_->setWidgetResizable(false);
  row_->adjustSize();
  column->addWidget(scroll_);
  scroll_->viewport()->installEventFilter(this);
  QScrollBar* bar = scroll_->horizontalScrollBar();
  // The bar has no useful range until the row is laid out, so a restored offset is retried as the
  // range grows. With 500 pending, a maximum of 300 scrolls to 300 and keeps waiting; a maximum of
  // 800 then scrolls to 500 and ends the wait.
  connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
    if (pendingOffset_ < 0) return;
    bar->setValue(std::min(pendingOffset_, maximum));
    if (maximum >= pendingOffset_) pendingOffset_ = -1;
  });
  // Scrolling by the user gives up a pending offset, so a later range change does not pull the row
  // away. setValue() does not emit this signal.
  connect(bar, &QScrollBar::actionTriggered, this, [this] { pendingOffset_ = -1; });
}

int PageStrip::scrollOffset() const { return scroll_ ? scroll_->horizontalScrollBar()->value() : 0; }

// Scrolls as far as the present range allows and leaves the rest to the rangeChanged handler. In
// pendingOffset_, -1 means that nothing is waiting. An offset of zero or less needs no action on a
// new strip, which starts at the left.
void PageStrip::restoreScrollOffset(int offset) {
  if (!scroll_ || offset <= 0) return;
  QScrollBar* bar = scroll_->horizontalScrollBar();
  bar->setValue(std::min(offset, bar->maximum()));
  pendingOffset_ = bar->maximum() >= offset ? -1 : offset;
}

// Counts the tiles whose centre lies left of x, giving 0 up to the number of tiles. It reads the
// layout's geometry, not the widgets' order or stacking. Tiles 150 wide with 8 between them have
// centres near 75, 233 and 391, so x = 300 gives slot 2.
int PageStrip::slotAt(int x) const {
  int slot = 0;
  for (int i = 0; i < tiles_.size(); ++i) {
    const QRect placed = row_->layout()->itemAt(i)->geometry();
    if (x > placed.center().x()) slot = i + 1;
  }
  return slot;
}

// Serves two sources: wheel events on the scroll viewport and mouse events on the tiles. Returning
// true consumes an event; false lets its receiver have it.
bool PageStrip::eventFilter(QObject* watched, QEvent* event) {
  if (scroll_ && watched == scroll_->viewport() && event->type() == QEvent::Wheel) {
    // The row scrolls sideways with the wheel, plain or with Shift; at its ends the wheel goes on to the grid.
    auto* wheel = static_cast<QWheelEvent*>(event);
    const QPoint pixels = wheel->pixelDelta();
    const QPoint angle = wheel->angleDelta();
    // Exact pixel steps are preferred when the device sends them, and the axis with the larger
    // movement counts. Otherwise the angle is halved: a usual wheel notch of 120 scrolls 60
    // pixels.
    const int along = !pixels.isNull() ? (std::abs(pixels.x()) > std::abs(pixels.y()) ? pixels.x() : pixels.y())
                                       : (std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y()) / 2;
    QScrollBar* bar = scroll_->horizontalScrollBar();
    // A positive delta moves towards the start, hence the subtraction: from 100, one notch of 120
    // leads to 40.
    const int to = std::clamp(bar->value() - along, bar->minimum(), bar->maximum());
    if (along == 0 || to == bar->value()) return false;
    // As with the scroll bar, moving the row by hand ends a pending restore.
    pendingOffset_ = -1;
    bar->setValue(to);
    wheel->accept();
    return true;
  }
  auto* tile = qobject_cast<PageTile*>(watched);
  if (!tile) return QWidget::eventFilter(watched, event);
  const int index = int(tiles_.indexOf(tile));
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      pressed_ = index;
      // Positions are kept in the row's coordinates, because the tile itself moves during a drag
      // and its own coordinates would shift with it.
      pressAt_ = row_->mapFromGlobal(mouse->globalPosition().toPoint());
      // Remembers where the tile was grabbed. Pressing at x = 200 on a tile at 158 gives 42, so
      // with the cursor at 300 the tile is moved to 258 and does not jump.
      grabOffset_ = pressAt_ - tile->pos();
      dragging_ = false;
      return true;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (pressed_ != index || !(mouse->buttons() & Qt::LeftButton)) break;
      const QPoint at = row_->mapFromGlobal(mouse->globalPosition().toPoint());
      // Small movements below the platform's drag distance still count as a click. Once the drag
      // has begun it stays on, even if the cursor returns to its start.
      if (!dragging_ && (at - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
        dragging_ = true;
        // Raising lifts the tile above its neighbours without changing its place in the layout, so
        // slotAt() is unaffected.
        tile->raise();
        tile->setCursor(Qt::ClosedHandCursor);
      }
      if (dragging_) tile->move(at.x() - grabOffset_.x(), tile->y());
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (pressed_ != index || mouse->button() != Qt::LeftButton) break;
      const bool dropped = dragging_;
      // The drag state is cleared before the signal goes out, so a receiver that acts at once
      // finds no drag in progress.
      pressed_ = -1;
      dragging_ = false;
      tile->setCursor(Qt::OpenHandCursor);
      // The layout does not notice that a tile was moved by hand. Invalidating it first makes
      // activate() place the tile back where it was; the strip does not reorder its own tiles.
      row_->layout()->invalidate();
      row_->layout()->activate();
      if (!dropped) return true;
      // The slot is counted with the dragged tile still in the row. Dropping the first of three
      // 150 pixel tiles at x = 300 reports (0, 2), which means in front of the tile now at index
      // 2.
      int slot = slotAt(row_->mapFromGlobal(mouse->globalPosition().toPoint()).x());
      // Just after itself is its own place too.
      if (slot == index + 1) slot = index;
      // Also sent when the tile ends up in its own place; both numbers are then equal, and the
      // receiver can recognise a drop that changes nothing.
      Q_EMIT reorderRequested(index, slot);
      return true;
    }
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tarnovella
