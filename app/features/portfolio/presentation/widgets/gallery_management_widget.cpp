/*
 * Shows a portfolio's photos as a grid or a list with a category filter, and lets the user add,
 * edit and delete them. The section keeps its own copy of the list plus a few flags, and refresh()
 * redraws the header and rebuilds the body from them after a change. Edits, deletions and finished
 * uploads go out as events through request(), and the answers come back as states in onState().
 * Adding photos is a coroutine that uploads the chosen files one after another and then sends a
 * single event for those that succeeded. The section can disappear while a dialog or an upload is
 * open, so that code holds it through a QPointer and checks it before use.
 */
#include "features/portfolio/presentation/widgets/gallery_management_widget.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

#include "core/bloc/dev_log.h"
#include "core/services/picture_check.h"
#include "core/services/service_error.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/combo_box_look.h"
#include "core/utils/log_address.h"
#include "core/widgets/file_pickers.h"
#include "core/widgets/snack_bars.h"
#include "core/widgets/spinner.h"
#include "features/portfolio/presentation/bloc/portfolio_management_bloc.h"
#include "features/portfolio/presentation/widgets/portfolio_image_upload.h"

namespace tarnovella {
namespace {

using State = PortfolioManagementState;
using Event = PortfolioManagementEvent;

// The filter value that lets every photo through. It is compared with selectedCategory_ and is
// also the first entry of categories().
const QString kAll = QStringLiteral("All");
const QString kGrid = QStringLiteral("grid");
const QString kList = QStringLiteral("list");
constexpr int kColumns = 5;
constexpr int kSpacing = 8;
// How long the messages about an upload run stay up, and those that list refused files.
constexpr std::chrono::milliseconds kRunErrorTime{5000};

// Trims the text and turns a blank one into no value: "  Sea " gives "Sea", while "   " gives
// nullopt.
std::optional<QString> optionalText(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// A caught error as a cause inside another text.
QString causeOf(const std::exception_ptr& error) {
  // Rethrowing is the way to get back the type behind an exception_ptr. A ServiceError gives its
  // own message, anything else the general text. The pointer must not be null.
  try {
    std::rethrow_exception(error);
  } catch (const ServiceError& e) {
    return e.message();
  } catch (...) {
    return exceptionText(error);
  }
}

// `details`: the whole list the message names only in part.
void showError(QWidget* context, const QString& message,
               std::chrono::milliseconds duration = portfolio_ui::kMessageTime, const QStringList& details = {}) {
  SnackBars::show(context, message, portfolio_ui::kFailure, duration, {}, details);
}

// Tiles five to a row, each 1.5 times as wide as high; as high as its rows (the editor scrolls, not it).
class GalleryGrid final : public QWidget {
 public:
  // The size policy has to carry the height-for-width flag as well as the override below, because
  // a layout holding the grid looks at the policy of the widget.
  explicit GalleryGrid(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  // Only records the tile; its place is set in resizeEvent(), so tiles have to be added before the
  // grid gets its size. The tile must already be a child of the grid.
  void addTile(QWidget* tile) { tiles_ << tile; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    if (tiles_.isEmpty()) return 0;
    // Rounds up to whole rows. Seven tiles at a width of 800 are (7 + 4) / 5 = 2 rows; a tile is
    // 153 wide and 102 high, so the grid is 2 * 102 + 8 = 212 high.
    const int rows = int((tiles_.size() + kColumns - 1) / kColumns);
    return rows * tileHeight(width) + (rows - 1) * kSpacing;
  }
  QSize sizeHint() const override { return QSize(800, heightForWidth(800)); }
  QSize minimumSizeHint() const override { return QSize(kColumns * 40, heightForWidth(kColumns * 40)); }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const int w = tileWidth(width());
    const int h = tileHeight(width());
    // Fills row by row from the left. At a width of 800 the tile with index 6 gets column 1 and
    // row 1, so it lands at x = 161, y = 110.
    for (int i = 0; i < int(tiles_.size()); ++i) {
      const int column = i % kColumns;
      const int row = i / kColumns;
      tiles_[i]->setGeometry(column * (w + kSpacing), row * (h + kSpacing), w, h);
    }
    // The minimum height keeps a parent layout from squeezing the rows. It is set only when it
    // differs, because setting it asks for a new layout, which can lead back here.
    if (minimumHeight() != heightForWidth(width())) setMinimumHeight(heightForWidth(width()));
  }

 private:
  // The four gaps between the columns come off first, and the rest is split by integer division. A
  // width below 32 would give zero or less, hence the floor of one pixel.
  static int tileWidth(int width) { return std::max(1, (width - (kColumns - 1) * kSpacing) / kColumns); }
  static int tileHeight(int width) { return std::max(1, int(std::lround(tileWidth(width) / 1.5))); }

  QList<QWidget*> tiles_;
};

// A round icon button to lie on a photo: the radius of 14 is half the fixed side of 28. The caller
// places it by hand, as GalleryTile does in its resizeEvent().
QToolButton* overlayButton(const QString& icon, const QString& toolTip, QWidget* parent) {
  QToolButton* b = portfolio_ui::iconButton(icon, Qt::white, toolTip, parent);
  b->setIconSize(QSize(16, 16));
  b->setFixedSize(28, 28);
  b->setStyleSheet(
      QStringLiteral("QToolButton { background-color: rgba(0, 0, 0, 140); border-radius: 14px; padding: 0; }"
                     "QToolButton:hover { background-color: rgba(0, 0, 0, 200); }"));
  return b;
}

// A 64 x 64 (or any square) picture of a photo, cropped to fill, with the broken-image stand-in on failure.
class Thumbnail final : public QLabel {
 public:
  Thumbnail(const QString& source, int side, QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("thumbnail"));
    setFixedSize(side, side);
    const qreal ratio = devicePixelRatioF();
    setPixmap(portfolio_ui::brokenImagePixmap(size(), ratio));
    setProperty("failed", false);
    // The picture is asked for in device pixels, so it stays sharp on a scaled screen: a side of
    // 64 at a ratio of 1.5 asks for 96 x 96.
    const QSize box(qRound(side * ratio), qRound(side * ratio));
    portfolio_ui::loadPicture(source, box, this,
                              {.done =
                                   [this](const QPixmap& picture) {
                                     setPixmap(portfolio_ui::coverPixmap(picture, size(), devicePixelRatioF()));
                                     setProperty("shown", true);
                                   },
                               .failed =
                                   [this](const QString&) {
                                     setPixmap(portfolio_ui::brokenImagePixmap(size(), devicePixelRatioF()));
                                     setProperty("failed", true);
                                   }});
  }
};

}  // namespace

// ---- GalleryItemEditorDialog ----

GalleryItemEditorDialog::GalleryItemEditorDialog(PortfolioGalleryItem item, QStringList categories, OnSave onSave,
                                                 QWidget* parent)
    : QDialog(parent), item_(std::move(item)), onSave_(std::move(onSave)) {
  QVBoxLayout* column = portfolio_ui::modalDialogFrame(this, QStringLiteral("GalleryItemEditorDialog"),
                                                       QStringLiteral("Edit Photo"), 440);
  // The title shares its row with the close button.
  if (auto* heading = findChild<QWidget*>(QStringLiteral("dialogTitle"))) {
    // removeWidget() takes the heading out of the column but leaves its parent alone, so the same
    // widget can go into the new top row.
    column->removeWidget(heading);
    auto* top = new QHBoxLayout;
    top->addWidget(heading, 1);
    QToolButton* close =
        portfolio_ui::iconButton(QStringLiteral("close"), AppColors::secondaryText, QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    top->addWidget(close);
    column->insertLayout(0, top);
  }
  preview_ = new Thumbnail(item_.imageUrl, 160, this);
  preview_->setObjectName(QStringLiteral("preview"));
  column->addWidget(preview_, 0, Qt::AlignHCenter);
  title_ = new portfolio_ui::Field(QStringLiteral("Title"), QStringLiteral("Enter a title"), 1, this);
  title_->setText(item_.title.value_or(QString()));
  column->addWidget(title_);
  description_ = new portfolio_ui::Field(QStringLiteral("Description"), QStringLiteral("Describe this photo"), 2, this);
  description_->setText(item_.description.value_or(QString()));
  column->addWidget(description_);
  column->addWidget(
      new portfolio_ui::Text(QStringLiteral("Category"), 13, QFont::Medium, AppColors::secondaryText, 1, this));
  category_ = new QComboBox(this);
  category_->setObjectName(QStringLiteral("categoryBox"));
  category_->setFont(portfolio_ui::font(13));
  category_->addItems(categories);
  const QString current = item_.category.value_or(QStringLiteral("Other"));
  // indexOf() gives -1 for a category that is not among the choices; the clamp turns that into 0,
  // so the box starts on its first entry instead of on none. A photo without a category looks up
  // "Other".
  category_->setCurrentIndex(std::max<qsizetype>(0, categories.indexOf(current)));
  decorateComboBox(category_, 18, AppColors::secondaryText);
  column->addWidget(category_);
  save_ = portfolio_ui::dialogButtons(this, column, QStringLiteral("Save")).confirm;
  connect(save_, &QPushButton::clicked, this, &GalleryItemEditorDialog::save);
}

// Builds the result from the original item and the present contents of the fields, leaving item_
// itself untouched. Blank title and description fields become nullopt.
PortfolioGalleryItem GalleryItemEditorDialog::edited() const {
  return item_.copyWith({.title = optionalText(title_->text()),
                         .description = optionalText(description_->text()),
                         .category = category_->currentText()});
}

// The callback runs before accept(), while the dialog is still open, because it receives the
// dialog as the context for the request it sends. The dialog closes without waiting for the
// outcome.
void GalleryItemEditorDialog::save() {
  if (onSave_) onSave_(edited(), this);
  accept();
}

// ---- GalleryTile ----

GalleryTile::GalleryTile(const PortfolioGalleryItem& item, QWidget* parent) : QWidget(parent), item_(item) {
  setObjectName(QStringLiteral("galleryTile"));
  edit_ = overlayButton(QStringLiteral("edit"), QStringLiteral("Edit Photo"), this);
  delete_ = overlayButton(QStringLiteral("delete"), QStringLiteral("Delete Photo"), this);
  // Asked at a tile's size on a wide window; the loaders never give more than is stored.
  const qreal ratio = devicePixelRatioF();
  portfolio_ui::loadPicture(item_.imageUrl, QSize(qRound(360 * ratio), qRound(240 * ratio)), this,
                            {.done =
                                 [this](const QPixmap& picture) {
                                   // The loaded picture is kept as it came and cropped in
                                   // paintEvent(), so a tile that changes size is cropped afresh
                                   // without loading again.
                                   picture_ = picture;
                                   failed_ = false;
                                   update();
                                 },
                             .failed =
                                 [this](const QString&) {
                                   failed_ = true;
                                   update();
                                 }});
}

// Places the buttons from the right edge inwards. The delete button goes first because the edit
// button is measured from it: on a tile 153 wide they land at x = 119 and x = 87.
void GalleryTile::resizeEvent(QResizeEvent*) {
  delete_->move(width() - delete_->width() - 6, 6);
  edit_->move(delete_->x() - edit_->width() - 4, 6);
}

// Paints from back to front inside a rounded clip: the photo or its substitute, the shade, the
// category badge, the title and the handle icon. A different order would let the photo or the
// shade cover the texts.
void GalleryTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 8, 8);
  painter.setClipPath(clip);
  const qreal ratio = devicePixelRatioF();
  // Three cases: a loaded picture, a failed load, and a plain surface while the load is still
  // going on. A picture wins over the failed flag.
  if (!picture_.isNull()) {
    painter.drawPixmap(0, 0, portfolio_ui::coverPixmap(picture_, size(), ratio));
  } else if (failed_) {
    painter.drawPixmap(0, 0, portfolio_ui::brokenImagePixmap(size(), ratio));
  } else {
    painter.fillRect(rect(), AppColors::surface);
  }
  // Darkens the top slightly and the bottom strongly and leaves the part around 45 % of the height
  // clear, so that the white title stands out on a bright photo.
  QLinearGradient shade(0, 0, 0, height());
  shade.setColorAt(0.0, QColor(0, 0, 0, 60));
  shade.setColorAt(0.45, QColor(0, 0, 0, 0));
  shade.setColorAt(1.0, QColor(0, 0, 0, 170));
  painter.fillRect(rect(), shade);

