#pragma once

#include <QString>

#include <cstddef>

#include "core/cloud/cloud_values.h"
#include "core/utils/date_time.h"

namespace tarnovella {

// One client project as stored in "projects/<id>". The dates are local times, stored as ISO-8601 text
// without a zone.
struct ProjectModel {
  QString id;
  QString name;
  QString imageUrl;
  DateTime createdAt;
  DateTime updatedAt;

  bool operator==(const ProjectModel&) const = default;

  CloudMap toMap() const;
  QString toJson() const;
  // Throws std::invalid_argument when a key is missing, holds something other than text, or a date does
  // not parse.
  static ProjectModel fromMap(const CloudMap& map);

  QString toString() const;
  std::size_t hash() const;
};

// The record that gives one user access to one project: "user-access/<userId>_<projectId>".
struct UserAccessModel {
  QString userId;
  QString projectId;
  QString role;
  DateTime createdAt;

  bool operator==(const UserAccessModel&) const = default;

  QString documentId() const { return documentIdFor(userId, projectId); }
  static QString documentIdFor(const QString& userId, const QString& projectId) {
    return userId + QLatin1Char('_') + projectId;
  }

  CloudMap toMap() const;
  QString toJson() const;
  QString toString() const;
  std::size_t hash() const;
};

}  // namespace tarnovella

template <>
struct std::hash<tarnovella::ProjectModel> {
  std::size_t operator()(const tarnovella::ProjectModel& project) const noexcept { return project.hash(); }
};
template <>
struct std::hash<tarnovella::UserAccessModel> {
  std::size_t operator()(const tarnovella::UserAccessModel& access) const noexcept { return access.hash(); }
};
