#pragma once

#include <QPointer>
#include <QPushButton>
#include <QStringList>

#include <functional>
#include <memory>

#include "core/bloc/subscription.h"
#include "features/photo_selection/presentation/widgets/add_to_distribution_run.h"
#include "features/photo_selection/presentation/widgets/picks_dialog.h"

class QToolButton;

namespace tarnovella {

class NormalText;

// Opens the confirmation for handing the customer's picks to the distribution over the window of `section`
// and returns at once.
void showAddToDistributionDialog(QWidget* section);

// Asks before the picks go to the distribution portal; "Upload to Distribution" starts the run with the
// application-wide distribution state holder. A tap outside closes it, as "Cancel" does.
class AddToDistributionDialog final : public PicksDialog {
  Q_OBJECT

 public:
  // The photo-selection state is read at the press, from the state holder that the screens above `section`
  // offer (or from `photoSelection` when given).
  using PhotoSelectionSource = std::function<PhotoSelectionState()>;
  AddToDistributionDialog(QWidget* section, QWidget* parent, PhotoSelectionSource photoSelection = {});

  QPushButton* uploadButton() const { return upload_; }
  QPushButton* cancelButton() const { return cancel_; }
  QToolButton* closeButton() const { return closeButton_; }

  // What "Upload to Distribution" does: starts the run, and gives it (null when no distribution state holder
  // is offered above the section).
  std::shared_ptr<AddToDistributionRun> uploadFilesToDistribution();

 private:
  QPointer<QWidget> section_;
  PhotoSelectionSource photoSelection_;
  QPushButton* upload_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QToolButton* closeButton_ = nullptr;
};

// Follows a hand-over: a gauge, the status, how far it is, the counts, and "Close" once the run has an
// outcome (or every file is done). A tap outside and Escape do not close it.
class DistributionUploadProgressDialog final : public PicksDialog {
  Q_OBJECT

 public:
  DistributionUploadProgressDialog(const DistributionUploadProgress& initial, QWidget* parent);

  void follow(ProgressChannel<DistributionUploadProgress>& channel);
  // What "Close" runs (the run's close-once); without one it closes the dialog.
  void setCloseAction(std::function<void()> action) { closeAction_ = std::move(action); }
  const DistributionUploadProgress& record() const { return record_; }
  QStringList lines() const;
  // The "Close" button, shown only when the rule allows it.
  QPushButton* closeButton() const { return closeButton_; }
  bool offersClose() const { return !closeButton_->isHidden(); }

  // Whether "Close" is offered for a record.
  static bool closeAllowed(const DistributionUploadProgress& record);

 private:
  void draw(const DistributionUploadProgress& record);

  DistributionUploadProgress record_;
  ScopedSubscription subscription_;
  std::function<void()> closeAction_;
  RunProgressView progressView_;
  QPushButton* closeButton_ = nullptr;
};

}  // namespace tarnovella
