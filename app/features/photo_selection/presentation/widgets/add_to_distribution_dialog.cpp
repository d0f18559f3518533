/*
 * Two dialogs for handing picks to the distribution: one asks first, the other follows the work as
 * it goes. The press on the upload button gathers the photo-selection state and the distribution
 * state holder at that moment, then passes both to a new run, which from then on keeps itself
 * alive. The progress dialog holds no counts of its own: each record arriving on the channel is
 * drawn whole, and that same record decides whether "Close" is offered.
 */
#include "features/photo_selection/presentation/widgets/add_to_distribution_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/snack_bars.h"
#include "features/photo_selection/presentation/bloc/photo_selection_bloc.h"

namespace tarnovella {
namespace {

// The style sheets below spell this colour out again as #FF9800 and rgba(255, 152, 0, ...), so a
// change of shade has to be made there too.
const QColor kOrange(0xFF, 0x98, 0x00);

QLabel* iconLabel(const QString& name, int size, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(MaterialIcons::pixmap(name, size, colour));
  label->setFixedSize(size, size);
  return label;
}

}  // namespace

// Without a section the dialog opens with no parent window, and a press on its upload button then
// starts nothing.
void showAddToDistributionDialog(QWidget* section) {
  auto* dialog = new AddToDistributionDialog(section, section ? section->window() : nullptr);
  dialog->open();
}

// --- the confirmation ---

AddToDistributionDialog::AddToDistributionDialog(QWidget* section, QWidget* parent, PhotoSelectionSource photoSelection)
    : PicksDialog(QStringLiteral("AddToDistributionDialog"), true, parent),
      section_(section),
      photoSelection_(std::move(photoSelection)) {
  setWindowTitle(QStringLiteral("Add to Distribution"));
  setFixedWidth(420);
  setMaximumHeight(500);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 14, 20);
  column->setSpacing(16);
  column->addWidget(makeHeader(QStringLiteral("share"), kOrange, QStringLiteral("Add to Distribution"), 18,
                               QStringLiteral("Upload photos to distribution portal"), 12, true, &closeButton_));

  auto* info = new QFrame(this);
  // The style sheet selects by this name. A plain QFrame rule would also reach the labels inside,
  // since QLabel derives from QFrame, and give each its own border and background.
  info->setObjectName(QStringLiteral("infoBox"));
  info->setStyleSheet(QStringLiteral(
      "QFrame#infoBox { background-color: rgba(255, 152, 0, 20); border: 1px solid rgba(255, 152, 0, 70);"
      "  border-radius: 8px; }"));
  auto* infoRow = new QHBoxLayout(info);
  infoRow->setContentsMargins(12, 10, 12, 10);
  infoRow->setSpacing(10);
  infoRow->addWidget(iconLabel(QStringLiteral("info_outline"), 18, kOrange, info), 0, Qt::AlignTop);
  // The text wraps, and its height is measured for 334 px: 420 less the column's side margins (20
  // and 14), the box's own (12 + 12), and the icon with its gap (18 + 10). Changing one of those
  // numbers means changing the sum below.
  auto* infoText = new NormalText(QStringLiteral("This will upload all customer picked files to the distribution "
                                                 "portal. Files will be compressed and optimized for sharing."),
                                  12, QFont::Normal, AppColors::secondaryText, false, 3, info);
  infoText->setObjectName(QStringLiteral("infoText"));
  // The box's width is fixed by the dialog's, so its height can be given here.
  infoText->setMinimumHeight(infoText->heightForWidth(420 - 20 - 14 - 24 - 28));
  infoRow->addWidget(infoText, 1);
  column->addWidget(info);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 6, 0);
  buttons->setSpacing(12);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setFixedHeight(40);
  cancel_->setCursor(Qt::PointingHandCursor);
  cancel_->setStyleSheet(
      QStringLiteral("QPushButton { background: transparent; color: #E8E8E8; border: 1px solid #3A3A3A;"
                     "  border-radius: 8px; font-size: 13px; }"
                     "QPushButton:hover { border-color: #8A8A8A; }"));
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel_, 1);
  upload_ = new QPushButton(QStringLiteral("Upload to Distribution"), this);
  upload_->setFixedHeight(40);
  upload_->setCursor(Qt::PointingHandCursor);
  upload_->setStyleSheet(
      QStringLiteral("QPushButton { background-color: #FF9800; color: #FFFFFF; border: none; border-radius: 8px;"
                     "  font-size: 13px; font-weight: 600; }"
                     "QPushButton:hover { background-color: #FFA726; }"));
  connect(upload_, &QPushButton::clicked, this, [this] { (void)uploadFilesToDistribution(); });
  buttons->addWidget(upload_, 1);
  column->addLayout(buttons);
}

