#include "features/photo_selection/presentation/bloc/photo_selection_bloc.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <utility>

#include "core/async/clock.h"
#include "core/async/run_in_worker.h"
#include "core/async/sleep.h"
#include "core/async/task_pool.h"
#include "core/bloc/dev_log.h"
#include "core/services/app_functions.h"
#include "core/services/device_info.h"
#include "core/services/file_copy.h"
#include "core/services/local_storage_service.h"
#include "core/services/project_activity.h"
#include "core/services/running_work.h"
#include "core/services/service_error.h"
#include "features/photo_selection/domain/services/photo_selection_capacity.h"
#include "features/photo_selection/domain/services/photo_selection_file_work.h"
#include "features/photo_selection/domain/services/photo_selection_sync_rules.h"
#include "features/photo_selection/domain/services/photo_selection_upserts.h"

namespace tarnovella {
namespace {

using photo_selection::ImportPlan;

const QString kRootId = QStringLiteral("root");

const QString kImporting = QStringLiteral("Importing");

// How long one slice of a long run of UI-thread work may take before the loop gets a turn.
constexpr qint64 kSliceNs = 2'000'000;

// The open folders as the plan needs them: their own fields, none of their lists.
std::vector<LocalObjectEntity> withoutChildren(std::vector<LocalObjectEntity> folders) {
  for (LocalObjectEntity& folder : folders) folder.children = makeNodeList<LocalObjectEntity>();
  return folders;
}

QString countText(std::size_t n, const char* one, const char* many) {
  return n == 1 ? QString::fromUtf8(one) : QString::fromUtf8(many).arg(n);
}

// Whether `folder` may take an import's copies: it must lie in the project's folder (the path comes from the
// cloud record). Lexically, and through links where it exists. Disk work.
std::optional<QString> importTargetProblem(const QString& folder, const QString& projectFolder) {
  const QString root = QDir::cleanPath(projectFolder);
  const QString target = QDir::cleanPath(folder);
  const auto within = [](const QString& path, const QString& base) {
    return path == base || path.startsWith(base + u'/');
  };
  if (!QDir::isAbsolutePath(target) || !within(target, root))
    return QStringLiteral("it lies outside the project folder");
  const QFileInfo info(target);
  if (info.exists()) {
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    if (realRoot.isEmpty() || !within(info.canonicalFilePath(), realRoot))
      return QStringLiteral("it leads outside the project folder");
  }
  return std::nullopt;
}

}  // namespace

// --- import ---

QCoro::Task<bool> PhotoSelectionBloc::copyForImport(QString source, QString destination,
                                                    std::shared_ptr<Progress> progress) {
  // Never onto a file that is there: the plan gave a free name, and a name taken meanwhile fails the copy.
  auto work = [source, destination] { return detail::copyFileNoReplace(source, destination); };
  std::optional<QString> error;
  try {
    if (progress->stopped) {
      error = QStringLiteral("the import was stopped");
    } else {
      error = co_await runInWorker(std::move(work));
    }
  } catch (...) {
    error = exceptionText(std::current_exception());
  }
  if (error) devLog(QStringLiteral("Failed to copy file %1: %2").arg(destination, *error));
  ++progress->processed;
  emitProgress(kImporting, photo_selection::progressFraction(progress->processed, progress->total));
  co_return !error;
}

QCoro::Task<> PhotoSelectionBloc::addObjectsToRaw(ReadOnlyList<LocalObjectEntity> files) {
  std::optional<Target> target = currentTarget();
  if (!target) co_return;
  const QString projectId = target->project.id;
  const int targetLevel = int(rawFolderStack_.size()) - 1;
  // The raw folders the import lands below (the root left out): the remote chain its files will sync under.
  const std::vector<LocalObjectEntity> above =
      withoutChildren(std::vector<LocalObjectEntity>(rawFolderStack_.begin() + 1, rawFolderStack_.end()));
  setLoading(kImporting);
  emitData();
  const auto finish = [this] {
    setLoading(std::nullopt);
    emitData();
  };

  auto finding = LocalStorageService::getLocalStorageRootPath(projectId);
  const std::optional<QString> projectFolder = co_await std::move(finding);
  if (!projectFolder) {
    AppFunctions::showToast(QStringLiteral("The project's local folder could not be made. Nothing was imported."));
    finish();
    co_return;
  }
  LocalObjectEntity& folder = *target->folder;
  const bool atRoot = folder.id == kRootId;
  const QString targetFolder = atRoot ? *projectFolder : folder.localFilePath;
  auto checking = [targetFolder, root = *projectFolder] { return importTargetProblem(targetFolder, root); };
  const std::optional<QString> problem = co_await runInWorker(std::move(checking));
  if (problem) {
    devLog(QStringLiteral("Import refused: the folder %1 cannot take files: %2").arg(targetFolder, *problem));
    AppFunctions::showToast(QStringLiteral("This folder cannot take files. Nothing was imported."));
    finish();
    co_return;
  }

  auto progress = std::make_shared<Progress>();
  progress->total = photo_selection::countFiles(files.items());
  // A quit asks about the import; stopped, it copies nothing more and records what it copied.
  const RunningWork::Registration working = RunningWork::instance().begin(
      RunningWork::Kind::import,
      [progress] {
        return RunningWork::Progress{progress->processed, progress->total};
      },
      [progress] { progress->stopped = true; });
  // The plan is made in a worker, from copies that share no list with the working state; one import plans at a
  // time, so that each plans around the destinations of those before it.
  auto planTurn = [this, files, targetFolder, targetLevel, above, captured = target->project] {
    return planAroundOthers(files, targetFolder, targetLevel, captured, above);
  };
  photo_selection::FittedImport fitted = co_await importPlanning_.run(std::move(planTurn));
  ImportPlan& plan = fitted.plan;
  for (const QString& name : plan.leftOut) devLog(QStringLiteral("Not imported, not a usable file name: ") + name);
  // Folders deeper than the record can nest and hidden folders are left out before anything is copied, and only
  // what the record can hold, with the room its sync will need, is copied: one message names what was left out.
  for (const ImportPlan::LeftOutFolder& deep : plan.tooDeep) {
    devLog(QStringLiteral("Not imported, nested too deep: %1 (%2 files)").arg(deep.path).arg(deep.files));
    progress->total -= deep.files;
  }
  for (const ImportPlan::LeftOutFolder& hidden : plan.hidden) {
    devLog(QStringLiteral("Not imported, a hidden folder: %1 (%2 files)").arg(hidden.path).arg(hidden.files));
    progress->total -= hidden.files;
  }
  if (!fitted.noRoom.isEmpty()) {
    devLog(QStringLiteral("Not imported, the record is full: %1 of %2 files (%3 bytes of %4 used)")
               .arg(fitted.noRoom.size())
               .arg(fitted.planned)
               .arg(fitted.used)
               .arg(fitted.limit));
    progress->total -= int(fitted.noRoom.size());
  }
  QStringList leftOutDetails;
  if (const QString message = photo_selection::importMessage(fitted, &leftOutDetails); !message.isEmpty())
    AppFunctions::showToast(message, leftOutDetails);
  // Held until the copies are on disk, where the next plan sees them.
  QStringList planned;
  for (const QString& destination : plan.destinations) planned << destination.toLower();
  const auto release = [this, planned] {
    for (const QString& destination : planned) plannedDestinations_.erase(destination);
  };

  auto making = [folders = plan.folders] { return photo_selection::makeFolders(folders); };
  const std::optional<QString> folderError = co_await runInWorker(std::move(making));
  if (folderError) {
    devLog(QStringLiteral("Import stopped before any copy: ") + *folderError);
    AppFunctions::showToast(QStringLiteral("A folder of the import could not be made. Nothing was imported."));
    release();
    finish();
    co_return;
  }

  auto sizing = DeviceInfo::getRecommendedFileProcessPool();
  const int poolSize = co_await std::move(sizing);
  TaskPool pool(std::max(1, poolSize));
  std::vector<QCoro::Task<bool>> copies;
  copies.reserve(plan.copies.size());
  // Thousands of tasks are handed in over several turns of the loop, a slice at a time.
  QElapsedTimer slice;
  slice.start();
  for (const ImportPlan::Copy& copy : plan.copies) {
    auto job = [this, copy, progress] { return copyForImport(copy.source, copy.destination, progress); };
    copies.push_back(pool.run(std::move(job)));
    if (slice.nsecsElapsed() > kSliceNs) {
      co_await nextTurn();
      slice.restart();
    }
  }
  std::set<QString> failed;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const bool copied = co_await std::move(copies[i]);
    if (!copied) failed.insert(plan.copies[i].id);
  }
  release();

