/*
 * Lets the user gather pictures for an album: files are chosen, checked, shrunk when large,
 * previewed as numbered tiles and handed to a callback on confirming. A click on the pick zone
 * leads through the file chooser to a coroutine that checks the picks on a worker, applies the
 * selection limit and shrinks the large ones one by one. The flags, counters and selection list
 * are the shared state, and redraw() derives the whole view from them, so a change to them shows
 * only once it runs. While files are shrunk, a separate progress dialog mirrors the same counters
 * and sends back a wish to cancel, which takes effect between two files. The coroutine outlives
 * the widget if need be, so it checks a guarded pointer after each wait.
 */
#include "features/digital_album/presentation/widgets/image_picker_widget.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "core/async/run_in_worker.h"
#include "core/async/wait.h"
#include "core/async/worker_pools.h"
#include "core/bloc/dev_log.h"
#include "core/services/image_helper.h"
#include "core/services/picture_check.h"
#include "core/services/local_image_loader.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/file_pickers.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/snack_bars.h"
#include "core/widgets/transparent_scroll.h"
#include "features/digital_album/presentation/widgets/album_texts.h"

namespace tarnovella {
namespace {

const QColor kAccent(0x1A, 0xBC, 0x9C);
const QColor kRed(0xE5, 0x73, 0x73);
// Kept in lower case, since extensionOf() lower-cases what is looked up here.
const QStringList kExtensions = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                 QStringLiteral("gif"), QStringLiteral("bmp"),  QStringLiteral("webp")};
// Used both as the grid's spacing and in the side length of a tile, so that four tiles and their
// gaps still fit when it changes.
constexpr int kTileGap = 6;
// How many invalid picks the message names, each with its reason, before it only counts the rest: as many as
// its bar shows whole.
constexpr qsizetype kErrorsTold = 3;

// The text after the last point of the path, lower-cased (the whole name when it has none).
QString extensionOf(const QString& file) {
  // "a/Photo.JPG" gives "jpg". A file called just "png" gives "png" too and passes the format
  // check, which is why the caller also looks at where the point stands.
  const QString name = QFileInfo(file).fileName();
  const qsizetype dot = name.lastIndexOf(u'.');
  return (dot >= 0 ? name.mid(dot + 1) : name).toLower();
}

// Counts 1048576 bytes to the megabyte and keeps one decimal: 1572864 bytes read "1.5", and 40000
// bytes read "0.0".
QString megabytes(qint64 bytes) { return QString::number(double(bytes) / 1048576.0, 'f', 1); }

QLabel* iconLabel(const QString& name, int size, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(MaterialIcons::pixmap(name, size, colour));
  label->setFixedSize(size, size);
  return label;
}

// The range is fixed to 0..100, so callers pass whole percentages. The radius of 2 in the style is
// half the height of 4, which rounds the ends fully.
QProgressBar* thinBar(int width, QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setRange(0, 100);
  bar->setTextVisible(false);
  bar->setFixedSize(width, 4);
  bar->setStyleSheet(
      QStringLiteral("QProgressBar { background-color: #3A3A3A; border: none; border-radius: 2px; }"
                     "QProgressBar::chunk { background-color: #1ABC9C; border-radius: 2px; }"));
  return bar;
}

}  // namespace

// --- the compression dialog ---