  if (item_.category && !item_.category->isEmpty()) {
    const QFont badgeFont = portfolio_ui::font(11, QFont::DemiBold);
    const QFontMetrics metrics(badgeFont);
    // The badge is as wide as its text plus 8 pixels on either side, and a corner radius of half
    // its height gives it round ends.
    const QRect badge(8, 8, metrics.horizontalAdvance(*item_.category) + 16, metrics.height() + 6);
    painter.setPen(Qt::NoPen);
    painter.setBrush(portfolio_ui::kAccent);
    painter.drawRoundedRect(badge, badge.height() / 2.0, badge.height() / 2.0);
    painter.setFont(badgeFont);
    painter.setPen(QColor(0x10, 0x10, 0x10));
    painter.drawText(badge, Qt::AlignCenter, *item_.category);
  }
  const int handle = 18;
  if (item_.title && !item_.title->isEmpty()) {
    const QFont titleFont = portfolio_ui::font(13, QFont::DemiBold);
    const QFontMetrics metrics(titleFont);
    // Leaves room for the margins and the handle icon: a tile 153 wide gives the title 113 pixels
    // from x = 10, so it ends at 123, before the icon at 127. On a very narrow tile this turns
    // negative, which the max() below catches.
    const int available = width() - 16 - handle - 6;
    painter.setFont(titleFont);
    painter.setPen(Qt::white);
    painter.drawText(QPoint(10, height() - 10 - metrics.descent()),
                     metrics.elidedText(*item_.title, Qt::ElideRight, std::max(0, available)));
  }
  MaterialIcons::icon(QStringLiteral("drag_indicator"), handle, QColor(255, 255, 255, 200))
      .paint(&painter, QRect(width() - handle - 8, height() - handle - 8, handle, handle));
}

