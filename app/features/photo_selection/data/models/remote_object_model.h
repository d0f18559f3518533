#pragma once

// The remote file-tree node itself is a core record (the core's export reads it); its stored form, copy,
// text form and hash are the feature's and live here.
#include <QString>

#include <cstddef>
#include <functional>

#include "core/cloud/cloud_values.h"
#include "core/models/remote_object.h"
#include "features/photo_selection/data/models/local_object_model.h"

namespace tarnovella {

// The stored form: "id", "name", "type", "url" (null for none), "createdAt" (integer milliseconds),
// "status", "children" (the children's maps, or null for a file), in that order.
CloudMap toMap(const RemoteObjectModel& node);
QString toJson(const RemoteObjectModel& node);

// A node read from its stored form, with all its children. "id", "name", "type" and "status" must be texts;
// "url" a text, null or missing; "createdAt" an integer within kMaxStoredNodeTime, read as a local time;
// "children" missing or null (none) or a list of maps read by the same rules. Other keys are ignored. Throws
// std::invalid_argument, naming the key, on anything else.
RemoteObjectEntity remoteObjectFromMap(const CloudMap& map);

// The node with the given children (the list itself, not a copy) and every other field unchanged.
RemoteObjectEntity copyWith(const RemoteObjectModel& node, NodeList<RemoteObjectEntity> children);

// "RemoteObjectModel(id: …, name: …, type: …, url: …, createdAt: …, status: …, children: […] or null)";
// entities print the same.
QString tvToText(const RemoteObjectModel& node);

// Over every field, the children by the identity of their list, as equality compares them.
std::size_t remoteObjectHash(const RemoteObjectModel& node);

}  // namespace tarnovella

template <>
struct std::hash<tarnovella::RemoteObjectModel> {
  std::size_t operator()(const tarnovella::RemoteObjectModel& node) const noexcept {
    return tarnovella::remoteObjectHash(node);
  }
};
template <>
struct std::hash<tarnovella::RemoteObjectEntity> {
  std::size_t operator()(const tarnovella::RemoteObjectEntity& node) const noexcept {
    return tarnovella::remoteObjectHash(node);
  }
};