CompressionDialog::CompressionDialog(QWidget* parent)
    : AlbumDialog(QStringLiteral("CompressionDialog"), false, parent) {
  // The false given to the base keeps a tap outside from closing the dialog. With reject() holding
  // back other attempts, it stays up until finish() is called; its own Cancel button only sends a
  // request.
  setWindowTitle(QStringLiteral("Compressing Images"));
  setFixedWidth(360);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 22);
  column->setSpacing(14);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  auto* badge = iconLabel(QStringLiteral("compress"), 22, kAccent, this);
  header->addWidget(badge, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(
      new NormalText(QStringLiteral("Compressing Images"), 16, QFont::DemiBold, AppColors::mainText, false, 1, this));
  titles->addWidget(new NormalText(QStringLiteral("Optimizing images for faster upload"), 12, QFont::Normal,
                                   AppColors::secondaryText, false, 2, this));
  header->addLayout(titles, 1);
  column->addLayout(header);

  // The ring and the percentage share this box without a layout, both at its full 84 pixels. The
  // label is made after the ring and so is stacked above it; made earlier, it would be painted
  // over.
  auto* ringBox = new QWidget(this);
  ringBox->setFixedSize(84, 84);
  ring_ = new Spinner(84, 6, kAccent, ringBox);
  ring_->setFraction(0.0);
  percent_ = new QLabel(ringBox);
  percent_->setObjectName(QStringLiteral("compressionPercent"));
  percent_->setAlignment(Qt::AlignCenter);
  percent_->setGeometry(0, 0, 84, 84);
  percent_->setStyleSheet(
      QStringLiteral("color: #FFFFFF; font-size: 18px; font-weight: 700; background: transparent;"));
  column->addWidget(ringBox, 0, Qt::AlignHCenter);

  status_ = new NormalText(QString(), 13, QFont::Normal, AppColors::mainText, true, 2, this);
  status_->setObjectName(QStringLiteral("compressionStatus"));
  column->addWidget(status_);
  bar_ = thinBar(240, this);
  column->addWidget(bar_, 0, Qt::AlignHCenter);

  auto* chip = new QWidget(this);
  auto* chipRow = new QHBoxLayout(chip);
  chipRow->setContentsMargins(0, 0, 0, 0);
  chipRow->setSpacing(6);
  chipRow->addWidget(iconLabel(QStringLiteral("image"), 14, AppColors::mutedText, chip));
  files_ = new QLabel(chip);
  files_->setObjectName(QStringLiteral("compressionFiles"));
  files_->setStyleSheet(QStringLiteral("color: #B3B3B3; font-size: 11px; background: transparent;"));
  chipRow->addWidget(files_);
  column->addWidget(chip, 0, Qt::AlignHCenter);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("cancelCompression"));
  cancel_->setCursor(Qt::PointingHandCursor);
  // A push button in a QDialog is auto-default unless told otherwise, and Enter could then cancel
  // the work by accident.
  cancel_->setAutoDefault(false);
  cancel_->setStyleSheet(
      QStringLiteral("QPushButton { background: transparent; color: #B3B3B3; border: 1px solid #3A3A3A;"
                     "  border-radius: 8px; padding: 7px 18px; font-size: 13px; }"
                     "QPushButton:disabled { color: #8A8A8A; }"));
  // The button works once: it is disabled at the first click and never enabled again, which is
  // enough because each run gets a new dialog. The dialog stays open with "Cancelling..." until
  // the file in hand is done.
  connect(cancel_, &QPushButton::clicked, this, [this] {
    cancel_->setEnabled(false);
    cancel_->setText(QStringLiteral("Cancelling..."));
    Q_EMIT cancelRequested();
  });
  column->addWidget(cancel_, 0, Qt::AlignHCenter);
  // Gives the labels a defined start, "0%", "Compressing images..." and "0 of 0 files", until the
  // picker sends real figures.
  setValues(0, QString(), 0, 0);
}

// Takes progress as a percentage from 0 to 100. The bar uses it directly while the ring wants a
// fraction, so 33 becomes 0.33. An empty status is replaced by a general text, so that line is
// never blank.
void CompressionDialog::setValues(int progress, const QString& status, int finished, int total) {
  progress_ = progress;
  ring_->setFraction(progress / 100.0);
  percent_->setText(QString::number(progress) + u'%');
  status_->setText(status.isEmpty() ? QStringLiteral("Compressing images...") : status);
  bar_->setValue(progress);
  files_->setText(QStringLiteral("%1 of %2 files").arg(finished).arg(total));
}

QString CompressionDialog::statusText() const { return status_->text(); }
QString CompressionDialog::percentText() const { return percent_->text(); }
QString CompressionDialog::filesText() const { return files_->text(); }

// The flag must be set before close(): closing a visible QDialog goes through reject(), which
// would refuse it otherwise.
void CompressionDialog::finish() {
  finishing_ = true;
  close();
}

// Escape and the window's close button end up here as well. They are ignored until finish() has
// been called, so the dialog cannot vanish while files are still being shrunk.
void CompressionDialog::reject() {
  if (finishing_) AlbumDialog::reject();
}

// --- the picker ---

const QString ImagePickerWidget::kFileFilter = QStringLiteral("Images (*.bmp *.gif *.jpeg *.jpg *.png *.webp)");

// A replaceable function: pickImages() calls whatever is stored here. A replacement may return an
// empty list for "nothing chosen" or throw a std::exception, which is shown as a message.
std::function<QStringList(QWidget*)> ImagePickerWidget::chooseFiles = [](QWidget* parent) {
  return FilePickers::chooseFiles(parent, kFileFilter);
};

