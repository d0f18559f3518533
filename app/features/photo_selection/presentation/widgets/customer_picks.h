#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "features/photo_selection/presentation/bloc/photo_selection_state.h"

namespace tarnovella {

// The local file paths under the given customer-picked nodes, depth first in their stored order: a folder
// contributes what lies below it (nothing when it is empty), any other node its local file.
QStringList getAllFilesFromCpData(const std::vector<LocalObjectEntity>& nodes);

// The text after the last "/" of a path (the whole path when it has none): the name that the album and the
// distribution know a picked file by.
QString lastPathSegment(const QString& path);

// What a hand-over of the picks takes from the photo-selection state: for a loaded project its id and the
// files below the open customer-picked folder (the whole tree only while its root is open); for any other
// state no project and no files.
struct CustomerPicks {
  QString projectId;
  QStringList paths;
};
CustomerPicks customerPicksOf(const PhotoSelectionState& state);

}  // namespace tarnovella
