#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoroTask>

#include <map>
#include <memory>

#include "core/bloc/subscription.h"
#include "features/distribution/presentation/bloc/distribution_bloc.h"
#include "features/photo_selection/presentation/bloc/photo_selection_state.h"
#include "features/photo_selection/presentation/widgets/progress_channel.h"

namespace tarnovella {

class DistributionUploadProgressDialog;

// One line of a hand-over to the distribution as its progress dialog draws it.
struct DistributionUploadProgress {
  int current = 0;  // files done so far
  int total = 0;    // files of this run
  QString status;
  int successCount = 0;  // files stored
  int failCount = 0;     // files not stored
  bool operator==(const DistributionUploadProgress&) const = default;
};

// What crosses into and out of the background filter: paths and a text only.
struct FileProcessingData {
  QStringList paths;
};
struct FileProcessingResult {
  bool success = false;
  QStringList paths;
  QStringList missing;  // the paths left out because no file is there
  QString error;
};

// The filter's work, in order: a path without a file (told in `missing`), a folder, or a file whose lower-cased
// extension is not jpg, jpeg, png or webp is left out; a path given again is kept once, where it first came. A
// path whose existence cannot be told fails the whole filter.
FileProcessingResult filterPickedFiles(const FileProcessingData& data);

// Hands the customer's picks below the open customer-picked folder to the project's distribution: keeps the
// image files (in a background worker), has the application-wide distribution state holder load the
// distribution, leaves out the names it already holds, sends one upload with the rest and follows the
// holder's states until that upload has ended, in a progress dialog; a snack bar tells the outcome. What it
// reports as stored is what the distribution holds afterwards that it did not hold before.
//
// Nothing is shown or closed once the section is gone; an upload the holder still runs after the run gave
// up goes on.
class AddToDistributionRun final : public std::enable_shared_from_this<AddToDistributionRun> {
 public:
  AddToDistributionRun(QWidget* section, QDialog* confirmation, PhotoSelectionState photoSelection,
                       std::shared_ptr<DistributionBloc> distributionBloc);
  ~AddToDistributionRun();

  Subscription listenProgress(ProgressChannel<DistributionUploadProgress>::Listener listener) {
    return progress_.listen(std::move(listener));
  }
  DistributionUploadProgressDialog* progressDialog() const { return progressDialog_; }
  bool isFinished() const { return finished_; }

  QCoro::Task<> run();

  // Closes the progress dialog once at most, and only while the section is shown.
  void closeDialog();

 private:
  // The upload step: gives how many of the paths the distribution stored. Throws ServiceError.
  QCoro::Task<int> uploadFilesWithProgress(QStringList paths, QString projectId);
  void onState(const DistributionState& state);
  void push(const DistributionUploadProgress& record);
  void closeDialogAfter(std::chrono::milliseconds delay);
  bool sectionShown() const { return !section_.isNull(); }

  QPointer<QWidget> section_;
  QPointer<QDialog> confirmation_;
  PhotoSelectionState photoSelection_;
  std::shared_ptr<DistributionBloc> distributionBloc_;
  ProgressChannel<DistributionUploadProgress> progress_;
  QPointer<DistributionUploadProgressDialog> progressDialog_;
  bool dialogClosed_ = false;
  bool finished_ = false;

  // The upload step's flags, all false at its start.
  QStringList toUpload_;
  bool distributionLoaded_ = false;
  bool uploadStarted_ = false;
  bool uploadSeen_ = false;  // a loaded state of this run's upload (isUploading true) came
  bool uploadCompleted_ = false;
  bool errorOccurred_ = false;
  QString errorMessage_;
  std::map<QString, int> namesBefore_;  // photo names (with their counts) when the upload was sent
  int storedCount_ = 0;
};

}  // namespace tarnovella
