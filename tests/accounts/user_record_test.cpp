/*
 * Checks the stored form of a user account and the rules its input must pass, without a store or a
 * bloc. One group turns a UserModel into a map, JSON and text, and holds that the password hash
 * stays out of the text and that errors do not quote document values. Another hashes and verifies
 * passwords and makes session tokens with their digests. The last runs the form validators, which
 * give no value for accepted input and a message otherwise.
 */
#include "features/authentication/data/models/user_model.h"
#include "features/authentication/data/security/password_hasher.h"
#include "features/authentication/presentation/bloc/authentication_validators.h"

#include <gtest/gtest.h>

namespace tarnovella {
namespace {

// Both optional addresses, profileUrl and websiteUrl, are absent, so tests that start from this
// user cover the null cases. Calls build equal values, which the equality test relies on.
UserModel sampleUser() {
  return UserModel(QStringLiteral("1700000000000"), QStringLiteral("Ana"), std::nullopt,
                   QStringLiteral("ana@studio.com"), QStringLiteral("$argon2id$v=19$stored"),
                   QStringLiteral("0888123456"), QStringLiteral("Studio"), QStringLiteral("Nord"), std::nullopt,
                   QStringLiteral("Other"));
}

TEST(UserRecord, MapHasEveryKeyInOrderWithExplicitNulls) {
  const auto map = sampleUser().toMap();
  std::vector<std::string> keys;
  // Walks the keys in the map's own order. The expected list is not alphabetical, so a map type
  // that sorts its keys, as plain nlohmann::json does, would fail here.
  for (const auto& [key, value] : map.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "displayName", "profileUrl", "emailAddress", "password",
                                            "mobileNumber", "userType", "studioName", "websiteUrl", "referralSource"}));
  EXPECT_TRUE(map["profileUrl"].is_null());
  EXPECT_TRUE(map["websiteUrl"].is_null());
}

TEST(UserRecord, MissingKeysReadAsEmptyOrAbsentAndOtherTypesFail) {
  const auto user = UserModel::fromMap(nlohmann::json{{"studioName", "Nord"}});
  // Qt compares a null and an empty QString as equal, so these checks accept either for a missing
  // text.
  EXPECT_EQ(user.id, QString());
  EXPECT_EQ(user.displayName, QString());
  EXPECT_EQ(user.emailAddress, QString());
  EXPECT_EQ(user.password, QString());
  EXPECT_FALSE(user.websiteUrl.has_value());
  EXPECT_EQ(user.studioName, QStringLiteral("Nord"));

  try {
    UserModel::fromMap(nlohmann::json{{"displayName", 42}, {"password", "hunter22"}});
    // FAIL() records the failure and returns; it does not throw, so the handler below cannot
    // swallow it.
    FAIL() << "a number in a text field must not read";
  } catch (const std::invalid_argument& error) {
    // The error names the field, never a value of the document.
    EXPECT_NE(std::string(error.what()).find("displayName"), std::string::npos);
    EXPECT_EQ(std::string(error.what()).find("42"), std::string::npos);
  }
}

TEST(UserRecord, JsonRoundTripAndTextFormWithoutPassword) {
  const UserModel user = sampleUser();
  EXPECT_EQ(UserModel::fromJson(user.toJson()), user);
  EXPECT_EQ(user.toString(),
            QStringLiteral("UserModel(id: 1700000000000, displayName: Ana, emailAddress: ana@studio.com, profileUrl: "
                           "null, mobileNumber: 0888123456, userType: Studio, studioName: Nord, websiteUrl: null, "
                           "referralSource: Other)"));
  // The sample password starts with "$argon2id$", so this fragment in the text would mean that the
  // hash had leaked into it.
  EXPECT_FALSE(user.toString().contains(QStringLiteral("argon2")));
  // The closing brace is missing, so the text is not valid JSON although both of its fields are
  // well formed.
  EXPECT_THROW(UserModel::fromJson(QStringLiteral("{\"id\": \"1\", \"password\": \"hunter22\"")), std::exception);
  try {
    // The line above already requires such input to throw; this block looks at the message alone.
    // A parser may quote the text it last read, as nlohmann::json does, and here that would be the
    // password.
    UserModel::fromJson(QStringLiteral("{\"password\": \"hunter22\""));
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()).find("hunter22"), std::string::npos);
  }
}

TEST(UserRecord, EqualityCoversEveryField) {
  UserModel other = sampleUser();
  EXPECT_EQ(other, sampleUser());
  EXPECT_EQ(other.hash(), sampleUser().hash());
  other.websiteUrl = QStringLiteral("https://nord.example");
  EXPECT_NE(other, sampleUser());
}

