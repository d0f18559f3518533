#include "core/services/app_functions.h"

#include "core/services/file_copy.h"
#include "core/bloc/dev_log.h"
#include "core/services/media_log.h"
#include "core/services/running_work.h"
#include "core/services/service_error.h"
#include "core/async/run_in_worker.h"

#include <QDir>
#include <QHash>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>

namespace tarnovella {
namespace {

void collectSelectedIds(const std::vector<RemoteObjectEntity>& nodes, std::set<QString>& ids) {
  for (const auto& node : nodes) {
    if (node.isPicked()) ids.insert(node.id);
    if (node.children) collectSelectedIds(*node.children, ids);
  }
}

// A picked folder goes whole; the copy shares no list with the raw tree, whose folders the handlers change.
LocalObjectEntity cloneFull(const LocalObjectEntity& node) { return node.toEntity(); }

std::optional<LocalObjectEntity> filterNode(const LocalObjectEntity& node, const std::set<QString>& picked) {
  if (node.isFolder()) {
    if (picked.contains(node.id)) return cloneFull(node);
    std::vector<LocalObjectEntity> kept;
    if (node.children) {
      for (const auto& child : *node.children) {
        if (auto k = filterNode(child, picked)) kept.push_back(std::move(*k));
      }
    }
    if (kept.empty()) return std::nullopt;
    LocalObjectEntity folder;
    folder.id = node.id;
    folder.name = node.name;
    folder.size = node.size;
    folder.type = QStringLiteral("folder");
    folder.children = makeNodeList(std::move(kept));
    folder.localFilePath = node.localFilePath;
    folder.createdAt = node.createdAt;
    folder.updatedAt = node.updatedAt;
    return folder;
  }
  if (!picked.contains(node.id)) return std::nullopt;
  LocalObjectEntity file = node;
  file.children = nullptr;
  return file;
}

// The files a pick holds: a file, or a folder without a child list, is one; a folder, what is below it.
int filesOf(const LocalObjectEntity& node) {
  if (!node.isFolder() || !node.children) return 1;
  int files = 0;
  for (const auto& child : *node.children) files += filesOf(child);
  return files;
}

// The export folder itself failed (full, gone, read-only): no further pick can be copied.
struct TargetFailed final : ServiceError {
  using ServiceError::ServiceError;
};

// What the UI thread sees of an export running in its worker, and its way to stop it (a quit).
struct ExportWatch {
  std::atomic<int> done{0};  // files copied or left out so far, of `files`
  int files = 0;
  std::atomic<bool> stop{false};
};

// One export run: what it wrote, so that no pick replaces another pick's file, and how many picks it has tried.
struct ExportRun {
  ExportReport& report;
  QHash<QString, QStringList> written;  // folder path as joined -> names this run wrote or made there
  int tried = 0;                        // files of the picks copied or left out so far
  ExportWatch* watch = nullptr;

  // `attempted`: the pick's copy was begun (and counted as tried then).
  void leaveOut(const LocalObjectEntity& node, const QString& inside, const QString& why, bool attempted = false) {
    const int files = filesOf(node);
    if (!attempted) tried += files;
    const QString entry = node.isFolder() && node.children
                              ? QStringLiteral("%1: %2 (%3 in it)").arg(inside, why, fileCount(files))
                              : inside + QStringLiteral(": ") + why;
    report.leftOut << entry;
    report.logLines << QStringLiteral("Export: left out ") + entry;
  }
  static QString fileCount(int files) {
    return files == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(files);
  }