// ---- GalleryManagementWidget ----

const QString GalleryManagementWidget::kImageFilter = QStringLiteral("Images (*.bmp *.gif *.jpeg *.jpg *.png *.webp)");

// A replaceable function, so another chooser can stand in for the file dialog. addPhoto() treats
// an empty function like a choice of no files.
std::function<QStringList(QWidget*)> GalleryManagementWidget::chooseImages = [](QWidget* parent) {
  return FilePickers::chooseFiles(parent, GalleryManagementWidget::kImageFilter);
};

// "All" has to stay first, because editGalleryItem() drops the first entry to get the categories a
// photo can have. "Other" has to stay in the list too, as new photos get it and the editor falls
// back to it.
const QStringList& GalleryManagementWidget::categories() {
  static const QStringList list{kAll,
                                QStringLiteral("Portraits"),
                                QStringLiteral("Landscapes"),
                                QStringLiteral("Events"),
                                QStringLiteral("Products"),
                                QStringLiteral("Other")};
  return list;
}

// Takes the text before the first dot and raises its first letter: "beach.day.jpg" becomes
// "Beach". A name such as ".png" has nothing before the dot and becomes "New Photo".
QString GalleryManagementWidget::imageTitle(const QString& fileName) {
  const QString stem = fileName.section(QLatin1Char('.'), 0, 0);
  if (stem.isEmpty()) return QStringLiteral("New Photo");
  return stem.left(1).toUpper() + stem.mid(1);
}

GalleryManagementWidget::GalleryManagementWidget(SharedList<PortfolioGalleryItem> galleryItems, QString portfolioId,
                                                 QWidget* parent)
    : PortfolioSection(std::move(portfolioId), parent), selectedCategory_(kAll), viewMode_(kGrid) {
  // The header and body_ are built before the subscription and the first initialize(), because
  // refresh() writes to the header's widgets and puts the content into body_ without checking them
  // for null.
  QVBoxLayout* column = sectionColumn(QStringLiteral("GalleryManagementWidget"));
  column->addWidget(buildHeader());
  body_ = new QVBoxLayout;
  body_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(body_);
  if (bloc_) states_ = bloc_->listen(this, [this](const State& state) { onState(state); });
  initialize(galleryItems);
}

void GalleryManagementWidget::setGalleryItems(const SharedList<PortfolioGalleryItem>& galleryItems) {
  // Compared with the list last taken over, so handing over an equal list again does not rebuild
  // the tiles and load their pictures once more.
  if (galleryItems == given_) return;
  initialize(galleryItems);
}

