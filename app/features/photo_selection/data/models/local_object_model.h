#pragma once

// The local file-tree node itself is a core record (the core's import builds it and its export reads it);
// its stored form, text form and hash are the feature's and live here.
#include <QString>

#include <cstddef>
#include <functional>

#include "core/cloud/cloud_values.h"
#include "core/models/local_object.h"

namespace tarnovella {

// Times are stored as milliseconds since the epoch; a stored time must lie within this many milliseconds of
// it (the range the web app's dates can hold).
inline constexpr qint64 kMaxStoredNodeTime = 8'640'000'000'000'000;

// The stored form: "id", "name", "size" (always a real number), "type", "children" (the children's maps, or
// null for a file), "localFilePath", "createdAt", "updatedAt" (integer milliseconds), in that order.
CloudMap toMap(const LocalObjectModel& node);
QString toJson(const LocalObjectModel& node);

// A node read from its stored form, with all its children. "id", "name", "type" and "localFilePath" must be
// texts; "size" a number (an integer reads as that real number); the two times integers within
// kMaxStoredNodeTime, read as local times; "children" missing or null (a file) or a list of maps read by the
// same rules. Other keys are ignored. Throws std::invalid_argument, naming the key, on anything else.
LocalObjectEntity localObjectFromMap(const CloudMap& map);

// "LocalObjectModel(id: …, name: …, size: …, type: …, children: […] or null, localFilePath: …, createdAt: …,
// updatedAt: …)"; entities print the same.
QString tvToText(const LocalObjectModel& node);

// Over every field, the children element by element, as equality compares them.
std::size_t localObjectHash(const LocalObjectModel& node);

}  // namespace tarnovella

template <>
struct std::hash<tarnovella::LocalObjectModel> {
  std::size_t operator()(const tarnovella::LocalObjectModel& node) const noexcept {
    return tarnovella::localObjectHash(node);
  }
};
template <>
struct std::hash<tarnovella::LocalObjectEntity> {
  std::size_t operator()(const tarnovella::LocalObjectEntity& node) const noexcept {
    return tarnovella::localObjectHash(node);
  }
};
