/*
 * Builds a raw file's object name after checking each part: project "p1", node "n7" and
 * "/tmp/x/a.jpg" give "projects/p1/n7/a.jpg", and a refused part throws before any name is made.
 */
#include "features/photo_selection/domain/entities/photo_selection_files.h"

#include <QFileInfo>

#include "core/services/file_copy.h"
#include "core/services/service_error.h"

namespace tarnovella {

QString rawFileObjectName(const QString& projectId, const QString& nodeId, const QString& filePath) {
  const QString baseName = QFileInfo(filePath).fileName();
  for (const QString& part : {projectId, nodeId, baseName}) {
    if (!detail::isSafePathSegment(part))
      throw ServiceError(QStringLiteral("\"%1\" cannot be part of an object name").arg(part));
  }
  return QStringLiteral("projects/%1/%2/%3").arg(projectId, nodeId, baseName);
}

}  // namespace tarnovella
