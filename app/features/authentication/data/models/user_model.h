#pragma once

#include "features/authentication/domain/entities/user_entity.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>

namespace tarnovella {

class UserModel final : public UserEntity {
 public:
  // The document map keeps its keys in this order; absent values are explicit nulls.
  using Map = nlohmann::ordered_json;

  UserModel() = default;
  UserModel(QString id, QString displayName, std::optional<QString> profileUrl, QString emailAddress, QString password,
            std::optional<QString> mobileNumber, std::optional<QString> userType, std::optional<QString> studioName,
            std::optional<QString> websiteUrl, std::optional<QString> referralSource);

  bool operator==(const UserModel&) const = default;

  Map toMap() const;
  // Throws std::invalid_argument when a field holds something other than text (or null).
  static UserModel fromMap(const nlohmann::json& map);
  static UserModel fromMap(const Map& map);

  QString toJson() const;
  // Throws on text that is not a JSON object or holds a non-text field.
  static UserModel fromJson(const QString& json);

  // Never shows the password.
  QString toString() const;

  UserModel withoutPassword() const;
  UserModel copyWith(std::optional<QString> id = std::nullopt, std::optional<QString> password = std::nullopt) const;

  std::size_t hash() const;
};

}  // namespace tarnovella

template <>
struct std::hash<tarnovella::UserModel> {
  std::size_t operator()(const tarnovella::UserModel& user) const noexcept { return user.hash(); }
};
