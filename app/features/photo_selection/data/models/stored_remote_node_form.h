#pragma once

#include <memory>

#include "features/photo_selection/domain/repositories/remote_node_form.h"

namespace tarnovella {

// The remote node's stored form by the models' maps.
class StoredRemoteNodeForm final : public RemoteNodeForm {
 public:
  CloudMap toStored(const RemoteObjectEntity& node) const override;
  std::optional<RemoteObjectEntity> fromStored(const CloudMap& map) const override;

  // The one form; it keeps no state.
  static std::shared_ptr<const RemoteNodeForm> instance();
};

}  // namespace tarnovella
