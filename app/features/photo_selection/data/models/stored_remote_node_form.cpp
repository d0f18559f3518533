/*
 * Adapts the remote node's map functions to the RemoteNodeForm interface, turning the reader's
 * exceptions into an empty result.
 */
#include "features/photo_selection/data/models/stored_remote_node_form.h"

#include "features/photo_selection/data/models/remote_object_model.h"

namespace tarnovella {

CloudMap StoredRemoteNodeForm::toStored(const RemoteObjectEntity& node) const { return toMap(node); }

std::optional<RemoteObjectEntity> StoredRemoteNodeForm::fromStored(const CloudMap& map) const {
  try {
    return remoteObjectFromMap(map);
  } catch (...) {
    // The read is strict, so one bad descendant also gives nothing for the whole node.
    return std::nullopt;
  }
}

std::shared_ptr<const RemoteNodeForm> StoredRemoteNodeForm::instance() {
  static const std::shared_ptr<const RemoteNodeForm> form = std::make_shared<StoredRemoteNodeForm>();
  return form;
}

}  // namespace tarnovella