  // Only what was copied is recorded: a node without its file would show a photo that is not there.
  photo_selection::dropNodes(plan.nodes, failed);
  auto recording = createRawFileReferencesUsecase->call(projectId, plan.nodes, folder.id);
  const Result<bool> recorded = co_await std::move(recording);
  if (recorded.isLeft()) {
    devLog(QStringLiteral("Failed to record the imported files: ") + recorded.left().message());
    // Copies that no record names would only fill the disk and come back as a "(2)" on the next try.
    QStringList copied;
    for (const ImportPlan::Copy& copy : plan.copies)
      if (!failed.contains(copy.id)) copied << copy.destination;
    auto removing = [copied, folders = plan.folders, targetFolder] {
      return photo_selection::removeCopies(copied, folders, targetFolder);
    };
    const QStringList left = co_await runInWorker(std::move(removing));
    if (!left.isEmpty()) devLog(QStringLiteral("Copies of the failed import still on disk: ") + left.join(", "));
    AppFunctions::showToast(recorded.left().code() == Failure::Code::documentFull
                                ? QStringLiteral("This project's record is full, so nothing was imported.")
                                : QStringLiteral("The imported files could not be recorded, so nothing was imported. "
                                                 "Please try again."));
  } else {
    addToRawTree(target->project, folder.id, plan.nodes);
  }
  if (!failed.empty()) {
    AppFunctions::showToast(countText(failed.size(), "1 file could not be imported. Check logs.",
                                      "%1 files could not be imported. Check logs."));
  }
  // The new files, and the project's folder that the import may have made, as the disk holds them.
  auto lookingAgain = lookAgain(projectId);
  co_await std::move(lookingAgain);
  finish();
  if (recorded.isRight()) {
    auto noting = ProjectActivity::noteWork(projectId);
    co_await std::move(noting);
  }
}

QCoro::Task<photo_selection::FittedImport> PhotoSelectionBloc::planAroundOthers(ReadOnlyList<LocalObjectEntity> files,
                                                                                QString targetFolder, int targetLevel,
                                                                                PhotoSelectionProjectModel captured,
                                                                                std::vector<LocalObjectEntity> above) {
  // The record and the destinations other imports hold as this turn comes; its own destinations are taken
  // before the next turn.
  auto work = [files, targetFolder, taken = plannedDestinations_, targetLevel,
               record = photo_selection::detachedRecord(recordFor(captured)), above = std::move(above),
               measure = createRawFileReferencesUsecase->recordMeasure()] {
    return photo_selection::planFittedImport(files.items(), targetFolder, taken, targetLevel, record, above, measure);
  };
  photo_selection::FittedImport fitted = co_await runInWorker(std::move(work));
  for (const QString& destination : fitted.plan.destinations) plannedDestinations_.insert(destination.toLower());
  co_return fitted;
}

}  // namespace tarnovella
