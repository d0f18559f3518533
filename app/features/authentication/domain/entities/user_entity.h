#pragma once

#include <QString>

#include <optional>

namespace tarnovella {

// A user account. Only UserModel is ever made; the entity exists so that the domain layer can talk about
// users without knowing their document form.
class UserEntity {
 public:
  QString id;
  QString displayName;
  std::optional<QString> profileUrl;
  QString emailAddress;
  // In the stored document: the self-describing salted hash. In every value handed out: empty.
  QString password;
  std::optional<QString> mobileNumber;
  std::optional<QString> userType;
  std::optional<QString> studioName;
  std::optional<QString> websiteUrl;
  std::optional<QString> referralSource;

  bool operator==(const UserEntity&) const = default;

 protected:
  UserEntity() = default;
  UserEntity(QString id, QString displayName, std::optional<QString> profileUrl, QString emailAddress, QString password,
             std::optional<QString> mobileNumber, std::optional<QString> userType, std::optional<QString> studioName,
             std::optional<QString> websiteUrl, std::optional<QString> referralSource)
      : id(std::move(id)),
        displayName(std::move(displayName)),
        profileUrl(std::move(profileUrl)),
        emailAddress(std::move(emailAddress)),
        password(std::move(password)),
        mobileNumber(std::move(mobileNumber)),
        userType(std::move(userType)),
        studioName(std::move(studioName)),
        websiteUrl(std::move(websiteUrl)),
        referralSource(std::move(referralSource)) {}
  UserEntity(const UserEntity&) = default;
  UserEntity& operator=(const UserEntity&) = default;
  UserEntity(UserEntity&&) = default;
  UserEntity& operator=(UserEntity&&) = default;
  ~UserEntity() = default;
};

}  // namespace tarnovella