ImagePickerWidget::ImagePickerWidget(OnImagesSelected onImagesSelected, int maxImages, bool allowMultiple,
                                     QWidget* parent)
    : QFrame(parent),
      onImagesSelected_(std::move(onImagesSelected)),
      maxImages_(maxImages),
      allowMultiple_(allowMultiple) {
  setObjectName(QStringLiteral("ImagePickerWidget"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("QFrame#ImagePickerWidget { background-color: #262626; border: 1px solid #333333;"
                               "  border-radius: %1px; }")
                    .arg(kCornerRadius));
  // The width also determines the size of the preview tiles, since buildImagePreview() works from
  // maximumWidth() and from the 18 pixel side margins set below. Change these together.
  setMaximumSize(420, 500);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(18, 16, 18, 16);
  column->setSpacing(12);

  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  header->addWidget(iconLabel(QStringLiteral("photo_library"), 22, kAccent, this), 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(
      new NormalText(QStringLiteral("Add Images to Album"), 16, QFont::DemiBold, AppColors::mainText, false, 1, this));
  subtitle_ = new NormalText(QStringLiteral("Select up to %1 images").arg(maxImages_), 12, QFont::Normal,
                             AppColors::secondaryText, false, 1, this);
  titles->addWidget(subtitle_);
  header->addLayout(titles, 1);
  clear_ = new QPushButton(QStringLiteral("Clear All"), this);
  clear_->setObjectName(QStringLiteral("clearAll"));
  clear_->setCursor(Qt::PointingHandCursor);
  clear_->setStyleSheet(
      QStringLiteral("QPushButton { background: transparent; color: #E57373; border: 1px solid #E57373;"
                     "  border-radius: 6px; padding: 4px 10px; font-size: 12px; }"));
  connect(clear_, &QPushButton::clicked, this, &ImagePickerWidget::clearSelection);
  header->addWidget(clear_, 0, Qt::AlignTop);
  column->addLayout(header);

  gridScroll_ = transparentScrollArea(
      this, QStringLiteral("QScrollBar:vertical { width: 6px; background: transparent; }"
                           "QScrollBar::handle:vertical { background: #4A4A4A; border-radius: 3px; }"
                           "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"));
  gridScroll_->setObjectName(QStringLiteral("previewGrid"));
  // One row of 89 pixel tiles fits in this height; two rows need 184 and have to be scrolled.
  gridScroll_->setFixedHeight(140);
  grid_ = new QWidget(gridScroll_);
  grid_->setStyleSheet(QStringLiteral("background: transparent;"));
  gridLayout_ = new QGridLayout(grid_);
  gridLayout_->setContentsMargins(0, 0, 0, 0);
  gridLayout_->setSpacing(kTileGap);
  gridScroll_->setWidget(grid_);
  column->addWidget(gridScroll_);

  pickZone_ = new QFrame(this);
  pickZone_->setObjectName(QStringLiteral("pickZone"));
  pickZone_->setAttribute(Qt::WA_StyledBackground);
  pickZone_->setMinimumHeight(120);
  pickZone_->setStyleSheet(
      QStringLiteral("QFrame#pickZone { background-color: #1E1E1E; border: 2px dashed #3A3A3A;"
                     "  border-radius: 12px; }"));
  // A plain QFrame has no click signal, so eventFilter() watches for the release. Qt passes mouse
  // events that a child does not accept up to its parent, so a click on such a child of the zone
  // counts too.
  pickZone_->installEventFilter(this);
  auto* zoneLayout = new QVBoxLayout(pickZone_);
  zoneLayout->setContentsMargins(12, 12, 12, 12);
  zoneStack_ = new QStackedWidget(pickZone_);
  zoneStack_->setStyleSheet(QStringLiteral("background: transparent;"));
  zoneLayout->addWidget(zoneStack_);

  auto* idle = new QWidget(zoneStack_);
  auto* idleColumn = new QVBoxLayout(idle);
  idleColumn->setSpacing(6);
  idleColumn->addStretch();
  idleColumn->addWidget(iconLabel(QStringLiteral("cloud_upload"), 36, kAccent, idle), 0, Qt::AlignHCenter);
  idleTitle_ = new NormalText(QString(), 14, QFont::DemiBold, AppColors::mainText, true, 1, idle);
  idleTitle_->setObjectName(QStringLiteral("pickTitle"));
  idleColumn->addWidget(idleTitle_);
  idleFormats_ = new NormalText(QStringLiteral("JPG, PNG, GIF, WebP supported"), 11, QFont::Normal,
                                AppColors::mutedText, true, 1, idle);
  idleColumn->addWidget(idleFormats_);
  idleChip_ = new QLabel(idle);
  idleChip_->setObjectName(QStringLiteral("selectedChip"));
  idleChip_->setStyleSheet(
      QStringLiteral("QLabel { color: #1ABC9C; background-color: rgba(26, 188, 156, 30); border-radius: 10px;"
                     "  padding: 3px 10px; font-size: 11px; font-weight: 600; }"));
  idleColumn->addWidget(idleChip_, 0, Qt::AlignHCenter);
  idleColumn->addStretch();
  // The order of adding fixes the page numbers: this one is 0 and the busy page is 1. redraw() and
  // pickZoneTexts() rely on those numbers.
  zoneStack_->addWidget(idle);

  auto* busy = new QWidget(zoneStack_);
  auto* busyColumn = new QVBoxLayout(busy);
  busyColumn->setSpacing(8);
  busyColumn->addStretch();
  busyColumn->addWidget(new Spinner(26, 2.5, kAccent, busy), 0, Qt::AlignHCenter);
  busyText_ = new NormalText(QString(), 13, QFont::Normal, AppColors::mainText, true, 1, busy);
  busyText_->setObjectName(QStringLiteral("busyText"));
  busyColumn->addWidget(busyText_);
  busyBar_ = thinBar(160, busy);
  busyColumn->addWidget(busyBar_, 0, Qt::AlignHCenter);
  busyCount_ = new QLabel(busy);
  busyCount_->setObjectName(QStringLiteral("busyCount"));
  busyCount_->setAlignment(Qt::AlignCenter);
  busyCount_->setStyleSheet(QStringLiteral("color: #B3B3B3; font-size: 11px; background: transparent;"));
  busyColumn->addWidget(busyCount_);
  busyColumn->addStretch();
  zoneStack_->addWidget(busy);
  column->addWidget(pickZone_, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("cancel"));
  cancel_->setCursor(Qt::PointingHandCursor);
  cancel_->setStyleSheet(
      QStringLiteral("QPushButton { background: transparent; color: #B3B3B3; border: 1px solid #3A3A3A;"
                     "  border-radius: 8px; padding: 9px 16px; font-size: 13px; }"));
  connect(cancel_, &QPushButton::clicked, this, &ImagePickerWidget::cancelRequested);
  buttons->addWidget(cancel_, 1);
  confirm_ = new QPushButton(this);
  confirm_->setObjectName(QStringLiteral("confirm"));
  confirm_->setCursor(Qt::PointingHandCursor);
  confirm_->setIconSize(QSize(18, 18));
  confirm_->setStyleSheet(
      QStringLiteral("QPushButton { background-color: #1ABC9C; color: #FFFFFF; border: none; border-radius: 8px;"
                     "  padding: 9px 16px; font-size: 13px; font-weight: 600; }"
                     "QPushButton:disabled { background-color: #3A3A3A; color: #8A8A8A; }"));
  connect(confirm_, &QPushButton::clicked, this, &ImagePickerWidget::confirmSelection);
  buttons->addWidget(confirm_, 1);
  column->addLayout(buttons);
  // Has to come last, because redraw() touches the buttons, the zone and the grid, all of which
  // must exist by then. It also gives the confirm button and the idle title their first texts.
  redraw();
}

ImagePickerWidget::~ImagePickerWidget() {
  // When the widget goes during a run, its dialog must be closed through finish(), as a plain
  // close() would be refused. The running coroutine finds its pointer cleared and removes the
  // copies it has made.
  if (dialog_) dialog_->finish();
}

// Only a release of the left button over the pick zone opens the chooser, and it is consumed here.
// Whether a new pick is allowed at that moment is left to pickImages().
bool ImagePickerWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pickZone_ && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    pickImages();
    return true;
  }
  return QFrame::eventFilter(watched, event);
}

