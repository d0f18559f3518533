/*
 * Counts the customer's picked files in the remote tree and asks for a confirmation before an
 * unsync that would delete those picks. confirmUnSyncAll takes the count once: zero runs the
 * action straight away, any other number goes with the action into a dialog that is opened without
 * blocking the caller. The question and the red button therefore show the same number, and it
 * stays as it was when the dialog was built. The action is kept in the confirm button's handler,
 * so cancelling leaves it uncalled.
 */
#include "features/photo_selection/presentation/widgets/unsync_all_dialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/theme/app_theme.h"
#include "core/widgets/normal_text.h"

namespace tarnovella {
namespace {

const QColor kRed(0xE5, 0x73, 0x73);

// Walks the tree depth first, handing a folder's pick down to everything below it. A picked folder
// holding two unpicked files and a subfolder with an empty child list gives 2.
int countBelow(const std::vector<RemoteObjectEntity>& nodes, bool picked) {
  int count = 0;
  for (const RemoteObjectEntity& node : nodes) {
    const bool here = picked || node.isPicked();
    // A node with a child list adds only what is below it, not itself. The type check in the other
    // branch keeps out a folder that carries no list at all.
    if (node.children) {
      count += countBelow(*node.children, here);
    } else if (here && node.type != QStringLiteral("folder")) {
      ++count;
    }
  }
  return count;
}

}  // namespace

int countPickedFiles(const std::vector<RemoteObjectEntity>& remoteFiles) { return countBelow(remoteFiles, false); }

UnsyncAllDialog::UnsyncAllDialog(int picks, std::function<void()> onConfirm, QWidget* parent)
    : PicksDialog(QStringLiteral("UnsyncAllDialog"), true, parent) {
  setWindowTitle(QStringLiteral("UnSync All"));
  setFixedWidth(420);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 20);
  column->setSpacing(16);
  column->addWidget(makeHeader(QStringLiteral("sync_disabled"), kRed, QStringLiteral("UnSync All"), 18,
                               QStringLiteral("Take every photo out of the customer's gallery"), 12, false, nullptr));
  // One pick has its own sentence for the singular; in the other, arg() fills both %1 marks with
  // the same count.
  text_ = new NormalText(
      picks == 1 ? QStringLiteral("The customer has picked 1 photo. UnSync All deletes that pick for good: it cannot "
                                  "be brought back by syncing again.")
                 : QStringLiteral("The customer has picked %1 photos. UnSync All deletes these %1 picks for good: they "
                                  "cannot be brought back by syncing again.")
                       .arg(picks),
      13, QFont::Normal, AppColors::mainText, false, 4, this);
  text_->setObjectName(QStringLiteral("question"));
  // The wrapped text gets the fixed 420 width less the 20 margin on either side, 380 in all. A
  // change to the width or the side margins has to be made here too, or the reserved height no
  // longer fits the text.
  text_->setMinimumHeight(text_->heightForWidth(420 - 40));
  column->addWidget(text_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  cancel_->setFixedHeight(40);
  cancel_->setCursor(Qt::PointingHandCursor);
  cancel_->setStyleSheet(
      QStringLiteral("QPushButton { background: transparent; color: #E8E8E8; border: 1px solid #3A3A3A;"
                     "  border-radius: 8px; font-size: 13px; }"
                     "QPushButton:hover { border-color: #8A8A8A; }"));
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel_, 1);
  confirm_ = new QPushButton(
      picks == 1 ? QStringLiteral("Delete 1 pick") : QStringLiteral("Delete %1 picks").arg(picks), this);
  confirm_->setObjectName(QStringLiteral("confirmButton"));
  confirm_->setFixedHeight(40);
  confirm_->setCursor(Qt::PointingHandCursor);
  confirm_->setStyleSheet(
      QStringLiteral("QPushButton { background-color: #E57373; color: #FFFFFF; border: none; border-radius: 8px;"
                     "  font-size: 13px; font-weight: 600; }"
                     "QPushButton:hover { background-color: #EF9A9A; }"));
  // The dialog is accepted before the action runs, so whatever the action shows does not appear
  // behind a question that is still open.
  connect(confirm_, &QPushButton::clicked, this, [this, onConfirm = std::move(onConfirm)] {
    accept();
    if (onConfirm) onConfirm();
  });
  buttons->addWidget(confirm_, 1);
  column->addLayout(buttons);
}

QString UnsyncAllDialog::question() const { return text_->text(); }

void confirmUnSyncAll(QWidget* section, const std::vector<RemoteObjectEntity>& remoteFiles,
                      std::function<void()> unsync) {
  const int picks = countPickedFiles(remoteFiles);
  if (picks == 0) {
    if (unsync) unsync();
    return;
  }
  auto* dialog = new UnsyncAllDialog(picks, std::move(unsync), section ? section->window() : nullptr);
  dialog->open();
}

}  // namespace tarnovella