// The one place where items_ changes. given_ is set along with it, so later comparisons are made
// against what is on show, and the refresh gives the buttons indices that fit the new list. The
// chosen category and view mode stay.
void GalleryManagementWidget::initialize(const SharedList<PortfolioGalleryItem>& galleryItems) {
  given_ = galleryItems;
  items_ = galleryItems.items();
  refresh();
}

// Takes over the gallery of a stored portfolio, with the same comparison as setGalleryItems(), so
// a store that left the gallery alone does not rebuild the body.
void GalleryManagementWidget::onStored(const PortfolioEntity& stored) {
  if (stored.galleries == given_) return;
  initialize(stored.galleries);
}

// Turns the holder's states into the look of the section. Each state handled here sets answered_,
// which tells request() that its event has been answered; other states are ignored.
void GalleryManagementWidget::onState(const State& state) {
  // The counts of the upload run are kept here, so the panel still shows its bar while the photos
  // are being added to the portfolio.
  if (state.is<State::AddingGalleryItems>()) {
    answered_ = true;
    uploading_ = true;
    setStatus(QStringLiteral("Adding gallery items..."));
  } else if (state.is<State::UpdatingGalleryItem>()) {
    answered_ = true;
    uploading_ = true;
    // Edits and deletions have no files to count, and a total of 0 makes the progress panel leave
    // out its bar and count.
    total_ = processed_ = 0;
    setStatus(QStringLiteral("Updating gallery item..."));
  } else if (state.is<State::DeletingGalleryItem>()) {
    answered_ = true;
    uploading_ = true;
    total_ = processed_ = 0;
    setStatus(QStringLiteral("Deleting gallery item..."));
  } else if (state.is<State::PortfolioUpdated>()) {
    answered_ = true;
    reset();
    // refused_ is filled by addPhoto() and outlives the run until this answer, so one message can
    // report both the success and the files left out. It is cleared afterwards so that the next
    // answer does not repeat them.
    if (refused_.isEmpty()) {
      SnackBars::show(this, QStringLiteral("Gallery updated successfully!"), portfolio_ui::kAccent,
                      portfolio_ui::kMessageTime);
    } else {
      showError(this, withRefusals(QStringLiteral("Gallery updated successfully!")), kRunErrorTime, refused_);
    }
    refused_.clear();
  } else if (const auto* failed = state.as<State::Failed>()) {
    answered_ = true;
    reset();
    showError(this, withRefusals(failed->message), refused_.isEmpty() ? portfolio_ui::kMessageTime : kRunErrorTime,
              refused_);
    refused_.clear();
  }
}

// Sends an event and makes sure that a refusal is seen even when no state announces it. Without a
// holder it only ends the progress display.
void GalleryManagementWidget::request(Event event) {
  if (!bloc_) {
    reset();
    return;
  }
  QPointer<GalleryManagementWidget> self(this);
  // Cleared before add(), because a state may arrive while add() is still running; clearing it
  // afterwards would wipe out that answer. The QPointer covers the section being destroyed during
  // the call.
  answered_ = false;
  bloc_->add(std::move(event));
  // The holder refuses at once, before any progress state, and publishes no state equal to its current one: a
  // refusal just like the last one comes without a state, so it is read from the holder's state itself.
  if (!self || answered_) return;
  if (const auto* failed = bloc_->state().as<State::Failed>()) {
    reset();
    showError(this, failed->message);
  }
}

// Shows a new status line by rebuilding the body, so label pointers taken before the call are out
// of date after it.
void GalleryManagementWidget::setStatus(const QString& status) {
  status_ = status;
  refresh();
}

// Adds the refused files to an outcome as a second sentence. A full stop goes in only where the
// outcome has no end mark: "Gallery updated successfully!" stays as it is, "No images were
// successfully uploaded" gets one.
QString GalleryManagementWidget::withRefusals(const QString& outcome) const {
  if (refused_.isEmpty()) return outcome;
  QString text = outcome;
  if (!text.endsWith(u'!') && !text.endsWith(u'.')) text += u'.';
  return text + u' ' + PictureCheck::refusedFilesMessage(refused_, QStringLiteral("uploaded"));
}

// Returns the section to its idle look. Code that ends a run has to clear running_ first, or this
// call does nothing.
void GalleryManagementWidget::reset() {
  // A run still working on its files ends by itself; another request's answer does not cut it short.
  if (running_) return;
  uploading_ = false;
  status_.clear();
  processed_ = total_ = 0;
  refresh();
}

// Gives the positions in items_ of the photos that pass the filter, in list order. With "Events"
// chosen and matches at 1 and 4 it returns {1, 4}. A photo without a category passes only under
// "All".
std::vector<int> GalleryManagementWidget::visibleIndices() const {
  std::vector<int> shown;
  for (int i = 0; i < int(items_.size()); ++i) {
    if (selectedCategory_ == kAll || items_[std::size_t(i)].category == selectedCategory_) shown.push_back(i);
  }
  return shown;
}

std::vector<PortfolioGalleryItem> GalleryManagementWidget::visibleItems() const {
  std::vector<PortfolioGalleryItem> shown;
  for (int i : visibleIndices()) shown.push_back(items_[std::size_t(i)]);
  return shown;
}

QString GalleryManagementWidget::countText() const { return count_->text(); }

// isVisibleTo() asks whether the label would show if the section did, so the text can also be read
// while the section itself is not on screen.
QString GalleryManagementWidget::progressText() const {
  return progressLabel_ && progressLabel_->isVisibleTo(this) ? progressLabel_->text() : QString();
}

// The object name given when the body was built tells which view is up, so the names in the build
// methods and the ones compared here have to stay the same.
bool GalleryManagementWidget::showsEmptyView() const {
  return content_ && content_->objectName() == QLatin1String("galleryEmpty");
}