void ImagePickerWidget::pickImages() {
  // Stops a second chooser from opening while one is open, and stops a new pick while files are
  // being shrunk.
  if (isLoading_ || isCompressing_) return;
  isLoading_ = true;
  redraw();
  // The chooser may run an event loop of its own in which this widget can be deleted. After it
  // returns, no member may be used before this pointer has been checked.
  QPointer<ImagePickerWidget> self(this);
  QStringList chosen;
  try {
    chosen = chooseFiles(this);
  } catch (const std::exception& error) {
    if (self) showErrorSnackBar(QStringLiteral("Failed to pick images: ") + QString::fromUtf8(error.what()));
  }
  if (!self) return;
  // Reset before the test for an empty list, so that a dismissed or failed chooser also makes the
  // zone clickable again.
  isLoading_ = false;
  redraw();
  if (chosen.isEmpty()) return;
  // The picks are processed as a step of their own, after the file dialog has closed.
  QTimer::singleShot(0, this, [self, chosen] {
    if (self) (void)self->processSelectedFiles(chosen);
  });
}

// Passes the widget on as a guarded pointer, so the coroutine does not depend on this object
// staying alive.
QCoro::Task<> ImagePickerWidget::processSelectedFiles(QStringList files) {
  return process(QPointer<ImagePickerWidget>(this), std::move(files));
}