TEST(PasswordHash, VerifiesOnlyTheSamePasswordAndEncodesItsParameters) {
  PasswordHasher::setStrength(PasswordHasher::Strength::Interactive);
  const QString hash = PasswordHasher::hash(QStringLiteral("correct horse"));
  EXPECT_TRUE(hash.startsWith(QStringLiteral("$argon2id$")));
  EXPECT_FALSE(hash.contains(QStringLiteral("correct horse")));
  EXPECT_TRUE(PasswordHasher::verify(QStringLiteral("correct horse"), hash));
  EXPECT_FALSE(PasswordHasher::verify(QStringLiteral("correct horsE"), hash));
  // Text that is no encoded hash, or is empty, gives false and not an exception, so a damaged
  // record behaves like a wrong password.
  EXPECT_FALSE(PasswordHasher::verify(QStringLiteral("correct horse"), QStringLiteral("not a hash")));
  EXPECT_FALSE(PasswordHasher::verify(QStringLiteral("correct horse"), QString()));
  // Each hash has its own salt.
  EXPECT_NE(PasswordHasher::hash(QStringLiteral("correct horse")), hash);
}

TEST(SessionToken, IsRandomAndItsDigestIsSha256Hex) {
  const QString a = session_token::generate();
  EXPECT_EQ(a.size(), 64);
  EXPECT_NE(a, session_token::generate());
  // The well-known test vector for "abc". It also fixes the input as one byte per letter: hashing
  // the UTF-16 units would give other digits.
  EXPECT_EQ(session_token::digest(QStringLiteral("abc")),
            QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(InputRules, EmailPattern) {
  struct Case {
    const char* address;
    bool valid;
  };
  const Case cases[] = {
      {"ana@studio.com", true},
      {"a.b-c_d@mail.studio-nord.info", true},  // dots and hyphens before "@", several labels, 4-letter end
      {"ana@studio.museum", false},             // last label of 6
      {"ana+x@studio.com", false},
      {"ana@@studio.com", false},
      {"ana@b@studio.com", false},
      {" ana@studio.com", false},
      {"ana@studio.com ", false},
      {"ana@studio.com\n", false},
      {"анна@studio.com", false},
      {"ana@studio", false},
      {"ana@studio.c", false},
  };
  for (const auto& c : cases) {
    // The table has a Cyrillic row, so the bytes must be read as UTF-8. The streamed address names
    // the row that fails.
    EXPECT_EQ(auth_rules::isValidEmail(QString::fromUtf8(c.address)), c.valid) << c.address;
  }
  // Empty input has a message of its own, distinct from the one for text that does not fit the
  // pattern.
  EXPECT_EQ(auth_rules::validateEmail(QString()), QStringLiteral("Email is required"));
  EXPECT_EQ(auth_rules::validateEmail(QStringLiteral("x")), QStringLiteral("Please enter a valid email address"));
}

TEST(InputRules, LengthsCountUtf16Units) {
  // The boundary from both sides: five characters are refused, six accepted.
  EXPECT_EQ(auth_rules::validatePassword(QStringLiteral("12345")),
            QStringLiteral("Password must be at least 6 characters"));
  EXPECT_EQ(auth_rules::validatePassword(QStringLiteral("123456")), std::nullopt);
  EXPECT_EQ(auth_rules::validatePassword(QString()), QStringLiteral("Password is required"));
  // Three characters outside the Basic Multilingual Plane count as six.
  EXPECT_EQ(auth_rules::validatePassword(QString::fromUtf8("\U0001F600\U0001F600\U0001F600")), std::nullopt);
  // One emoji is a surrogate pair, so its size is 2 and it meets the minimum of two, while "A"
  // with size 1 does not.
  EXPECT_EQ(auth_rules::validateDisplayName(QString::fromUtf8("\U0001F600")), std::nullopt);
  EXPECT_EQ(auth_rules::validateDisplayName(QStringLiteral("A")),
            QStringLiteral("Display name must be at least 2 characters"));
  // Nine digits are refused, yet ten letters pass below: the length decides here, not the kind of
  // character.
  EXPECT_EQ(auth_rules::validateMobileNumber(QStringLiteral("123456789")),
            QStringLiteral("Please enter a valid mobile number"));
  EXPECT_EQ(auth_rules::validateMobileNumber(QStringLiteral("abcdefghij")), std::nullopt);
}

TEST(InputRules, WebsiteIsCheckedWithHttpsInFront) {
  // The website is optional, so empty input is accepted.
  EXPECT_EQ(auth_rules::validateWebsite(QString()), std::nullopt);
  EXPECT_EQ(auth_rules::validateWebsite(QStringLiteral("studio-nord.com")), std::nullopt);
  EXPECT_EQ(auth_rules::validateWebsite(QStringLiteral("http://studio-nord.com/about")), std::nullopt);
  // A scheme with no host behind it is refused, and so is a host with a space in it.
  EXPECT_NE(auth_rules::validateWebsite(QStringLiteral("https://")), std::nullopt);
  EXPECT_NE(auth_rules::validateWebsite(QStringLiteral("exa mple.com")), std::nullopt);
}

}  // namespace
}  // namespace tarnovella