bool GalleryManagementWidget::showsProgressPanel() const {
  return content_ && content_->objectName() == QLatin1String("galleryProgress");
}

// Searches only the current content_, so tiles of an earlier body still waiting for deletion are
// not found. The list view has no tiles and gives an empty list.
QList<GalleryTile*> GalleryManagementWidget::tiles() const {
  return content_ ? content_->findChildren<GalleryTile*>() : QList<GalleryTile*>();
}

QList<QWidget*> GalleryManagementWidget::rows() const {
  QList<QWidget*> found;
  if (!content_) return found;
  for (QWidget* w : content_->findChildren<QWidget*>(QStringLiteral("galleryRow"))) found << w;
  return found;
}

// An unknown category is ignored, so selectedCategory_ is always an entry the combo box can show.
void GalleryManagementWidget::selectCategory(const QString& category) {
  if (!categories().contains(category)) return;
  selectedCategory_ = category;
  refresh();
}

void GalleryManagementWidget::setViewMode(const QString& mode) {
  if (mode != kGrid && mode != kList) return;
  viewMode_ = mode;
  refresh();
}

QWidget* GalleryManagementWidget::buildHeader() {
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("galleryHeader"));
  auto* column = new QVBoxLayout(header);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(new portfolio_ui::Text(QStringLiteral("Gallery Management"), 18, QFont::DemiBold,
                                           AppColors::mainText, 1, header));
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  add_ = portfolio_ui::button(QStringLiteral("Add Photos"), "primary", header, QStringLiteral("add_photo_alternate"));
  add_->setObjectName(QStringLiteral("primary"));
  // The spinner is a child of the button and not part of a layout, so refresh() moves it into
  // place by hand.
  addSpinner_ = new Spinner(14, 2, AppColors::mutedText, add_);
  addSpinner_->hide();
  connect(add_, &QPushButton::clicked, this, [this] { addPhoto(); });
  row->addWidget(add_);
  categoryBox_ = new QComboBox(header);
  categoryBox_->setObjectName(QStringLiteral("categoryFilter"));
  categoryBox_->setFont(portfolio_ui::font(13));
  categoryBox_->addItems(categories());
  decorateComboBox(categoryBox_, 18, AppColors::secondaryText);
  connect(categoryBox_, &QComboBox::currentTextChanged, this, [this](const QString& text) { selectCategory(text); });
  row->addWidget(categoryBox_);
  gridButton_ = portfolio_ui::iconButton(QStringLiteral("grid_view"), AppColors::secondaryText,
                                         QStringLiteral("Grid view"), header);
  listButton_ = portfolio_ui::iconButton(QStringLiteral("view_list"), AppColors::secondaryText,
                                         QStringLiteral("List view"), header);
  connect(gridButton_, &QToolButton::clicked, this, [this] { setViewMode(kGrid); });
  connect(listButton_, &QToolButton::clicked, this, [this] { setViewMode(kList); });
  row->addWidget(gridButton_);
  row->addWidget(listButton_);
  row->addStretch();
  count_ = new QLabel(header);
  count_->setObjectName(QStringLiteral("photoCount"));
  count_->setFont(portfolio_ui::font(13));
  QPalette p = count_->palette();
  p.setColor(QPalette::WindowText, AppColors::secondaryText);
  count_->setPalette(p);
  row->addWidget(count_);
  column->addLayout(row);
  return header;
}

// Brings the header and body in line with the state fields. Methods that change those fields call
// this afterwards and do not touch the widgets themselves.
void GalleryManagementWidget::refresh() {
  add_->setEnabled(!uploading_);
  add_->setText(uploading_ ? QStringLiteral("Uploading...") : QStringLiteral("Add Photos"));
  // The spinner sits where the icon is while a run or a request is under way.
  add_->setIcon(uploading_ ? QIcon()
                           : MaterialIcons::icon(QStringLiteral("add_photo_alternate"), 18, QColor(0x10, 0x10, 0x10)));
  if (uploading_) {
    // The padding makes room for the spinner, which starts at x = 12, is 14 wide and so ends at
    // 26, short of the text at 32. It is set before sizeHint() is read below, so the hint already
    // fits the new look.
    add_->setStyleSheet(QStringLiteral("QPushButton { padding-left: 32px; }"));
    addSpinner_->move(12, (add_->sizeHint().height() - addSpinner_->height()) / 2);
    addSpinner_->show();
  } else {
    add_->setStyleSheet(QString());
    addSpinner_->hide();
  }
  {
    // Without the blocker a changed text would emit currentTextChanged, which calls
    // selectCategory() and so starts another refresh inside this one.
    const QSignalBlocker quiet(categoryBox_);
    categoryBox_->setCurrentText(selectedCategory_);
  }
  const auto highlight = [](QToolButton* b, const QString& icon, bool on) {
    b->setIcon(MaterialIcons::icon(icon, 18, on ? portfolio_ui::kAccent : AppColors::secondaryText));
    b->setStyleSheet(on ? QStringLiteral("QToolButton { background-color: rgba(26, 188, 156, 40); }") : QString());
    b->setProperty("selected", on);
  };
  highlight(gridButton_, QStringLiteral("grid_view"), viewMode_ == kGrid);
  highlight(listButton_, QStringLiteral("view_list"), viewMode_ == kList);
  // Counts the photos that pass the filter, not the whole list.
  count_->setText(QString::number(visibleIndices().size()) + QStringLiteral(" photos"));
  rebuildBody();
}