// Both parameters are taken by value on purpose: they live in the coroutine's frame, whereas
// references could dangle once it has been suspended. Below, the widget's state is reached through
// self, which must be tested again after every co_await.
QCoro::Task<> ImagePickerWidget::process(QPointer<ImagePickerWidget> self, QStringList files) {
  struct Checked {
    QStringList asIs;
    QStringList toShrink;
    QStringList errors;
  };
  // Sizes and picture headers are read off the UI thread; a file is read no further than its header.
  auto check = [files] {
    // Runs on a worker thread, so it works on its own copy of the list and touches nothing of the
    // widget. Its result is handed back whole.
    Checked out;
    for (const QString& file : files) {
      const QFileInfo info(file);
      const QString name = info.fileName();
      const qsizetype dot = name.lastIndexOf(u'.');
      // The tests go from cheap to costly: the name alone first, then whether the file exists,
      // then its header. A file gets one reason at most, the first that applies. One that passes
      // is sorted by size, and a size of exactly kTakenAsIs still counts as small enough to be
      // taken as it is.
      if (!kExtensions.contains(extensionOf(file))) {
        out.errors << QStringLiteral("Unsupported format: ") + name;
      } else if (dot <= 0) {
        // Catches a point in first place, as in ".png", and a missing point, as in a file called
        // "png"; both pass the format test above.
        out.errors << QStringLiteral("No file name: ") + name;
      } else if (!info.isFile()) {
        out.errors << QStringLiteral("Cannot read file: ") + name;
      } else if (const PictureCheck picture = PictureCheck::ofFile(file); !picture.canOpen()) {
        // Empty, a text, a PDF or random bytes under a picture's name, a frame too large to open: it would
        // become a broken page.
        out.errors << picture.named(name);
      } else {
        (info.size() <= kTakenAsIs ? out.asIs : out.toShrink) << file;
      }
    }
    return out;
  };
  Checked checked = co_await runInWorker(std::move(check));
  if (!self) co_return;
  QStringList& errors = checked.errors;

  // The selection's limit is applied before anything is shrunk: the files taken as they are come first,
  // then the shrunk ones, and only those that fit are shrunk.
  const qsizetype room = std::max<qsizetype>(0, self->maxImages_ - self->selectedImages_.size());
  // Example: with a limit of 10 and 7 already selected, the room is 3. Of 2 small and 4 large
  // files, both small ones and 1 large one are taken, and since 6 is more than 3 the user is told
  // that some were left out.
  const bool cut = checked.asIs.size() + checked.toShrink.size() > room;
  QStringList accepted = checked.asIs.mid(0, room);
  const QStringList toShrink = checked.toShrink.mid(0, std::max<qsizetype>(0, room - accepted.size()));

  if (!toShrink.isEmpty()) {
    const int total = int(toShrink.size());
    // The flag goes up before the dialog opens, since redraw() passes figures to the dialog only
    // while it is set, and it blocks further picks from here on.
    self->isCompressing_ = true;
    self->compressionCancelled_ = false;
    self->totalFilesToCompress_ = total;
    self->compressedFiles_ = 0;
    self->compressionProgress_ = 0;
    self->compressionStatus_ = QStringLiteral("Preparing compression...");
    self->redraw();
    self->openCompressionDialog();
    QStringList copies;
    // Cancelling is looked at only between files: one already being shrunk is finished, and its
    // copy is then removed with the others.
    for (int k = 0; k < total && self && !self->compressionCancelled_; ++k) {
      const QString& file = toShrink[k];
      self->compressionStatus_ = QStringLiteral("Compressing ") + QFileInfo(file).fileName() + QStringLiteral("...");
      self->redraw();
      QString result = file;
      try {
        auto shrinking = compressImage(file);
        result = co_await std::move(shrinking);
        // Only results of a successful shrink are noted. After a failure, result still holds the
        // user's own path, which must not get into this list because cancelling deletes what is in
        // it.
        copies << result;
      } catch (const std::exception& error) {
        // The pick goes up as it is: the upload checks it again.
        devLog(QStringLiteral("Compression failed for ") + QFileInfo(file).fileName() + QStringLiteral(": ") +
               QString::fromUtf8(error.what()));
      }
      accepted << result;
      // The copy has been noted by now, so leaving the loop here still lets the clean-up below
      // find it.
      if (!self) break;
      self->compressedFiles_ = k + 1;
      // With 3 files the steps are 33, 67 and 100. Files that failed to shrink count as finished
      // too.
      self->compressionProgress_ = int(std::lround((k + 1) * 100.0 / total));
      self->redraw();
    }
    // Has to be read before the flag is reset below. It also catches a cancel that arrived during
    // the last file, when the loop ended by its count.
    const bool cancelled = !self || self->compressionCancelled_;
    if (self) {
      self->isCompressing_ = false;
      self->compressionCancelled_ = false;
      self->compressionStatus_.clear();
      self->compressionProgress_ = 0;
      self->compressedFiles_ = 0;
      // With isCompressing_ already down, this redraw leaves the dialog's figures alone, so it
      // does not jump back to 0% just before closing.
      self->redraw();
      self->closeCompressionDialog();
    }
    if (cancelled) {
      // Nothing of this pick is added, and the copies made for it go.
      for (const QString& copy : copies) QFile::remove(copy);
      // Leaves before any message, so a cancelled pick reports neither the limit nor its invalid
      // files. Small files from the same pick are dropped as well.
      co_return;
    }
  }

  if (!self) co_return;
  // The selection grows only here, in one step, so confirming during a run hands over just the
  // earlier images.
  self->selectedImages_ += accepted;
  self->redraw();
  if (cut)
    self->showErrorSnackBar(
        QStringLiteral("Only %1 images allowed. Some images were not added.").arg(self->maxImages_));
  if (!errors.isEmpty()) {
    // With 5 invalid files the text names three and ends in " and 2 more", while the full list
    // goes along as details.
    QString text = QStringLiteral("Some files were invalid: ") + errors.mid(0, kErrorsTold).join(QStringLiteral(", "));
    if (errors.size() > kErrorsTold) text += QStringLiteral(" and %1 more").arg(errors.size() - kErrorsTold);
    self->showErrorSnackBar(text, errors);
  }
}

