/*
 * Gives the photo-selection record equality by value, a hash that agrees with it, and a text form.
 * The trees sit behind shared pointers, so both comparison and hash go through helpers that look
 * at the nodes and take a null list as an empty one. `unreadableNodes` has no part in any of the
 * three.
 */
#include "features/photo_selection/domain/entities/photo_selection_project_entity.h"

#include "core/bloc/text_form.h"
#include "core/utils/hash.h"
#include "features/photo_selection/data/models/local_object_model.h"
#include "features/photo_selection/data/models/remote_object_model.h"

namespace tarnovella {
namespace {

template <typename Node>
bool sameNodes(const NodeList<Node>& a, const NodeList<Node>& b) {
  // Two records that share a list, as copies do, are settled here without a walk through the tree.
  if (a == b) return true;
  const std::size_t sizeA = a ? a->size() : 0;
  const std::size_t sizeB = b ? b->size() : 0;
  if (sizeA != sizeB) return false;
  return sizeA == 0 || *a == *b;
}

template <typename Node>
std::size_t nodesHash(const NodeList<Node>& nodes) {
  // sameNodes calls a null and an empty list equal, so they must hash alike too.
  return nodes ? hashOf(*nodes) : hashOf(std::vector<Node>());
}

}  // namespace

bool PhotoSelectionProjectEnity::operator==(const PhotoSelectionProjectEnity& other) const {
  return id == other.id && name == other.name && sameNodes(rawFiles, other.rawFiles) &&
         sameNodes(remoteFiles, other.remoteFiles) && exportFolderPath == other.exportFolderPath && pin == other.pin;
}

std::size_t PhotoSelectionProjectEnity::hashCode() const {
  return hashValues(id, name, nodesHash(rawFiles), nodesHash(remoteFiles), exportFolderPath, pin);
}

QString PhotoSelectionProjectEnity::toString() const {
  const auto listText = [](const auto& nodes) { return nodes ? toText(*nodes) : QStringLiteral("[]"); };
  return QStringLiteral(
             "PhotoSelectionProjectModel(id: %1, name: %2, rawFiles: %3, remoteFiles: %4, "
             "exportFolderPath: %5, pin: %6)")
      .arg(id, name, listText(rawFiles), listText(remoteFiles), exportFolderPath, pin);
}

}  // namespace tarnovella
