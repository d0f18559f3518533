#pragma once

#include <QString>

#include <optional>

namespace tarnovella::auth_rules {

// Each gives the first failing text, none when the input passes. Lengths count UTF-16 code units.
std::optional<QString> validateEmail(const QString& emailAddress);
std::optional<QString> validatePassword(const QString& password);
std::optional<QString> validateDisplayName(const QString& displayName);
std::optional<QString> validateMobileNumber(const QString& mobileNumber);
// An empty text passes; a text without http:// or https:// is checked with https:// in front.
std::optional<QString> validateWebsite(const QString& websiteUrl);

bool isValidEmail(const QString& emailAddress);

}  // namespace tarnovella::auth_rules
