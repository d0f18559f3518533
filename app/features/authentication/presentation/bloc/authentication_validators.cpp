/*
 * Checks the text of a form's fields and answers with the message for the first rule it breaks.
 * Each check tests for an empty text before length or form, so an empty field is told that it is
 * required rather than too short. None of them trims its input, so a space in front of an address
 * fails it.
 */
#include "features/authentication/presentation/bloc/authentication_validators.h"

#include <QRegularExpression>
#include <QUrl>

namespace tarnovella::auth_rules {

bool isValidEmail(const QString& emailAddress) {
  // The word class is spelled out in ASCII and the pattern is anchored on the whole text: "$" alone would
  // also accept a trailing line break.
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_.-]+@([A-Za-z0-9_-]+\\.)+[A-Za-z0-9_-]{2,4}")));
  return pattern.match(emailAddress).hasMatch();
}

std::optional<QString> validateEmail(const QString& emailAddress) {
  if (emailAddress.isEmpty()) return QStringLiteral("Email is required");
  if (!isValidEmail(emailAddress)) return QStringLiteral("Please enter a valid email address");
  return std::nullopt;
}

std::optional<QString> validatePassword(const QString& password) {
  if (password.isEmpty()) return QStringLiteral("Password is required");
  if (password.size() < 6) return QStringLiteral("Password must be at least 6 characters");
  return std::nullopt;
}

std::optional<QString> validateDisplayName(const QString& displayName) {
  if (displayName.isEmpty()) return QStringLiteral("Display name is required");
  if (displayName.size() < 2) return QStringLiteral("Display name must be at least 2 characters");
  return std::nullopt;
}

std::optional<QString> validateMobileNumber(const QString& mobileNumber) {
  if (mobileNumber.isEmpty()) return QStringLiteral("Mobile number is required");
  // Only the length counts here, spaces and signs included: "+1 234 567" has 10 characters and
  // passes.
  if (mobileNumber.size() < 10) return QStringLiteral("Please enter a valid mobile number");
  return std::nullopt;
}

std::optional<QString> validateWebsite(const QString& websiteUrl) {
  if (websiteUrl.isEmpty()) return std::nullopt;
  QString candidate = websiteUrl;
  if (!candidate.startsWith(QLatin1String("http://")) && !candidate.startsWith(QLatin1String("https://"))) {
    candidate.prepend(QLatin1String("https://"));
  }
  const QUrl url(candidate, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || url.authority().isEmpty()) {
    return QStringLiteral("Please enter a valid URL (e.g. example.com or https://example.com)");
  }
  return std::nullopt;
}

}  // namespace tarnovella::auth_rules