void GalleryManagementWidget::rebuildBody() {
  if (content_) {
    // Deletion waits for the event loop, because this can run inside the click of a button in the
    // old body: "Add Your First Photo" leads here through addPhoto(). Hiding it takes it off the
    // screen at once.
    content_->hide();
    content_->deleteLater();
  }
  // These point into the old progress panel. They are cleared for every kind of body, and
  // buildProgressPanel() sets them again if it is called.
  statusLabel_ = nullptr;
  progressLabel_ = nullptr;
  progressBar_ = nullptr;
  const std::vector<int> shown = visibleIndices();
  // Progress comes before the empty view, so the first upload into an empty gallery shows its
  // progress.
  if (uploading_) {
    content_ = buildProgressPanel();
  } else if (shown.empty()) {
    content_ = buildEmptyView();
  } else if (viewMode_ == kGrid) {
    content_ = buildGrid(shown);
  } else {
    auto* list = new QWidget(this);
    list->setObjectName(QStringLiteral("galleryList"));
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    for (int index : shown) rows->addWidget(buildRow(items_[std::size_t(index)], index));
    content_ = list;
  }
  body_->addWidget(content_);
  content_->show();
}

QWidget* GalleryManagementWidget::buildProgressPanel() {
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("galleryProgress"));
  panel->setStyleSheet(
      QStringLiteral("QFrame#galleryProgress { background-color: #242424; border: 1px solid #3A3A3A;"
                     " border-radius: 12px; }"));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(24, 28, 24, 28);
  column->setSpacing(10);
  column->addWidget(new Spinner(32, 3, portfolio_ui::kAccent, panel), 0, Qt::AlignHCenter);
  statusLabel_ = new QLabel(status_, panel);
  statusLabel_->setObjectName(QStringLiteral("statusLine"));
  statusLabel_->setFont(portfolio_ui::font(14, QFont::Medium));
  statusLabel_->setAlignment(Qt::AlignCenter);
  statusLabel_->setWordWrap(true);
  statusLabel_->setStyleSheet(QStringLiteral("color: #E8E8E8;"));
  column->addWidget(statusLabel_);
  // Only an upload run has a total. With 2 of 5 files done the bar stands at 40 % and the line
  // reads "2 of 5 files processed".
  if (total_ > 0) {
    auto* processing = new QLabel(QStringLiteral("Processing files..."), panel);
    processing->setFont(portfolio_ui::font(12));
    processing->setAlignment(Qt::AlignCenter);
    processing->setStyleSheet(QStringLiteral("color: #B3B3B3;"));
    column->addWidget(processing);
    progressBar_ = new QProgressBar(panel);
    progressBar_->setRange(0, total_);
    progressBar_->setValue(processed_);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedHeight(6);
    progressBar_->setStyleSheet(
        QStringLiteral("QProgressBar { background: #3A3A3A; border: none; border-radius: 3px; }"
                       "QProgressBar::chunk { background: #1ABC9C; border-radius: 3px; }"));
    column->addWidget(progressBar_);
    progressLabel_ = new QLabel(QString::number(processed_) + QStringLiteral(" of ") + QString::number(total_) +
                                    QStringLiteral(" files processed"),
                                panel);
    progressLabel_->setObjectName(QStringLiteral("progressCount"));
    progressLabel_->setFont(portfolio_ui::font(12));
    progressLabel_->setAlignment(Qt::AlignCenter);
    progressLabel_->setStyleSheet(QStringLiteral("color: #B3B3B3;"));
    column->addWidget(progressLabel_);
  }
  return panel;
}

// Also the body when photos exist but none passes the chosen category.
QWidget* GalleryManagementWidget::buildEmptyView() {
  QWidget* empty = portfolio_ui::emptyPanel(QStringLiteral("photo_library"), QStringLiteral("No Photos Yet"),
                                            QStringLiteral("Add photos to showcase your work"), this);
  empty->setObjectName(QStringLiteral("galleryEmpty"));
  empty->setStyleSheet(
      QStringLiteral("QFrame#galleryEmpty { background-color: #2A2A2A; border: 1px solid #3A3A3A;"
                     " border-radius: 10px; }"));
  QPushButton* first = portfolio_ui::button(QStringLiteral("Add Your First Photo"), "primary", empty,
                                            QStringLiteral("add_photo_alternate"), QColor(0x10, 0x10, 0x10));
  connect(first, &QPushButton::clicked, this, [this] { addPhoto(); });
  if (auto* column = qobject_cast<QVBoxLayout*>(empty->layout())) {
    column->addSpacing(8);
    column->addWidget(first, 0, Qt::AlignHCenter);
  }
  return empty;
}

QWidget* GalleryManagementWidget::buildGrid(const std::vector<int>& shown) {
  auto* grid = new GalleryGrid(this);
  grid->setObjectName(QStringLiteral("galleryGrid"));
  for (int index : shown) {
    auto* tile = new GalleryTile(items_[std::size_t(index)], grid);
    // The lambda captures the position in the full list, not the place in the grid. Under a filter
    // the two differ, and the events need the full position.
    connect(tile->editButton(), &QToolButton::clicked, this, [this, index] { editGalleryItem(index); });
    connect(tile->deleteButton(), &QToolButton::clicked, this, [this, index] { deleteGalleryItem(index); });
    grid->addTile(tile);
  }
  return grid;
}

