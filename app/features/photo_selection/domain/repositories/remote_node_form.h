#pragma once

#include <optional>

#include "core/cloud/cloud_values.h"
#include "features/photo_selection/domain/entities/remote_object_entity.h"

namespace tarnovella {

// A remote node with what it holds in its stored form, the map the record's tree keeps it as: how a note of an
// upload not yet recorded keeps the chain it is to write. The stored form is the data layer's; the repository
// offers it.
class RemoteNodeForm {
 public:
  virtual ~RemoteNodeForm() = default;

  virtual CloudMap toStored(const RemoteObjectEntity& node) const = 0;
  // None when the map is no node's stored form.
  virtual std::optional<RemoteObjectEntity> fromStored(const CloudMap& map) const = 0;
};

}  // namespace tarnovella
