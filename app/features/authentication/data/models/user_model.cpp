/*
 * Converts a user record between the model, an ordered document map and JSON text. Both map
 * overloads and the text parser end in fromJsonMap(), which checks the shape and reads each field
 * by key; toMap() writes the same keys, and toJson() is its dump. Absent optional fields are
 * written as null and read back as absent, so they survive a round trip. The copying methods leave
 * the original untouched.
 */
#include "features/authentication/data/models/user_model.h"

#include <QHashFunctions>
#include <QStringList>

#include <stdexcept>

namespace tarnovella {

namespace {

// Despite the name, a missing or null field is accepted and becomes an empty string; only a value
// of another type throws. The message names the key and not the value, so record contents stay out
// of error texts.
template <typename Json>
QString requiredText(const Json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return QString();
  if (!it->is_string()) throw std::invalid_argument(std::string("field '") + key + "' is not text");
  return QString::fromStdString(it->template get<std::string>());
}

// Keeps absent apart from empty: a missing or null field gives nullopt, while "" gives an empty
// string that is present.
template <typename Json>
std::optional<QString> optionalText(const Json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument(std::string("field '") + key + "' is not text");
  return QString::fromStdString(it->template get<std::string>());
}

// A template because nlohmann::json and ordered_json are different types. The arguments follow the
// constructor's order, and two swapped fields of the same kind would still compile.
template <typename Json>
UserModel fromJsonMap(const Json& map) {
  if (!map.is_object()) throw std::invalid_argument("user record is not a map");
  return UserModel(requiredText(map, "id"), requiredText(map, "displayName"), optionalText(map, "profileUrl"),
                   requiredText(map, "emailAddress"), requiredText(map, "password"), optionalText(map, "mobileNumber"),
                   optionalText(map, "userType"), optionalText(map, "studioName"), optionalText(map, "websiteUrl"),
                   optionalText(map, "referralSource"));
}

nlohmann::ordered_json textOrNull(const std::optional<QString>& value) {
  if (!value) return nullptr;
  return value->toStdString();
}

// For toString() only: an absent value and the text "null" print alike, so the result cannot be
// parsed back.
QString shown(const std::optional<QString>& value) { return value ? *value : QStringLiteral("null"); }

}  // namespace

UserModel::UserModel(QString id, QString displayName, std::optional<QString> profileUrl, QString emailAddress,
                     QString password, std::optional<QString> mobileNumber, std::optional<QString> userType,
                     std::optional<QString> studioName, std::optional<QString> websiteUrl,
                     std::optional<QString> referralSource)
    : UserEntity(std::move(id), std::move(displayName), std::move(profileUrl), std::move(emailAddress),
                 std::move(password), std::move(mobileNumber), std::move(userType), std::move(studioName),
                 std::move(websiteUrl), std::move(referralSource)) {}

// The password goes in as the model holds it, which at sign-up is the hash. A model from
// withoutPassword() writes an empty string under that key rather than leaving it out.
UserModel::Map UserModel::toMap() const {
  Map map = Map::object();
  map["id"] = id.toStdString();
  map["displayName"] = displayName.toStdString();
  map["profileUrl"] = textOrNull(profileUrl);
  map["emailAddress"] = emailAddress.toStdString();
  map["password"] = password.toStdString();
  map["mobileNumber"] = textOrNull(mobileNumber);
  map["userType"] = textOrNull(userType);
  map["studioName"] = textOrNull(studioName);
  map["websiteUrl"] = textOrNull(websiteUrl);
  map["referralSource"] = textOrNull(referralSource);
  return map;
}

UserModel UserModel::fromMap(const nlohmann::json& map) { return fromJsonMap(map); }
UserModel UserModel::fromMap(const Map& map) { return fromJsonMap(map); }

QString UserModel::toJson() const { return QString::fromStdString(toMap().dump()); }

UserModel UserModel::fromJson(const QString& json) {
  // The parser's own message quotes the text it read; the saved session must not reach a log that way.
  Map map = Map::parse(json.toStdString(), nullptr, false);
  // With exceptions switched off, the parser marks bad text as discarded instead of throwing, so
  // it has to be tested before the map is used. Valid JSON that is not an object is refused in
  // fromJsonMap().
  if (map.is_discarded()) throw std::invalid_argument("saved user record is not valid JSON");
  return fromJsonMap(map);
}

QString UserModel::toString() const {
  const QStringList parts{
      QStringLiteral("id: ") + id,
      QStringLiteral("displayName: ") + displayName,
      QStringLiteral("emailAddress: ") + emailAddress,
      QStringLiteral("profileUrl: ") + shown(profileUrl),
      QStringLiteral("mobileNumber: ") + shown(mobileNumber),
      QStringLiteral("userType: ") + shown(userType),
      QStringLiteral("studioName: ") + shown(studioName),
      QStringLiteral("websiteUrl: ") + shown(websiteUrl),
      QStringLiteral("referralSource: ") + shown(referralSource),
  };
  return QStringLiteral("UserModel(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
}

UserModel UserModel::withoutPassword() const {
  UserModel copy = *this;
  copy.password.clear();
  return copy;
}

// An argument left out keeps the current value, while an empty string replaces it. So
// copyWith("7") changes the id alone, and passing an empty password clears it.
UserModel UserModel::copyWith(std::optional<QString> newId, std::optional<QString> newPassword) const {
  UserModel copy = *this;
  if (newId) copy.id = *newId;
  if (newPassword) copy.password = *newPassword;
  return copy;
}

// Each field is folded into the running seed, so the order of the calls is part of the result. The
// password counts too: a model and its withoutPassword() copy generally hash differently.
std::size_t UserModel::hash() const {
  std::size_t seed = 0;
  auto mix = [&seed](const QString& text) { seed = qHashMulti(seed, text); };
  auto mixOptional = [&seed](const std::optional<QString>& text) {
    // The leading flag keeps an absent value from being hashed like an empty string.
    seed = text ? qHashMulti(seed, true, *text) : qHashMulti(seed, false);
  };
  mix(id);
  mix(displayName);
  mixOptional(profileUrl);
  mix(emailAddress);
  mix(password);
  mixOptional(mobileNumber);
  mixOptional(userType);
  mixOptional(studioName);
  mixOptional(websiteUrl);
  mixOptional(referralSource);
  return seed;
}

}  // namespace tarnovella