// Builds one line of the list view. fullIndex is the position in items_, which the buttons hand
// on; missing descriptions and categories leave out their widgets, and a missing title reads
// "Untitled".
QWidget* GalleryManagementWidget::buildRow(const PortfolioGalleryItem& item, int fullIndex) {
  auto* row = new QFrame(this);
  row->setObjectName(QStringLiteral("galleryRow"));
  row->setStyleSheet(
      QStringLiteral("QFrame#galleryRow { background-color: #2A2A2A; border: 1px solid #3A3A3A;"
                     " border-radius: 10px; }"));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(10, 10, 10, 10);
  line->setSpacing(12);
  line->addWidget(new Thumbnail(item.imageUrl, 64, row), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  auto* title = new portfolio_ui::Text(item.title.value_or(QStringLiteral("Untitled")), 14, QFont::DemiBold,
                                       AppColors::mainText, 1, row);
  title->setObjectName(QStringLiteral("rowTitle"));
  texts->addWidget(title);
  if (item.description && !item.description->isEmpty()) {
    texts->addWidget(new portfolio_ui::Text(*item.description, 12, QFont::Normal, AppColors::secondaryText, 2, row));
  }
  auto* facts = new QHBoxLayout;
  facts->setSpacing(8);
  if (item.category && !item.category->isEmpty()) facts->addWidget(portfolio_ui::chip(*item.category, true, row));
  auto* order = new portfolio_ui::Text(QStringLiteral("Order: ") + QString::number(item.order), 11, QFont::Normal,
                                       AppColors::mutedText, 1, row);
  order->setObjectName(QStringLiteral("rowOrder"));
  facts->addWidget(order);
  facts->addStretch();
  texts->addLayout(facts);
  line->addLayout(texts, 1);
  QToolButton* edit =
      portfolio_ui::iconButton(QStringLiteral("edit"), AppColors::secondaryText, QStringLiteral("Edit Photo"), row);
  edit->setObjectName(QStringLiteral("editButton"));
  connect(edit, &QToolButton::clicked, this, [this, fullIndex] { editGalleryItem(fullIndex); });
  line->addWidget(edit, 0, Qt::AlignTop);
  QToolButton* remove =
      portfolio_ui::iconButton(QStringLiteral("delete"), portfolio_ui::kDanger, QStringLiteral("Delete Photo"), row);
  remove->setObjectName(QStringLiteral("deleteButton"));
  connect(remove, &QToolButton::clicked, this, [this, fullIndex] { deleteGalleryItem(fullIndex); });
  line->addWidget(remove, 0, Qt::AlignTop);
  return row;
}

// Translates a position among the shown photos into one in items_: with {1, 4} shown, position 1
// opens the photo at 4. A position outside the shown ones gives nullptr and opens nothing.
GalleryItemEditorDialog* GalleryManagementWidget::editVisible(int visibleIndex) {
  const std::vector<int> shown = visibleIndices();
  if (visibleIndex < 0 || std::size_t(visibleIndex) >= shown.size()) return nullptr;
  return editGalleryItem(shown[std::size_t(visibleIndex)]);
}

QDialog* GalleryManagementWidget::confirmDeleteVisible(int visibleIndex) {
  const std::vector<int> shown = visibleIndices();
  if (visibleIndex < 0 || std::size_t(visibleIndex) >= shown.size()) return nullptr;
  return deleteGalleryItem(shown[std::size_t(visibleIndex)]);
}

GalleryItemEditorDialog* GalleryManagementWidget::editGalleryItem(int fullIndex) {
  if (fullIndex < 0 || std::size_t(fullIndex) >= items_.size()) return nullptr;
  QStringList choices = categories();
  // Drops "All", which is a filter and not a category a photo can have.
  choices.removeFirst();
  QPointer<GalleryManagementWidget> self(this);
  const QString id = portfolioId();
  // Runs when the user saves, perhaps long after the dialog was opened, so it holds the section
  // through a QPointer. The portfolio id and the index are the ones from the time of opening.
  auto onSave = [self, id, fullIndex](const PortfolioGalleryItem& edited, QWidget* dialog) {
    if (self) self->request(Event::UpdateGalleryItem{dialog, id, edited, fullIndex});
  };
  auto* dialog = new GalleryItemEditorDialog(items_[std::size_t(fullIndex)], choices, std::move(onSave), this);
  dialog->show();
  return dialog;
}

QDialog* GalleryManagementWidget::deleteGalleryItem(int fullIndex) {
  if (fullIndex < 0 || std::size_t(fullIndex) >= items_.size()) return nullptr;
  QPointer<GalleryManagementWidget> self(this);
  const QString id = portfolioId();
  // The callback needs the dialog, which exists only once confirmDelete() has returned. The shared
  // holder is captured empty and filled by the assignment, before the user can confirm. It holds a
  // QPointer, so it does not keep the dialog alive.
  auto confirmation = std::make_shared<QPointer<QDialog>>();
  *confirmation = portfolio_ui::confirmDelete(
      this, QStringLiteral("Delete Photo"),
      QStringLiteral("Are you sure you want to delete this photo? This action cannot be undone."),
      [self, id, fullIndex, confirmation] {
        if (self) {
          // The dialog is the context as long as it exists, otherwise the section is.
          QWidget* context = confirmation->data() ? static_cast<QWidget*>(confirmation->data()) : self.data();
          self->request(Event::DeleteGalleryItem{context, id, fullIndex});
        }
      });
  return confirmation->data();
}

// Runs the whole way from choosing files to sending the event. It starts at once on the click and
// gives control back at the co_await of an upload, so members may be touched after that point only
// once self has been checked.
QCoro::Task<> GalleryManagementWidget::addPhoto() {
  QPointer<GalleryManagementWidget> self(this);
  devLog(QStringLiteral("add photo"));
  // uploading_ covers a request still waiting for its answer, running_ a run still working on its
  // files; either one keeps a second run from starting.
  if (uploading_ || running_) co_return;
  // Before the portfolio exists there is no folder to upload into and no portfolio to add the photos to.
  if (portfolioId().isEmpty()) {
    portfolio_ui::showFailure(this, PortfolioLookup::textOf(PortfolioLookup::Miss::notCreated));
    co_return;
  }
  std::exception_ptr error;
  try {
    devLog(QStringLiteral("Starting file picker..."));
    const QStringList files = chooseImages ? chooseImages(this) : QStringList();
    devLog(QStringLiteral("File picker result: ") + QString::number(files.size()) + QStringLiteral(" files selected"));
    // The section may be gone by the time the chooser returns, so self is checked before any
    // member is used. Cancelling gives no files and ends quietly.
    if (files.isEmpty() || !self) co_return;
    const std::optional<QString> userId = PortfolioManagementBloc::getCurrentUserId(this);
    if (!userId) {
      showError(this, QStringLiteral("User not authenticated"));
      co_return;
    }
    // running_ is set before the first upload, so an answer to some other request that arrives in
    // between cannot reset the progress display through reset().
    running_ = true;
    uploading_ = true;
    refused_.clear();
    total_ = int(files.size());
    processed_ = 0;
    setStatus(QStringLiteral("Preparing files..."));
    const QString id = portfolioId();
    // The length of the list at the start of the run. The order of the new photos counts on from
    // it, whatever happens to items_ while the uploads are going on.
    const qint64 given = qint64(items_.size());
    std::vector<PortfolioGalleryItem> made;
    const PortfolioImagePlace place{*userId, id, QStringLiteral("gallery"), QStringLiteral("gallery_"),
                                    QStringLiteral("Failed to upload gallery image: ")};
    for (int i = 0; i < int(files.size()); ++i) {
      const QString file = files[i];
      const QString name = QFileInfo(file).fileName();
      setStatus(QStringLiteral("Compressing ") + name + QStringLiteral("..."));
      std::exception_ptr failure;
      try {
        devLog(QStringLiteral("Compressing image: ") + name);
        // Called from within the upload, when the section may already be gone, hence the check of
        // self. The name is captured by value.
        auto onUploading = [self, name] {
          if (self) self->setStatus(QStringLiteral("Uploading ") + name + QStringLiteral("..."));
          devLog(QStringLiteral("Uploading compressed image: ") + name);
        };
        auto uploading = uploadPortfolioImage(file, place, std::move(onUploading));
        const PortfolioImageUpload upload = co_await std::move(uploading);
        // The section went away: the run is abandoned, what is stored stays stored.
        if (!self) {
          devLog(QStringLiteral("Gallery upload abandoned after ") + name + QStringLiteral(": its section is gone"));
          co_return;
        }
        devLog(QStringLiteral("Successfully uploaded: ") + name + QStringLiteral(" -> ") +
               addressForLog(upload.downloadUrl));
        PortfolioGalleryItem item;
        const DateTime now = DateTime::now();
        // The loop index keeps the ids of one run apart even if two photos are made in the same
        // millisecond.
        item.id = QString::number(now.millisecondsSinceEpoch()) + QLatin1Char('_') + QString::number(i);
        item.portfolioId = id;
        item.imageUrl = upload.downloadUrl;
        item.title = imageTitle(name);
        item.category = QStringLiteral("Other");
        // Counts the photos made so far, not the files tried, so a failed file leaves no gap: with
        // 4 photos present and the second of 3 files failing, the new ones get 4 and 5.
        item.order = given + qint64(made.size());
        item.createdAt = now;
        made.push_back(std::move(item));
        // The position in the run, not the number of successes. If the second of 3 files fails,
        // the count stays at 1 and goes to 3 after the third.
        processed_ = i + 1;
        refresh();
      } catch (...) {
        failure = std::current_exception();
      }
      // One failed file does not stop the run. Every failure is logged, but only a PictureRefused
      // is kept for the user, and self is checked before refused_ is touched because the failure
      // may come after a wait.
      if (failure) {
        devLog(QStringLiteral("Failed to upload ") + name + QStringLiteral(": ") + causeOf(failure));
        if (!self) co_return;
        try {
          std::rethrow_exception(failure);
        } catch (const PictureRefused& refused) {
          refused_ << refused.message();
        } catch (...) {
        }
      }
    }
    // Cleared before reset() or request(), since reset() does nothing while a run is marked as
    // going on, and the answer to the request has to be able to end the progress display.
    running_ = false;
    // Nothing to add, so no event is sent. With 3 files all refused, the message is the refusals
    // alone; with 2 refused and 1 failed otherwise, it first says that no images were uploaded.
    if (made.empty()) {
      // When every file was refused, the refusals say all there is to say.
      const QString outcome = refused_.size() == total_
                                  ? PictureCheck::refusedFilesMessage(refused_, QStringLiteral("uploaded"))
                                  : withRefusals(QStringLiteral("No images were successfully uploaded"));
      reset();
      showError(this, outcome, kRunErrorTime, refused_);
      refused_.clear();
      co_return;
    }
    devLog(QStringLiteral("Dispatching addGalleryItem event for portfolio: ") + id + QStringLiteral(" with ") +
           QString::number(made.size()) + QStringLiteral(" items"));
    // All photos go out in one event. uploading_ and refused_ are left as they are: the button
    // stays disabled until the answer, and onState() adds the refusals to its message.
    request(Event::AddGalleryItem{this, id, GalleryItemList(std::move(made))});
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  devLog(QStringLiteral("Error in _addPhoto: ") + causeOf(error));
  if (!self) co_return;
  // An error outside the handling of a single file ends the whole run. The flag has to be cleared
  // before reset(), or the button would stay disabled.
  running_ = false;
  reset();
  showError(this, QStringLiteral("Error adding photo: ") + causeOf(error), kRunErrorTime);
}

}  // namespace tarnovella
