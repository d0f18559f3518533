/*
 * Builds the parts that the run dialogs share: the window behaviour, a header row, the progress
 * lines, the row of counts and the percentage ring. A dialog first calls addProgressLines and
 * addCountsRow, which create child widgets and store their pointers in a RunProgressView. After
 * that, draw() turns the numbers of one progress record into texts, ring and visibility, and
 * headLines() and countLines() read back what is on display. The view owns nothing and checks no
 * pointer, so both add methods must have run before draw(), and the view must not be used after
 * the dialog is gone.
 */
#include "features/photo_selection/presentation/widgets/picks_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/blur_behind.h"
#include "core/widgets/dialog_return.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/outside_tap.h"
#include "core/widgets/spinner.h"

namespace tarnovella {
namespace {

// The closeButton selectors match the object name that makeHeader() gives its button; a new name
// there needs the same name here.
constexpr const char* kDialogStyle =
    "QDialog { background-color: #2A2A2A; border: 1px solid #3A3A3A; border-radius: 14px; }"
    "QToolButton#closeButton { border: none; background: transparent; padding: 4px; }"
    "QToolButton#closeButton:hover { background-color: #3A3A3A; border-radius: 6px; }";

const QColor kGreen(0x4C, 0xAF, 0x50);
const QColor kRed(0xE5, 0x73, 0x73);

}  // namespace

PicksDialog::PicksDialog(const QString& objectName, bool closesOnOutsideTap, QWidget* parent)
    : QDialog(parent), closesOnOutsideTap_(closesOnOutsideTap) {
  setObjectName(objectName);
  // Qt deletes the dialog when it closes, so it has to be created with new, and a pointer kept
  // elsewhere needs a guard such as QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  setStyleSheet(QString::fromLatin1(kDialogStyle));
  setModal(true);
  if (parent) {
    new BlurBehind(this, 4);
    returnToWindowOnClose(this);
  }
  if (closesOnOutsideTap) closeOnOutsideTap(this);
}

// QDialog::open() would switch the dialog to window modality; this override keeps the modality the
// constructor left and, unlike exec(), returns at once.
void PicksDialog::open() {
  show();
  raise();
  activateWindow();
}

void PicksDialog::keyPressEvent(QKeyEvent* event) {
  // Escape is the keyboard's outside tap: a dialog that a tap does not close ignores it too.
  if (event->key() == Qt::Key_Escape && !closesOnOutsideTap_) {
    // Accepting keeps the key from travelling on to the parent widget, and returning here skips
    // QDialog's own handling, which would reject the dialog.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// The pointer behind closeButton is written only when withClose is true and the argument is not
// null, so a caller that reads it afterwards should start it as null.
QWidget* PicksDialog::makeHeader(const QString& icon, const QColor& iconColour, const QString& title, qreal titleSize,
                                 const QString& line, qreal lineSize, bool withClose, QToolButton** closeButton) {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* badge = new QLabel(header);
  badge->setFixedSize(36, 36);
  badge->setAlignment(Qt::AlignCenter);
  badge->setPixmap(MaterialIcons::pixmap(icon, 20, iconColour));
  // The box takes the icon's own colour at an alpha of 40 out of 255: for kRed that is rgba(229,
  // 115, 115, 40).
  badge->setStyleSheet(QStringLiteral("background-color: rgba(%1, %2, %3, 40); border-radius: 8px;")
                           .arg(iconColour.red())
                           .arg(iconColour.green())
                           .arg(iconColour.blue()));
  row->addWidget(badge, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* titleText = new NormalText(title, titleSize, QFont::DemiBold, AppColors::mainText, false, 1, header);
  titleText->setObjectName(QStringLiteral("title"));
  titles->addWidget(titleText);
  auto* lineText = new NormalText(line, lineSize, QFont::Normal, AppColors::secondaryText, false, 2, header);
  lineText->setObjectName(QStringLiteral("subtitle"));
  titles->addWidget(lineText);
  row->addLayout(titles, 1);
  if (withClose) {
    auto* close = new QToolButton(header);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setIcon(MaterialIcons::icon(QStringLiteral("close"), 20, AppColors::secondaryText));
    close->setIconSize(QSize(20, 20));
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    row->addWidget(close, 0, Qt::AlignTop);
    if (closeButton) *closeButton = close;
  }
  return header;
}

void PicksDialog::addProgressLines(QVBoxLayout* column, const QColor& ringColour, int statusLines,
                                   RunProgressView& view) {
  view.ring = new PercentRing(60, 4, ringColour, this);
  column->addWidget(view.ring, 0, Qt::AlignHCenter);
  column->addSpacing(6);
  view.status = new NormalText(QString(), 14, QFont::Normal, AppColors::mainText, true, statusLines, this);
  view.status->setObjectName(QStringLiteral("status"));
  column->addWidget(view.status);
  view.progress = new NormalText(QString(), 12, QFont::Normal, AppColors::secondaryText, true, 1, this);
  view.progress->setObjectName(QStringLiteral("progress"));
  column->addWidget(view.progress);
}

// Nothing is hidden here and both texts start empty, so draw() has to run once before the row is
// seen, or the two icons stand there without numbers.
void PicksDialog::addCountsRow(QVBoxLayout* column, int spacing, RunProgressView& view) {
  view.counts = new QWidget(this);
  auto* row = new QHBoxLayout(view.counts);
  row->setContentsMargins(0, 4, 0, 0);
  row->setSpacing(spacing);
  row->addStretch();
  // Returns the box and hands the text out through the pointer because the view needs both: draw()
  // hides the whole box, icon included, but writes the number into the text.
  const auto countBox = [&view, row](const QString& icon, const QColor& colour, NormalText** text) {
    auto* box = new QWidget(view.counts);
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    auto* iconLabel = new QLabel(box);
    iconLabel->setPixmap(MaterialIcons::pixmap(icon, 16, colour));
    iconLabel->setFixedSize(16, 16);
    iconLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(iconLabel);
    *text = new NormalText(QString(), 12, QFont::Normal, colour, false, 1, box);
    line->addWidget(*text);
    row->addWidget(box);
    return box;
  };
  view.successBox = countBox(QStringLiteral("check_circle"), kGreen, &view.successText);
  view.failBox = countBox(QStringLiteral("error"), kRed, &view.failText);
  row->addStretch();
  column->addWidget(view.counts);
}

// For 3 of 8 files with 2 successes and no failure, the ring is filled to 0.375 and reads 37%, the
// line says "Progress: 3 of 8 files", and of the counts only "2 success" is visible.
void RunProgressView::draw(int current, int total, const QString& statusText, int successCount, int failCount) {
  ring->setProgress(current, total);
  status->setText(statusText);
  progress->setText(QStringLiteral("Progress: %1 of %2 files").arg(current).arg(total));
  counts->setVisible(successCount > 0 || failCount > 0);
  successBox->setVisible(successCount > 0);
  failBox->setVisible(failCount > 0);
  successText->setText(QString::number(successCount) + QStringLiteral(" success"));
  failText->setText(QString::number(failCount) + QStringLiteral(" failed"));
}

QStringList RunProgressView::headLines() const { return {ring->centreText(), status->text(), progress->text()}; }

QStringList RunProgressView::countLines() const {
  QStringList lines;
  // isHidden() tells what draw() decided, whereas isVisible() would also be false while the dialog
  // itself is not on screen.
  if (counts->isHidden()) return lines;
  if (!successBox->isHidden()) lines << successText->text();
  if (!failBox->isHidden()) lines << failText->text();
  return lines;
}

// --- the ring ---

int wholePercent(int current, int total) {
  // Guards the division. Above that the result is rounded down, so 199 of 200 is 99 and a run that
  // still has files left does not read 100.
  if (total < 1) return 0;
  return int(std::floor(double(current) / double(total) * 100.0));
}

PercentRing::PercentRing(int diameter, qreal stroke, const QColor& colour, QWidget* parent) : QWidget(parent) {
  setFixedSize(diameter, diameter);
  ring_ = new Spinner(diameter, stroke, colour, this);
  ring_->setFraction(0.0);
  // Created after the spinner, so it is stacked above it. Its geometry is set once without a
  // layout, which is enough because the size is fixed. The font is a fifth of the diameter but at
  // least 10 px: 12 px for a ring of 60, 10 px for one of 40.
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("percentage"));
  text_->setGeometry(rect());
  text_->setAlignment(Qt::AlignCenter);
  text_->setStyleSheet(
      QStringLiteral("QLabel { color: #E8E8E8; font-size: %1px; font-weight: 600; }").arg(std::max(10, diameter / 5)));
  setProgress(0, 0);
}

void PercentRing::setProgress(int current, int total) {
  ring_->setFraction(total < 1 ? 0.0 : std::clamp(double(current) / double(total), 0.0, 1.0));
  text_->setText(QString::number(wholePercent(current, total)) + u'%');
}

std::optional<qreal> PercentRing::fraction() const { return ring_->fraction(); }

QString PercentRing::centreText() const { return text_->text(); }

}  // namespace tarnovella
