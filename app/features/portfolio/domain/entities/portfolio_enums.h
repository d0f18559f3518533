/*
 * Ties four enumerations to their text names through one specialised table per type, so that one
 * set of templates serves them all. A value's number is the index into its name table, and the
 * index of a matching name is cast back to the value. The tables must therefore keep the order and
 * length of the enumerators, or names and values drift apart.
 */
#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace tarnovella {

// The four enumerations of a portfolio. Each value's name is its stored form; its index is its place.
enum class PortfolioStatus { draft, published, archived };
enum class PortfolioLayout { grid, masonry, carousel, list };
enum class PortfolioColorScheme { adobeBlue, dark, light, custom };
enum class SocialPlatform { instagram, facebook, linkedin, twitter, youtube, tiktok, pinterest, website, other };

template <typename E>
struct PortfolioEnumInfo;

template <>
struct PortfolioEnumInfo<PortfolioStatus> {
  static constexpr std::string_view typeName = "PortfolioStatus";
  static constexpr std::array<std::string_view, 3> names = {"draft", "published", "archived"};
};
template <>
struct PortfolioEnumInfo<PortfolioLayout> {
  static constexpr std::string_view typeName = "PortfolioLayout";
  static constexpr std::array<std::string_view, 4> names = {"grid", "masonry", "carousel", "list"};
};
template <>
struct PortfolioEnumInfo<PortfolioColorScheme> {
  static constexpr std::string_view typeName = "PortfolioColorScheme";
  static constexpr std::array<std::string_view, 4> names = {"adobeBlue", "dark", "light", "custom"};
};
template <>
struct PortfolioEnumInfo<SocialPlatform> {
  static constexpr std::string_view typeName = "SocialPlatform";
  static constexpr std::array<std::string_view, 9> names = {"instagram", "facebook",  "linkedin", "twitter", "youtube",
                                                            "tiktok",    "pinterest", "website",  "other"};
};

// Holds for a type whose PortfolioEnumInfo has names. The primary template is only declared, so
// another type is turned away at the call, at compile time.
template <typename E>
concept PortfolioEnum = requires {
  PortfolioEnumInfo<E>::names;
};

// Every value of the enumeration, in its order.
template <PortfolioEnum E>
constexpr auto enumValues() {
  // The length comes from the table: PortfolioStatus gives three values, cast from 0, 1 and 2.
  std::array<E, PortfolioEnumInfo<E>::names.size()> values{};
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<E>(i);
  }
  return values;
}

template <PortfolioEnum E>
constexpr int enumIndex(E value) {
  return static_cast<int>(value);
}

// "draft", "adobeBlue", ...
template <PortfolioEnum E>
QString enumName(E value) {
  // at() throws std::out_of_range for a value the table does not cover, such as one cast from 3
  // for PortfolioStatus.
  const std::string_view name = PortfolioEnumInfo<E>::names.at(std::size_t(enumIndex(value)));
  return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

// The value whose name is exactly `name` (letter case counts), or nothing.
template <PortfolioEnum E>
std::optional<E> enumByName(std::string_view name) {
  // For PortfolioColorScheme, "dark" matches at index 1 and becomes dark, while "Dark" matches
  // nothing.
  const auto& names = PortfolioEnumInfo<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      return static_cast<E>(i);
    }
  }
  return std::nullopt;
}

// The text form: "PortfolioStatus.draft", "SocialPlatform.website", ...
template <PortfolioEnum E>
QString tvToText(E value) {
  const std::string_view type = PortfolioEnumInfo<E>::typeName;
  return QString::fromLatin1(type.data(), qsizetype(type.size())) + QLatin1Char('.') + enumName(value);
}

}  // namespace tarnovella
