/*
 * Frames the image picker in a dialog and draws the progress of an upload run in a second one.
 * Chosen files pass from the picker's callback to the caller's function after the first dialog has
 * been accepted. The second dialog builds its widgets once, and one setter then rewrites them
 * together from a percentage and a file total. Both guard closing by overriding reject(): the
 * first refuses while its picker works, the second until finish() has been called.
 */
#include "features/digital_album/presentation/widgets/add_pages_dialog.h"

#include <QHBoxLayout>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/transparent_scroll.h"
#include "features/digital_album/presentation/widgets/image_picker_widget.h"

namespace tarnovella {
namespace {

// The style sheets below spell the same colour as #1ABC9C and rgba(26, 188, 156, ...), so a change
// here has to be made there too.
const QColor kAccent(0x1A, 0xBC, 0x9C);

// Without a widget the height counts as 800, so the size limits below still have a number to work
// from.
int windowHeightOf(const QWidget* widget) { return widget && widget->window() ? widget->window()->height() : 800; }

}  // namespace

AddPagesDialog::AddPagesDialog(std::function<void(const QStringList&)> onChosen, QWidget* parent)
    : AlbumDialog(QStringLiteral("AddPagesDialog"), true, parent) {
  setWindowTitle(QStringLiteral("Add Pages"));
  // Appended after the inherited sheet, so its other rules stay and this one wins over an equally
  // specific QDialog rule.
  setStyleSheet(styleSheet() + QStringLiteral("QDialog { background: transparent; border: none; }"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  QPointer<AddPagesDialog> self(this);
  picker_ = new ImagePickerWidget(
      [self, onChosen = std::move(onChosen)](const QStringList& files) {
        // The callback belongs to the picker, so the guarded pointer covers a delivery after the
        // dialog is gone; the files are then dropped.
        if (!self) return;
        // accept() does not pass through the busy check in reject(), so a delivery closes the
        // dialog whatever the picker reports at that moment.
        self->accept();
        // The run starts once the dialog has gone, as a step of its own.
        QTimer::singleShot(0, [onChosen, files] { onChosen(files); });
      },
      kMaxImages, true, this);
  // Leaves 32 pixels of the parent window free within fixed bounds: a window 1000 wide gives 420,
  // one 320 wide gives 288 and is raised to 300. Without a parent the height is 800 - 32 = 768,
  // capped at 500.
  picker_->setMinimumSize(std::min(420, std::max(300, (parent ? parent->window()->width() : 420) - 32)),
                          std::min(500, std::max(360, windowHeightOf(parent) - 32)));
  // reject() is virtual, so a cancel runs the override below and does nothing while the picker is
  // busy.
  connect(picker_, &ImagePickerWidget::cancelRequested, this, &QDialog::reject);
  column->addWidget(picker_);
}

bool AddPagesDialog::pickerBusy() const { return picker_ && (picker_->isLoading() || picker_->isCompressing()); }

bool AddPagesDialog::mayCloseOnOutsideTap() const { return !pickerBusy(); }

void AddPagesDialog::resizeEvent(QResizeEvent* event) {
  AlbumDialog::resizeEvent(event);
  // Around the picker's rounded corners the window has nothing to draw, and where no compositor shows what lies
  // behind a window that comes out black: the window takes the panel's shape instead.
  QPainterPath panel;
  // The layout has no margins, so the picker's geometry is the whole window; the mask has to be
  // rebuilt on every resize to match it.
  const qreal radius = ImagePickerWidget::kCornerRadius;
  panel.addRoundedRect(QRectF(picker_->geometry()), radius, radius);
  setMask(QRegion(panel.toFillPolygon().toPolygon()));
}

void AddPagesDialog::reject() {
  if (pickerBusy()) return;
  AlbumDialog::reject();
}

UploadProgressDialog::UploadProgressDialog(QWidget* parent)
    : AlbumDialog(QStringLiteral("UploadProgressDialog"), false, parent) {
  setWindowTitle(QStringLiteral("Uploading Images"));
  setFixedWidth(std::min(400, std::max(280, (parent ? parent->window()->width() : 400) - 32)));
  // Half the parent window but at least 240: a height of 800 allows 400, one of 400 still allows
  // 240. The scroll area takes up content that does not fit.
  setMaximumHeight(std::max(240, windowHeightOf(parent) / 2));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = transparentScrollArea(this);
  auto* body = new QWidget(scroll);
  body->setStyleSheet(QStringLiteral("background: transparent;"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(24, 20, 24, 22);
  column->setSpacing(14);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  auto* badge = new QLabel(body);
  badge->setFixedSize(40, 40);
  badge->setAlignment(Qt::AlignCenter);
  badge->setPixmap(MaterialIcons::pixmap(QStringLiteral("cloud_upload"), 22, kAccent));
  badge->setStyleSheet(QStringLiteral("background-color: rgba(26, 188, 156, 30); border-radius: 10px;"));
  header->addWidget(badge, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(
      new NormalText(QStringLiteral("Uploading Images"), 16, QFont::DemiBold, AppColors::mainText, false, 1, body));
  titles->addWidget(new NormalText(QStringLiteral("Processing your photos for the digital album"), 12, QFont::Normal,
                                   AppColors::secondaryText, false, 2, body));
  header->addLayout(titles, 1);
  column->addLayout(header);

  // This box has no layout: ring and label share the same 96 pixel square, and the label, created
  // later, lies on top.
  auto* ringBox = new QWidget(body);
  ringBox->setFixedSize(96, 96);
  ring_ = new Spinner(96, 7, kAccent, ringBox);
  percent_ = new QLabel(ringBox);
  percent_->setObjectName(QStringLiteral("uploadPercent"));
  percent_->setAlignment(Qt::AlignCenter);
  percent_->setGeometry(0, 0, 96, 96);
  percent_->setStyleSheet(
      QStringLiteral("color: #FFFFFF; font-size: 20px; font-weight: 700; background: transparent;"));
  column->addWidget(ringBox, 0, Qt::AlignHCenter);

  column->addWidget(
      new NormalText(QStringLiteral("Uploading Images"), 14, QFont::DemiBold, AppColors::mainText, true, 1, body));
  processing_ = new NormalText(QString(), 12, QFont::Normal, AppColors::secondaryText, true, 2, body);
  processing_->setObjectName(QStringLiteral("processingText"));
  column->addWidget(processing_);
  bar_ = new QProgressBar(body);
  bar_->setRange(0, 100);
  bar_->setTextVisible(false);
  bar_->setFixedHeight(6);
  bar_->setStyleSheet(
      QStringLiteral("QProgressBar { background-color: #3A3A3A; border: none; border-radius: 3px; }"
                     "QProgressBar::chunk { background-color: #1ABC9C; border-radius: 3px; }"));
  column->addWidget(bar_);

  auto* chip = new QFrame(body);
  // The style rule selects by this name, because QLabel is a QFrame too and a plain QFrame rule
  // would also paint the labels inside the chip.
  chip->setObjectName(QStringLiteral("filesChip"));
  chip->setAttribute(Qt::WA_StyledBackground);
  chip->setStyleSheet(
      QStringLiteral("QFrame#filesChip { background-color: rgba(26, 188, 156, 30); border-radius: 12px; }"));
  auto* chipRow = new QHBoxLayout(chip);
  chipRow->setContentsMargins(10, 4, 12, 4);
  chipRow->setSpacing(6);
  auto* photo = new QLabel(chip);
  photo->setPixmap(MaterialIcons::pixmap(QStringLiteral("photo"), 14, kAccent));
  chipRow->addWidget(photo);
  chip_ = new QLabel(chip);
  chip_->setObjectName(QStringLiteral("filesChipText"));
  chip_->setStyleSheet(QStringLiteral("color: #1ABC9C; font-size: 11px; font-weight: 600; background: transparent;"));
  chipRow->addWidget(chip_);
  column->addWidget(chip, 0, Qt::AlignHCenter);
  scroll->setWidget(body);
  outer->addWidget(scroll);
  // Has to come last, since it writes to every widget created above.
  setValues(0, 0);
}

// Expects progress as a percentage from 0 to 100; QProgressBar ignores a value outside its range,
// while the texts would still show it.
void UploadProgressDialog::setValues(int progress, int totalFiles) {
  progress_ = progress;
  ring_->setFraction(progress / 100.0);
  percent_->setText(QString::number(progress) + u'%');
  processing_->setText(QStringLiteral("Processing %1% of %2 files...").arg(progress).arg(totalFiles));
  bar_->setValue(progress);
  // The file count is estimated from the percentage, rounding halves up: 45% of 7 files is 3.15
  // and shows 3, 50% of 5 is 2.5 and shows 3. A total of 0 gives 0, as nothing is divided by it.
  const int files = int(std::floor(progress * totalFiles / 100.0 + 0.5));
  chip_->setText(QStringLiteral("%1 of %2 files").arg(files).arg(totalFiles));
}

QString UploadProgressDialog::percentText() const { return percent_->text(); }
QString UploadProgressDialog::processingText() const { return processing_->text(); }
QString UploadProgressDialog::chipText() const { return chip_->text(); }

void UploadProgressDialog::finish() {
  // Set before close(), because QDialog answers the closing of a visible dialog by calling
  // reject(), which would otherwise keep it open.
  finishing_ = true;
  close();
}

void UploadProgressDialog::reject() {
  if (finishing_) AlbumDialog::reject();
}

}  // namespace tarnovella
