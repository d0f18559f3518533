#include "core/services/app_functions.h"

#include "core/services/file_copy.h"
#include "core/bloc/dev_log.h"
#include "core/services/media_log.h"
#include "core/services/service_error.h"
#include "core/async/run_in_worker.h"

#include <QDir>
#include <QFileInfo>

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

// Names come from the cloud record: each must stay one segment inside the export folder.
void copyRecursively(const LocalObjectEntity& node, const QString& target, ExportReport& report) {
  if (!detail::isSafePathSegment(node.name)) {
    report.logLines << QStringLiteral("Export: refused the unsafe name \"%1\" of node %2")
                           .arg(QString(node.name).replace(QChar(u'\0'), QStringLiteral("\\0")), node.id);
    ++report.unsafeNamesRefused;
    return;
  }
  const QString destination = target + u'/' + node.name;
  if (node.isFolder() && node.children) {
    if (!QDir(destination).exists() && !QDir().mkpath(destination))
      throw ServiceError(QStringLiteral("Cannot create folder '%1'").arg(destination));
    for (const auto& child : *node.children) copyRecursively(child, destination, report);
    return;
  }
  if (!QFileInfo(node.localFilePath).isFile()) {
    ++report.missingSkipped;
    return;
  }
  if (const auto error = detail::copyFileReplacing(node.localFilePath, destination)) throw ServiceError(*error);
  ++report.filesCopied;
}

ExportReport exportInWorker(const QString& exportFolder, const std::vector<LocalObjectEntity>& nodes) {
  ExportReport report;
  try {
    if (exportFolder.isEmpty() || (!QDir(exportFolder).exists() && !QDir().mkpath(exportFolder)))
      throw ServiceError(QStringLiteral("Cannot create export folder '%1'").arg(exportFolder));
    for (const auto& node : nodes) copyRecursively(node, exportFolder, report);
    report.logLines << QStringLiteral("✅ Export completed: %1 items").arg(nodes.size());
    report.success = true;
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