// Takes the path by value because the coroutine is suspended while the worker runs. Exceptions are
// not handled here; process() catches them and keeps the original file.
QCoro::Task<QString> ImagePickerWidget::compressImage(QString file) {
  const QFileInfo info(file);
  const QString name = info.fileName();
  devLog(QStringLiteral("Compressing ") + name + QStringLiteral(" (") + megabytes(info.size()) +
         QStringLiteral(" MB)"));
  // The prefix goes before the whole name, so the extension stays: "photo.png" becomes
  // "compressed_photo.png".
  const QString outputName = QStringLiteral("compressed_") + name;
  auto work = [file, outputName] {
    return ImageHelper::shrinkFileToLongestSide(file, kLongestSide, kJpegQuality, outputName);
  };
  // Uses the compression pool instead of the default one that serves the checks. process() awaits
  // each file before starting the next, so one pick never has two of its files in work here.
  const QString written = co_await runInWorker(std::move(work), &WorkerPools::compression());
  devLog(QStringLiteral("Read ") + QString::number(info.size()) + QStringLiteral(" bytes of ") + name);
  devLog(QStringLiteral("Compressed ") + name + QStringLiteral(" to ") + megabytes(QFileInfo(written).size()) +
         QStringLiteral(" MB: ") + written);
  co_return written;
}

void ImagePickerWidget::removeImage(int position) {
  // The position may be -1, which the remove button passes when its tile is no longer in the list.
  if (position < 0 || position >= selectedImages_.size()) return;
  selectedImages_.removeAt(position);
  redraw();
}

// Empties the list only; files on disk are left alone.
void ImagePickerWidget::clearSelection() {
  selectedImages_.clear();
  redraw();
}

void ImagePickerWidget::confirmSelection() {
  // The button is disabled for an empty selection, but the method can be called directly, so it
  // tests again. The selection is kept after the callback.
  if (selectedImages_.isEmpty() || !onImagesSelected_) return;
  onImagesSelected_(selectedImages_);
}

void ImagePickerWidget::showErrorSnackBar(const QString& text, const QStringList& details) {
  SnackBars::show(this, text, kRed, SnackBar::kDefaultDuration, {}, details);
}

void ImagePickerWidget::openCompressionDialog() {
  if (!dialog_) {
    dialog_ = new CompressionDialog(this);
    QPointer<ImagePickerWidget> self(this);
    connect(dialog_, &CompressionDialog::cancelRequested, this, [self] {
      // Only raises a flag, which the loop in process() reads before its next file. A request that
      // comes after the run has ended is ignored, so it cannot cancel the next one.
      if (self && self->isCompressing_) self->compressionCancelled_ = true;
    });
    dialog_->open();
  }
  // The new dialog starts at "0 of 0 files"; this passes it the real total at once.
  redraw();
}

