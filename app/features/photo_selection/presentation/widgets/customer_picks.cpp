/*
 * Flattens the customer-picked tree of a loaded state into local file paths by recursing through
 * its folders, and cuts the file name off a path.
 */
#include "features/photo_selection/presentation/widgets/customer_picks.h"

namespace tarnovella {
namespace {

void collectFiles(const std::vector<LocalObjectEntity>& nodes, QStringList& into) {
  for (const LocalObjectEntity& node : nodes) {
    if (node.isFolder()) {
      if (node.children) collectFiles(*node.children, into);
    } else {
      into << node.localFilePath;
    }
  }
}

}  // namespace

QStringList getAllFilesFromCpData(const std::vector<LocalObjectEntity>& nodes) {
  QStringList paths;
  collectFiles(nodes, paths);
  return paths;
}

QString lastPathSegment(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  // The slash itself is skipped: a/b.jpg has it at 1 and gives b.jpg, while a path ending in a
  // slash gives an empty name.
  return slash < 0 ? path : path.mid(slash + 1);
}

CustomerPicks customerPicksOf(const PhotoSelectionState& state) {
  CustomerPicks picks;
  if (const auto* data = state.as<PhotoSelectionState::Data>()) {
    picks.projectId = data->project.id;
    if (data->cpData && data->cpData->children) picks.paths = getAllFilesFromCpData(*data->cpData->children);
  }
  return picks;
}

}  // namespace tarnovella