  // True when `name` in `folder` is a target this run has already written: the same name twice, or, on a
  // folder that ignores case (a FAT or exFAT stick), a name that differs only in case and that the folder
  // took as the earlier one (its listing holds no entry of that exact name).
  bool takenByThisRun(const QString& folder, const QString& name) const {
    const auto names = written.constFind(folder);
    if (names == written.cend()) return false;
    if (names->contains(name)) return true;
    const bool twin = std::any_of(names->cbegin(), names->cend(), [&](const QString& earlier) {
      return earlier.compare(name, Qt::CaseInsensitive) == 0;
    });
    if (!twin || !QFileInfo::exists(folder + u'/' + name)) return false;
    const QStringList listing =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return !listing.contains(name);
  }
};

QString inside(const QString& parent, const QString& name) { return parent.isEmpty() ? name : parent + u'/' + name; }

// Why the target took the bytes of a pick but not its name, as the studio reads it.
QString refusedName(const detail::CopyFailure& failure) {
  const qsizetype colon = failure.text.lastIndexOf(QStringLiteral(": "));
  const QString why = colon < 0 ? failure.text : failure.text.mid(colon + 2);
  return QStringLiteral("the export folder refuses this name (%1)").arg(why);
}

// Names come from the cloud record: each must stay one segment inside the export folder. A pick the export
// folder refuses is left out with its reason and the run goes on; a failure of the folder itself ends the run.
void copyRecursively(const LocalObjectEntity& node, const QString& target, const QString& parent, ExportRun& run) {
  using Side = detail::CopyFailure::Side;
  ExportReport& report = run.report;
  if (!detail::isSafePathSegment(node.name)) {
    const QString shown = QString(node.name).replace(QChar(u'\0'), QStringLiteral("\\0"));
    report.logLines << QStringLiteral("Export: refused the unsafe name \"%1\" of node %2").arg(shown, node.id);
    ++report.unsafeNamesRefused;
    run.leaveOut(node, inside(parent, shown), QStringLiteral("unsafe name"));
    return;
  }
  const QString here = inside(parent, node.name);
  const QString destination = target + u'/' + node.name;
  const bool folder = node.isFolder() && node.children;
  // A folder of the same name is shared (its files are checked one by one); a case twin of one is not.
  const bool sameFolderAgain = folder && run.written.value(target).contains(node.name);
  if (!sameFolderAgain && run.takenByThisRun(target, node.name)) {
    ++report.nameClashes;
    run.leaveOut(node, here, QStringLiteral("another pick of this export has that name on the target"));
    return;
  }
  if (folder) {
    if (const auto failure = detail::makeFolder(destination)) {
      if (failure->side == Side::target) throw TargetFailed(failure->text);
      ++report.namesRefused;
      run.leaveOut(node, here,
                   QFileInfo::exists(destination) ? QStringLiteral("the export folder holds a file of that name")
                                                  : refusedName(*failure));
      return;
    }
    if (!sameFolderAgain) run.written[target] << node.name;
    for (const auto& child : *node.children) copyRecursively(child, destination, here, run);
    return;
  }
  // A stopped export ends before its next file, as one whose folder failed does.
  if (run.watch && run.watch->stop) throw TargetFailed(QStringLiteral("The export was stopped"));
  // The file is done once copied or left out.
  const auto done = qScopeGuard([&run] {
    if (run.watch) ++run.watch->done;
  });
  if (const QFileInfo source(node.localFilePath); !source.isFile()) {
    ++report.missingSkipped;
    run.leaveOut(
        node, here,
        source.exists() ? QStringLiteral("its file is not a regular file") : QStringLiteral("its file is missing"));
    return;
  }
  ++run.tried;
  if (const auto failure = detail::copyFileReplacing(node.localFilePath, destination)) {
    switch (failure->side) {
      case Side::target: throw TargetFailed(failure->text);
      case Side::source:
        run.leaveOut(node, here, QStringLiteral("its file cannot be read (%1)").arg(failure->text), true);
        return;
      case Side::name:
        ++report.namesRefused;
        run.leaveOut(node, here,
                     QFileInfo(destination).isDir() ? QStringLiteral("the export folder holds a folder of that name")
                                                    : refusedName(*failure),
                     true);
        return;
    }
  }
  run.written[target] << node.name;
  ++report.filesCopied;
}

ExportReport exportInWorker(const QString& exportFolder, const std::vector<LocalObjectEntity>& nodes,
                            ExportWatch* watch) {
  ExportReport report;
  ExportRun run{report, {}, 0, watch};
  const int files = watch->files;
  try {
    if (exportFolder.isEmpty() || (!QDir(exportFolder).exists() && !QDir().mkpath(exportFolder)))
      throw TargetFailed(QStringLiteral("Cannot create export folder '%1'").arg(exportFolder));
    for (const auto& node : nodes) copyRecursively(node, exportFolder, QString(), run);
  } catch (const std::exception& e) {
    // The pick whose copy failed was tried; those after it were not.
    report.error = errorText(e);
    report.notTried = files - run.tried;
  }
  report.success = report.error.isEmpty() && report.leftOut.isEmpty();
  if (report.success) {
    report.logLines << QStringLiteral("✅ Export completed: %1 items").arg(nodes.size());
  } else {
    QStringList why;
    if (!report.error.isEmpty())
      why << QStringLiteral("stopped after %1 copied, %2 not tried: %3")
                 .arg(report.filesCopied)
                 .arg(report.notTried)
                 .arg(report.error);
    if (!report.leftOut.isEmpty())
      why << QStringLiteral("%1 of the picks left out: %2").arg(report.leftOut.size()).arg(report.leftOut.join("; "));
    printLine(QStringLiteral("❌ Failed to export files: ") + why.join(QStringLiteral("; ")));
  }
  return report;
}

}  // namespace

std::vector<LocalObjectEntity> AppFunctions::buildSelectedLocalTree(
    const std::vector<LocalObjectEntity>& localNodes, const std::vector<RemoteObjectEntity>& remoteNodes) {
  std::set<QString> picked;
  collectSelectedIds(remoteNodes, picked);
  std::vector<LocalObjectEntity> result;
  for (const auto& node : localNodes) {
    if (auto kept = filterNode(node, picked)) result.push_back(std::move(*kept));
  }
  return result;
}

QCoro::Task<ExportReport> AppFunctions::exportCPFilesWithReport(QString exportFolderPath,
                                                                std::vector<LocalObjectEntity> nodes) {
  auto watch = std::make_shared<ExportWatch>();
  for (const auto& node : nodes) watch->files += filesOf(node);
  // A quit asks about the export; stopped, it copies no further file.
  const RunningWork::Registration working = RunningWork::instance().begin(
      RunningWork::Kind::exportPicks,
      [watch] {
        return RunningWork::Progress{watch->done, watch->files};
      },
      [watch] { watch->stop = true; });
  auto work = [exportFolderPath, nodes = std::move(nodes), watch] {
    return exportInWorker(exportFolderPath, nodes, watch.get());
  };
  ExportReport report = co_await runInWorker(std::move(work));
  // The developer log belongs to the UI thread: the worker hands its lines back.
  for (const QString& line : report.logLines) devLog(line);
  co_return report;
}

QCoro::Task<bool> AppFunctions::exportCPFiles(QString exportFolderPath, std::vector<LocalObjectEntity> nodes) {
  const ExportReport report = co_await exportCPFilesWithReport(std::move(exportFolderPath), std::move(nodes));
  co_return report.success;
}

}  // namespace tarnovella