void ImagePickerWidget::closeCompressionDialog() {
  if (dialog_) dialog_->finish();
  // Forgotten after closing, so the next run builds a new dialog whose Cancel button works again.
  dialog_ = nullptr;
}

QStringList ImagePickerWidget::badgeTexts() const {
  QStringList out;
  for (QWidget* tile : tiles_)
    if (auto* badge = tile->findChild<QLabel*>(QStringLiteral("badge"))) out << badge->text();
  return out;
}

QStringList ImagePickerWidget::pickZoneTexts() const {
  QStringList out;
  if (zoneStack_->currentIndex() == 1) {
    out << busyText_->text();
    // isHidden() reports what redraw() set on the label itself. isVisible() would also be false
    // whenever the card around it is not on screen.
    if (!busyCount_->isHidden()) out << busyCount_->text();
  } else {
    out << idleTitle_->text() << idleFormats_->text();
    if (!idleChip_->isHidden()) out << idleChip_->text();
  }
  return out;
}

// The one place that turns state into view. It is cheap to call often, as the tiles are rebuilt
// only when the list differs, and it may run several times per file during a run.
void ImagePickerWidget::redraw() {
  const bool any = !selectedImages_.isEmpty();
  clear_->setVisible(any);
  gridScroll_->setVisible(any);
  rebuildGrid();

  const bool busy = isLoading_ || isCompressing_;
  zoneStack_->setCurrentIndex(busy ? 1 : 0);
  pickZone_->setCursor(busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
  if (isCompressing_) {
    busyText_->setText(compressionStatus_.isEmpty() ? QStringLiteral("Compressing images...") : compressionStatus_);
  } else {
    busyText_->setText(QStringLiteral("Processing images..."));
  }
  // Outside a run the bar and its count are hidden, so the total left over from the last run does
  // not show.
  const bool counting = isCompressing_ && totalFilesToCompress_ > 0;
  const int finished = compressedFiles_;
  busyBar_->setVisible(counting);
  busyCount_->setVisible(counting);
  busyBar_->setValue(compressionProgress_);
  busyCount_->setText(QStringLiteral("%1% (%2/%3)").arg(compressionProgress_).arg(finished).arg(totalFilesToCompress_));
  idleTitle_->setText(any ? QStringLiteral("Tap to add more images") : QStringLiteral("Tap to select images"));
  idleChip_->setVisible(any);
  idleChip_->setText(QStringLiteral("%1/%2 selected").arg(selectedImages_.size()).arg(maxImages_));

  const qsizetype count = selectedImages_.size();
  confirm_->setEnabled(any);
  // Gives "Add 1 Image" for one and "Add 2 Images" for two.
  confirm_->setText(any ? QStringLiteral("Add %1 Image%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"))
                        : QStringLiteral("No Images Selected"));
  confirm_->setIcon(any ? MaterialIcons::icon(QStringLiteral("add"), 18, Qt::white) : QIcon());

  if (dialog_ && isCompressing_)
    dialog_->setValues(compressionProgress_, compressionStatus_, finished, totalFilesToCompress_);
  // Sent on every redraw, even when nothing has changed, so a listener should compare for itself
  // and must not trigger another redraw unconditionally.
  Q_EMIT stateChanged();
}

void ImagePickerWidget::rebuildGrid() {
  // Tiles are made again only when the selection changed: the pictures come from the loader's cache.
  QStringList shown;
  // The tiles carry their paths as a property, so the list on screen can be compared with the
  // selection, order included. A file picked twice has two entries and two tiles.
  for (QWidget* tile : tiles_) shown << tile->property("file").toString();
  if (shown == selectedImages_) {
    for (int i = 0; i < tiles_.size(); ++i)
      if (auto* badge = tiles_[i]->findChild<QLabel*>(QStringLiteral("badge"))) badge->setText(QString::number(i + 1));
    return;
  }
  for (QWidget* tile : tiles_) {
    gridLayout_->removeWidget(tile);
    // Deletion is put off because this can run from the click of a tile's own remove button, which
    // must outlive its signal.
    tile->deleteLater();
  }
  tiles_.clear();
  for (int i = 0; i < selectedImages_.size(); ++i) {
    QWidget* tile = buildImagePreview(selectedImages_[i], i);
    // Fills rows of four: index 3 ends row 0, and index 4 starts row 1 in column 0.
    gridLayout_->addWidget(tile, i / 4, i % 4);
    tiles_ << tile;
  }
  for (int c = 0; c < 4; ++c) gridLayout_->setColumnStretch(c, 1);
}

