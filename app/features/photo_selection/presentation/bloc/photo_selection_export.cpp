#include <utility>
#include <vector>

#include "core/services/app_functions.h"
#include "features/photo_selection/presentation/bloc/photo_selection_bloc.h"

namespace tarnovella {

void PhotoSelectionBloc::setExportPath(const QString& path) {
  if (!dataState()) return;
  // In memory only: the next start reads the stored folder again.
  project_ = project_->copyWith(path);
  emitData();
}

QCoro::Task<> PhotoSelectionBloc::exportPicks() {
  std::optional<State::Data> running = dataState();
  if (!running) co_return;
  const quint64 start = lastStart_;
  running->exporting = true;
  emit(std::move(*running));

  std::vector<LocalObjectEntity> picks =
      AppFunctions::buildSelectedLocalTree(*project_->rawFiles, *project_->remoteFiles);
  auto copying = AppFunctions::exportCPFilesWithReport(project_->exportFolderPath, std::move(picks));
  const ExportReport report = co_await std::move(copying);

  // Another project opened meanwhile: its screens are not told of this one's export.
  if (start != lastStart_) co_return;
  std::optional<State::Data> finished = dataState();
  if (!finished) co_return;
  finished->exportSuccess = report.success;
  finished->exportedFiles = report.filesCopied;
  finished->exportLeftOut = ReadOnlyList<QString>(std::vector<QString>(report.leftOut.begin(), report.leftOut.end()));
  // Why a run stopped early, beside the picks it left out before.
  if (!report.error.isEmpty()) finished->exportError = report.error;
  finished->exportNotTried = report.notTried;
  emit(std::move(*finished));
}

void PhotoSelectionBloc::exportAgain() { emitData(); }

}  // namespace tarnovella
