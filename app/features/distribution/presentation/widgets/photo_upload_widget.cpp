/*
 * Draws a clickable upload area with an idle and a progress page on one stack, and lets the user
 * pick image files. A left click runs selectPhotos(), which asks the replaceable chooseFiles,
 * filters the answer and passes the remaining files to the hand-over. The widget does no uploading
 * and does not switch to progress by itself: its owner reports the work through setUploadState(),
 * and buildUploadArea() derives the visible page, the bar and the percentage from the two stored
 * values.
 */
#include "features/distribution/presentation/widgets/photo_upload_widget.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

#include "core/bloc/dev_log.h"
#include "core/bloc/text_form.h"
#include "core/services/service_error.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/cloud_outage_notice.h"
#include "core/widgets/file_pickers.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/snack_bars.h"
#include "features/distribution/data/services/photo_compression_service.h"

namespace tarnovella {
namespace {

QLabel* iconLabel(const QString& name, int size, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(MaterialIcons::pixmap(name, size, colour));
  label->setFixedSize(size, size);
  // Lets a click on the icon reach the area beneath instead of stopping at the label.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

QString percentWithOneDecimal(double progress) { return QString::number(progress * 100, 'f', 1); }

}  // namespace

const PhotoUploadWidget::FileFilter& PhotoUploadWidget::imageFilter() {
  // The commas in the label are for the reader only; Qt separates patterns by spaces, so the
  // dialog's filter is joined from the list.
  static const FileFilter filter{QStringLiteral("Images (*.bmp,*.gif,*.jpeg,*.jpg,*.png,*.webp)"),
                                 {QStringLiteral("*.bmp"), QStringLiteral("*.gif"), QStringLiteral("*.jpeg"),
                                  QStringLiteral("*.jpg"), QStringLiteral("*.png"), QStringLiteral("*.webp")}};
  return filter;
}

std::function<QStringList(QWidget*, const PhotoUploadWidget::FileFilter&)> PhotoUploadWidget::chooseFiles =
    [](QWidget* parent, const FileFilter& filter) {
      // Qt reads the patterns from the last parentheses; the user sees the label alone.
      return FilePickers::chooseFiles(parent, filter.label + QStringLiteral(" (") + filter.patterns.join(u' ') + u')',
                                      {}, QFileDialog::HideNameFilterDetails);
    };

PhotoUploadWidget::PhotoUploadWidget(HandOver handOver, QWidget* parent)
    : QFrame(parent), handOver_(std::move(handOver)) {
  setObjectName(QStringLiteral("PhotoUploadWidget"));
  setCursor(Qt::PointingHandCursor);
  // Only a click starts an upload: files dragged over the area are refused and leave it as it is.
  setAcceptDrops(false);
  setAttribute(Qt::WA_StyledBackground);
  // The rules name the object because QLabel is a QFrame as well: a plain QFrame selector would
  // draw the dashed border around the labels inside too.
  setStyleSheet(
      QStringLiteral("QFrame#PhotoUploadWidget { background-color: #232323; border: 1px dashed #3A3A3A;"
                     " border-radius: 10px; }"
                     "QFrame#PhotoUploadWidget:hover { border-color: #1ABC9C; }"));
  // buildUploadArea() casts layout() back to this type without a check, so the widget's own layout
  // must stay a QStackedLayout.
  auto* stack = new QStackedLayout(this);

  idle_ = new QWidget(this);
  idle_->setObjectName(QStringLiteral("uploadIdle"));
  idle_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* idleRow = new QHBoxLayout(idle_);
  idleRow->setContentsMargins(16, 8, 16, 8);
  idleRow->setSpacing(12);
  idleRow->addStretch();
  idleRow->addWidget(iconLabel(QStringLiteral("cloud_upload"), 32, AppColors::accent, idle_));
  auto* idleTexts = new QVBoxLayout;
  idleTexts->setSpacing(2);
  idleTexts->addStretch();
  idleTexts->addWidget(
      new NormalText(QStringLiteral("Upload Photos"), 14, QFont::DemiBold, AppColors::mainText, false, 1, idle_));
  idleTexts->addWidget(
      new NormalText(QStringLiteral("Click or drag & drop"), 12, QFont::Normal, AppColors::mutedText, false, 1, idle_));
  idleTexts->addStretch();
  idleRow->addLayout(idleTexts);
  idleRow->addStretch();
  stack->addWidget(idle_);

  // Not transparent as a whole, so that the outage notice's Stop takes its clicks; the rest lets a click
  // through to the area.
  busy_ = new QWidget(this);
  busy_->setObjectName(QStringLiteral("uploadProgress"));
  auto* busyColumn = new QVBoxLayout(busy_);
  busyColumn->setContentsMargins(0, 0, 0, 0);
  busyColumn->setSpacing(0);
  auto* busyLine = new QWidget(busy_);
  busyLine->setAttribute(Qt::WA_TransparentForMouseEvents);
  busyColumn->addWidget(busyLine, 1);
  auto* busyRow = new QHBoxLayout(busyLine);
  busyRow->setContentsMargins(16, 8, 16, 8);
  busyRow->setSpacing(12);
  busyRow->addWidget(iconLabel(QStringLiteral("upload_file"), 32, AppColors::accent, busyLine));
  auto* busyTexts = new QVBoxLayout;
  busyTexts->setSpacing(6);
  busyTexts->addStretch();
  busyTexts->addWidget(
      new NormalText(QStringLiteral("Processing..."), 14, QFont::DemiBold, AppColors::mainText, false, 1, busyLine));
  bar_ = new QProgressBar(busyLine);
  bar_->setObjectName(QStringLiteral("uploadBar"));
  // A thousand steps show tenths of a percent. buildUploadArea() multiplies by the same 1000 and
  // barFraction() divides by it, so the three change together.
  bar_->setRange(0, 1000);
  bar_->setTextVisible(false);
  bar_->setFixedHeight(2);
  bar_->setStyleSheet(
      QStringLiteral("QProgressBar { background: #3A3A3A; border: none; }"
                     "QProgressBar::chunk { background: #1ABC9C; }"));
  busyTexts->addWidget(bar_);
  percent_ = new NormalText(QStringLiteral("0%"), 12, QFont::Medium, AppColors::secondaryText, false, 1, busyLine);
  percent_->setObjectName(QStringLiteral("uploadPercent"));
  busyTexts->addWidget(percent_);
  busyTexts->addStretch();
  busyRow->addLayout(busyTexts, 1);
  notice_ = new CloudOutageNotice(busy_);
  auto* noticeRow = new QHBoxLayout;
  noticeRow->setContentsMargins(16, 0, 16, 8);
  noticeRow->addWidget(notice_);
  busyColumn->addLayout(noticeRow);
  stack->addWidget(busy_);

  // Picks the first page from the field defaults, which give idle. Both pages must be on the stack
  // by now.
  buildUploadArea();
}

// Rounds down, so 0.999 reads 99 where rounding to nearest would read 100. In doubles 0.57 * 100
// comes out just under 57; the small addition lifts it over, so the result is 57 and not 56.
int PhotoUploadWidget::wholePercent(double progress) {
  // A hair above the product keeps decimal fractions whole; it is far below a hundredth of a percent.
  return int(std::floor(progress * 100 + 1e-9));
}

void PhotoUploadWidget::setUploadState(bool isUploading, double progress) {
  isUploading_ = isUploading;
  progress_ = progress;
  buildUploadArea();
}

void PhotoUploadWidget::buildUploadArea() {
  devLog(QStringLiteral("PhotoUploadWidget: Building with isUploading=") + toText(isUploading_) +
         QStringLiteral(", progress=") + toText(progress_) + QStringLiteral(" (") + percentWithOneDecimal(progress_) +
         QStringLiteral("%)"));
  // A fraction strictly between 0 and 1 counts as running work even without the flag. So (false,
  // 0.4) shows progress, (true, 0) shows an empty bar, and (false, 0) and (false, 1) show idle.
  const bool busy = isUploading_ || (progress_ > 0 && progress_ < 1);
  view_ = busy ? View::progress : View::idle;
  auto* stack = static_cast<QStackedLayout*>(layout());
  if (busy) {
    devLog(QStringLiteral("PhotoUploadWidget: Building progress with progress=") + toText(progress_) +
           QStringLiteral(" (") + percentWithOneDecimal(progress_) + QStringLiteral("%)"));
    // The bar rounds to the nearest step while the text rounds down: 0.2956 fills 296 of 1000 and
    // reads 29%. The clamp matters because QProgressBar ignores a value outside its range.
    bar_->setValue(int(std::lround(std::clamp(progress_, 0.0, 1.0) * 1000)));
    percent_->setText(QString::number(wholePercent(progress_)) + u'%');
    stack->setCurrentWidget(busy_);
  } else {
    stack->setCurrentWidget(idle_);
  }
}

void PhotoUploadWidget::setOutage(const std::optional<CloudOutage>& outage) { notice_->setOutage(outage); }

void PhotoUploadWidget::setOnStop(std::function<void()> stop) { notice_->setOnStop(std::move(stop)); }

// The label keeps its last text while the idle page is shown, so the view decides whether that
// text counts.
QString PhotoUploadWidget::percentText() const { return view_ == View::progress ? percent_->text() : QString(); }

double PhotoUploadWidget::barFraction() const { return bar_->value() / 1000.0; }

void PhotoUploadWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressed_ = true;
  QFrame::mousePressEvent(event);
}

void PhotoUploadWidget::mouseReleaseEvent(QMouseEvent* event) {
  // A click needs a left press on the area and a left release inside it; moving off before letting
  // go cancels it.
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  QFrame::mouseReleaseEvent(event);
  // chooseFiles returns its result directly, so this call lasts as long as the dialog is open. The
  // press flag is cleared and the base class is done before that.
  if (click) selectPhotos();
}

void PhotoUploadWidget::selectPhotos() {
  // The hand-over runs inside the try as well, so an exception from it becomes a message instead
  // of escaping into Qt's event handling.
  try {
    // With no chooser set, a click behaves like a cancelled dialog.
    const QStringList chosen = chooseFiles ? chooseFiles(this, imageFilter()) : QStringList();
    if (chosen.isEmpty()) return;
    QStringList kept;
    // Files that fail the check are left out without a message as long as one passes: with one bad
    // file among three, two are handed over in their original order.
    for (const QString& file : chosen)
      if (PhotoCompressionService::isValidImageFile(file)) kept << file;
    if (kept.isEmpty()) {
      showErrorSnackBar(QStringLiteral("Please select valid image files (JPG, PNG, WebP)"));
      return;
    }
    if (handOver_) handOver_(kept);
  } catch (...) {
    showErrorSnackBar(QStringLiteral("Failed to select photos: ") + exceptionText(std::current_exception()));
  }
}

void PhotoUploadWidget::showErrorSnackBar(const QString& text) { SnackBars::show(this, text, AppColors::error); }

}  // namespace tarnovella