// Builds one tile with everything placed by hand, without a layout. With a maximum width of 420,
// the side is (420 - 36 - 8 - 18) / 4 = 89 pixels, where 36 stands for the two side margins and 18
// for three gaps.
QWidget* ImagePickerWidget::buildImagePreview(const QString& file, int position) {
  // Four square tiles fill the row of the card's inner width.
  const int side = (maximumWidth() - 36 - 8 - 3 * kTileGap) / 4;
  auto* tile = new QFrame(grid_);
  tile->setObjectName(QStringLiteral("previewTile"));
  tile->setProperty("file", file);
  tile->setFixedSize(side, side);
  tile->setAttribute(Qt::WA_StyledBackground);
  tile->setStyleSheet(QStringLiteral("QFrame#previewTile { background-color: #3A3A3A; border-radius: 8px; }"));
  auto* picture = new QLabel(tile);
  picture->setObjectName(QStringLiteral("picture"));
  picture->setGeometry(0, 0, side, side);
  picture->setAlignment(Qt::AlignCenter);
  // A placeholder until the picture arrives; it stays for good when loading fails, as the failure
  // handler does nothing.
  picture->setPixmap(MaterialIcons::pixmap(QStringLiteral("image"), 24, AppColors::mutedText));
  const qreal ratio = devicePixelRatioF();
  // Asked for in device pixels, so the picture stays sharp on dense screens: a side of 89 at a
  // ratio of 2 gives 178.
  const QSize box(int(side * ratio), int(side * ratio));
  // The tile may be gone before its picture arrives, so the handler tests this pointer first.
  QPointer<QLabel> target(picture);
  LocalImageLoader::load(file, box, ImageFit::cover, picture,
                         {.done =
                              [target, side](const QPixmap& pixmap) {
                                if (!target) return;
                                // Covers the square, cut to it about the middle.
                                const QSize size = pixmap.deviceIndependentSize().toSize();
                                // In logical pixels: a picture 120 wide on a side of 89 starts at
                                // 15. The lower bound of 0 keeps the start inside a picture that
                                // is smaller than the tile.
                                const QRect crop(std::max(0, (size.width() - side) / 2),
                                                 std::max(0, (size.height() - side) / 2), side, side);
                                QPixmap copy = pixmap;
                                copy.setDevicePixelRatio(target->devicePixelRatioF());
                                // QPixmap::copy() counts in device pixels, so the logical cut is
                                // multiplied by the ratio first.
                                target->setPixmap(copy.copy(QRect(crop.topLeft() * copy.devicePixelRatio(),
                                                                  crop.size() * copy.devicePixelRatio())));
                              },
                          .failed = [](const QString&) {}});

  auto* remove = new QToolButton(tile);
  remove->setObjectName(QStringLiteral("remove"));
  remove->setIcon(MaterialIcons::icon(QStringLiteral("close"), 12, Qt::white));
  remove->setIconSize(QSize(12, 12));
  remove->setFixedSize(20, 20);
  remove->setCursor(Qt::PointingHandCursor);
  remove->setStyleSheet(
      QStringLiteral("QToolButton { background-color: #E57373; border: none; border-radius: 10px; }"));
  // 24 is the button's 20 pixels plus a margin of 4 from the right edge.
  remove->move(side - 24, 4);
  QPointer<ImagePickerWidget> self(this);
  connect(remove, &QToolButton::clicked, this, [self, tile] {
    if (!self) return;
    // The position is looked up by the tile at the time of the click, which also tells two tiles
    // of the same file apart. A tile already waiting for deletion gives -1, which removeImage()
    // ignores.
    self->removeImage(int(self->tiles_.indexOf(tile)));
  });

  auto* badge = new QLabel(QString::number(position + 1), tile);
  badge->setObjectName(QStringLiteral("badge"));
  badge->setAlignment(Qt::AlignCenter);
  badge->setStyleSheet(
      QStringLiteral("QLabel { background-color: #1ABC9C; color: #FFFFFF; border-radius: 8px; font-size: 10px;"
                     "  font-weight: 700; padding: 0 5px; }"));
  // Sized to its text first, then held to at least 16 wide, so one digit gets a round badge and
  // longer numbers widen it.
  badge->adjustSize();
  badge->setMinimumWidth(16);
  badge->setFixedHeight(16);
  // 20 is the badge's height of 16 plus the same margin of 4 from the bottom.
  badge->move(4, side - 20);
  return tile;
}

}  // namespace tarnovella