// An explicit source wins over the state holder found above the section; with neither, the run
// gets the Initial state. Without a distribution nothing starts and the dialog is left open.
std::shared_ptr<AddToDistributionRun> AddToDistributionDialog::uploadFilesToDistribution() {
  PhotoSelectionState state = PhotoSelectionState::Initial{};
  std::shared_ptr<DistributionBloc> distribution;
  // The section can be destroyed while the dialog is open, which clears this pointer. The
  // distribution then stays null, so the function returns null without a message, having no widget
  // to show one over.
  if (section_) {
    distribution = findBlocOrNull<DistributionBloc>(section_);
    if (!photoSelection_)
      if (const auto bloc = findBlocOrNull<PhotoSelectionBloc>(section_)) state = bloc->state();
  }
  if (photoSelection_) state = photoSelection_();
  if (!distribution) {
    if (section_)
      SnackBars::showFailure(section_, QStringLiteral("Error uploading files to distribution: the distribution is "
                                                      "not available"));
    return nullptr;
  }
  // The section is still there at this point, because a distribution can only have been found
  // through it. Both moved values are spent after this line.
  auto run = std::make_shared<AddToDistributionRun>(section_.data(), this, std::move(state), std::move(distribution));
  (void)run->run();  // it holds itself until it ends
  return run;
}

// --- the progress dialog ---

DistributionUploadProgressDialog::DistributionUploadProgressDialog(const DistributionUploadProgress& initial,
                                                                   QWidget* parent)
    : PicksDialog(QStringLiteral("DistributionUploadProgressDialog"), false, parent) {
  setWindowTitle(QStringLiteral("Uploading to distribution"));
  setFixedWidth(340);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 16);
  column->setSpacing(10);
  addProgressLines(column, kOrange, 3, progressView_);
  addCountsRow(column, 24, progressView_);

  closeButton_ = new QPushButton(QStringLiteral("Close"), this);
  closeButton_->setObjectName(QStringLiteral("closeAction"));
  closeButton_->setCursor(Qt::PointingHandCursor);
  closeButton_->setStyleSheet(
      QStringLiteral("QPushButton { background: transparent; color: #FF9800; border: none; font-weight: 600;"
                     "  font-size: 13px; padding: 6px 14px; }"
                     "QPushButton:hover { background-color: rgba(255, 152, 0, 25); border-radius: 6px; }"));
  // The action is looked up at the click, so it may be set at any time after construction.
  connect(closeButton_, &QPushButton::clicked, this, [this] {
    if (closeAction_)
      closeAction_();
    else
      close();
  });
  column->addWidget(closeButton_, 0, Qt::AlignRight);
  // Drawing comes last because it uses the progress lines, the counts row and the button created
  // above.
  draw(initial);
}

// The listener draws into this dialog's widgets, so the subscription is kept as a member of the
// dialog; following another channel replaces it.
void DistributionUploadProgressDialog::follow(ProgressChannel<DistributionUploadProgress>& channel) {
  subscription_ = channel.listen([this](const DistributionUploadProgress& record) { draw(record); });
}

// The status is matched by case-sensitive substring, so rewording a run's status texts can change
// when "Close" appears. By count, 3 of 3 allows it and 2 of 3 does not; 0 of 0 does not either, so
// an empty record offers no "Close" merely because its numbers agree.
bool DistributionUploadProgressDialog::closeAllowed(const DistributionUploadProgress& record) {
  return record.status.contains(QStringLiteral("completed")) || record.status.contains(QStringLiteral("failed")) ||
         (record.total >= 1 && record.current == record.total);
}

// The button's visibility is decided afresh for each record, so it can disappear again. The size
// is adjusted afterwards, as the button and the status text change the height needed.
void DistributionUploadProgressDialog::draw(const DistributionUploadProgress& record) {
  record_ = record;
  progressView_.draw(record.current, record.total, record.status, record.successCount, record.failCount);
  closeButton_->setVisible(closeAllowed(record));
  adjustSize();
}

// The button's text counts as a line while it is not explicitly hidden, which holds even before
// the dialog itself is on screen.
QStringList DistributionUploadProgressDialog::lines() const {
  QStringList lines = progressView_.headLines() << progressView_.countLines();
  if (offersClose()) lines << closeButton_->text();
  return lines;
}

}  // namespace tarnovella
