#include "core/services/app_functions.h"

#include "core/services/file_copy.h"
#include "core/bloc/dev_log.h"
#include "core/services/media_log.h"
#include "core/services/service_error.h"
#include "core/async/run_in_worker.h"

#include <QDir>
#include <QHash>
#include <QFileInfo>

#include <algorithm>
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

// One export run: what it wrote, so that no pick replaces another pick's file.
struct ExportRun {
  ExportReport& report;
  QHash<QString, QStringList> written;  // folder path as joined -> names this run wrote or made there

  void leaveOut(const QString& inside, const QString& why) {
    report.leftOut << inside + QStringLiteral(": ") + why;
    report.logLines << QStringLiteral("Export: left out ") + inside + QStringLiteral(": ") + why;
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

// Names come from the cloud record: each must stay one segment inside the export folder.
void copyRecursively(const LocalObjectEntity& node, const QString& target, const QString& parent, ExportRun& run) {
  ExportReport& report = run.report;
  if (!detail::isSafePathSegment(node.name)) {
    const QString shown = QString(node.name).replace(QChar(u'\0'), QStringLiteral("\\0"));
    report.logLines << QStringLiteral("Export: refused the unsafe name \"%1\" of node %2").arg(shown, node.id);
    report.leftOut << inside(parent, shown) + QStringLiteral(": unsafe name");
    ++report.unsafeNamesRefused;
    return;
  }
  const QString here = inside(parent, node.name);
  const QString destination = target + u'/' + node.name;
  const bool folder = node.isFolder() && node.children;
  // A folder of the same name is shared (its files are checked one by one); a case twin of one is not.
  const bool sameFolderAgain = folder && run.written.value(target).contains(node.name);
  if (!sameFolderAgain && run.takenByThisRun(target, node.name)) {
    ++report.nameClashes;
    run.leaveOut(here, QStringLiteral("another pick of this export has that name on the target"));
    return;
  }
  if (folder) {
    if (!QDir(destination).exists() && !QDir().mkpath(destination))
      throw ServiceError(QStringLiteral("Cannot create folder '%1'").arg(destination));
    if (!sameFolderAgain) run.written[target] << node.name;
    for (const auto& child : *node.children) copyRecursively(child, destination, here, run);
    return;
  }
  if (const QFileInfo source(node.localFilePath); !source.isFile()) {
    ++report.missingSkipped;
    run.leaveOut(here, source.exists() ? QStringLiteral("its file is not a regular file")
                                       : QStringLiteral("its file is missing"));
    return;
  }
  if (const auto error = detail::copyFileReplacing(node.localFilePath, destination)) throw ServiceError(*error);
  run.written[target] << node.name;
  ++report.filesCopied;
}

ExportReport exportInWorker(const QString& exportFolder, const std::vector<LocalObjectEntity>& nodes) {
  ExportReport report;
  ExportRun run{report, {}};
  try {
    if (exportFolder.isEmpty() || (!QDir(exportFolder).exists() && !QDir().mkpath(exportFolder)))
      throw ServiceError(QStringLiteral("Cannot create export folder '%1'").arg(exportFolder));
    for (const auto& node : nodes) copyRecursively(node, exportFolder, QString(), run);
    if (report.leftOut.isEmpty()) {
      report.logLines << QStringLiteral("✅ Export completed: %1 items").arg(nodes.size());
      report.success = true;
    } else {
      report.error = QStringLiteral("%1 of the picks could not be exported: %2")
                         .arg(report.leftOut.size())
                         .arg(report.leftOut.join(QStringLiteral("; ")));
      printLine(QStringLiteral("❌ Failed to export files: ") + report.error);
    }
  } catch (const std::exception& e) {
    report.error = errorText(e);
    printLine(QStringLiteral("❌ Failed to export files: ") + report.error);
    report.success = false;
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
  auto work = [exportFolderPath, nodes = std::move(nodes)] { return exportInWorker(exportFolderPath, nodes); };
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
