/*
 * Turns a value of nearly any type into display text, choosing the form at compile time from the
 * type alone. toText() is one chain of if constexpr branches in which the first match wins, so the
 * order of the branches is part of the behaviour. Wrappers, pairs and containers call toText()
 * again for what they hold, so nested values come out in the same forms at any depth. The small
 * traits and concepts in text_detail decide which branch a type reaches, and doubles and type
 * names go to two helpers that are not templates.
 */
#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <concepts>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace tarnovella {

// Text forms of values as they appear inside the text form of a union case (see union.h):
// texts as they are, booleans "true"/"false", doubles with at least one decimal ("1.0", "0.25"),
// nothing (nullopt, null pointers) "null", lists "[a, b]", maps "{k: v, k: v}", a type's own toString(),
// a QObject by its class name. A type gets its own form by a member `QString toString() const` or a free
// `QString tvToText(const T &)` found next to it.
template <typename T>
QString toText(const T& value);

namespace text_detail {
QString doubleText(double v);
QString demangledTypeName(const std::type_info& type);

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// QUrl, QDateTime and QDate satisfy this too, through default arguments, so toText() has to
// exclude them by name where it tests it.
template <typename T>
concept HasToString = requires(const T& v) {
  { v.toString() } -> std::convertible_to<QString>;
};
// The call is unqualified, so a function in T's own namespace is found by argument-dependent
// lookup even when it is declared after this header. It must be declared before toText() is first
// used with T.
template <typename T>
concept HasTvToText = requires(const T& v) {
  { tvToText(v) } -> std::convertible_to<QString>;
};
template <typename T>
concept MapLike = requires(const T& m) {
  typename T::key_type;
  typename T::mapped_type;
  m.begin();
  m.end();
};
// A std::set has key_type but no mapped_type, so it is not MapLike and is shown as a list.
template <typename T>
concept ListLike = !MapLike<T> && requires(const T& l) {
  typename T::value_type;
  l.begin();
  l.end();
};

template <typename K, typename V>
QString entryText(const K& k, const V& v) {
  return toText(k) + QStringLiteral(": ") + toText(v);
}
}  // namespace text_detail

template <typename T>
QString toText(const T& value) {
  using namespace text_detail;
  // Tested first, so a type's own tvToText() wins over every form below, including its toString()
  // and the number form of an enum.
  if constexpr (HasTvToText<T>) {
    return tvToText(value);
  } else if constexpr (std::is_same_v<T, QString>) {
    // The string types and QByteArray must be matched before ListLike, which they also satisfy;
    // there they would be split into single characters.
    return value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return QString::fromStdString(value);
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
  } else if constexpr (std::is_same_v<T, QByteArray>) {
    return QStringLiteral("[%1 bytes]").arg(value.size());
  } else if constexpr (std::is_same_v<T, bool>) {
    // Must come before the integral branch, since bool is integral and would otherwise read "1" or
    // "0".
    return value ? QStringLiteral("true") : QStringLiteral("false");
  } else if constexpr (std::is_same_v<T, QChar>) {
    return QString(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    // A float is widened first, so 0.1f shows the digits of the widened value, not "0.1".
    return doubleText(double(value));
  } else if constexpr (std::is_integral_v<T>) {
    return QString::number(value);
  } else if constexpr (std::is_enum_v<T>) {
    return QString::number(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::monostate>) {
    return QStringLiteral("null");
  } else if constexpr (IsOptional<T>::value) {
    // This tests presence, not the content: an optional<bool> holding false gives "false", an
    // empty one "null".
    return value ? toText(*value) : QStringLiteral("null");
  } else if constexpr (std::is_pointer_v<T>) {
    if constexpr (std::is_convertible_v<T, const char*>) {
      return value ? QString::fromUtf8(value) : QStringLiteral("null");
    } else if constexpr (std::is_convertible_v<T, const QObject*>) {
      return value ? QString::fromLatin1(value->metaObject()->className()) : QStringLiteral("null");
    } else {
      return value ? toText(*value) : QStringLiteral("null");
    }
  } else if constexpr (requires {
                         value.get();
                         value.operator bool();
                         typename T::element_type;
                       }) {
    // shared_ptr, unique_ptr
    return value ? toText(*value) : QStringLiteral("null");
  } else if constexpr (HasToString<T> && !std::is_same_v<T, QUrl> && !std::is_same_v<T, QDateTime> &&
                       !std::is_same_v<T, QDate>) {
    return value.toString();
  } else if constexpr (std::is_same_v<T, QUrl>) {
    return value.toString();
  } else if constexpr (std::is_same_v<T, QDateTime>) {
    // The default toString() format is not ISO, hence the separate branches for date types.
    return value.toString(Qt::ISODateWithMs);
  } else if constexpr (std::is_same_v<T, QDate>) {
    return value.toString(Qt::ISODate);
  } else if constexpr (requires {
                         value.first;
                         value.second;
                       }) {
    return QStringLiteral("(") + toText(value.first) + QStringLiteral(", ") + toText(value.second) +
           QStringLiteral(")");
  } else if constexpr (MapLike<T>) {
    QStringList parts;
    // Iterating a QMap or QHash directly yields the values alone; the key-value iterators give the
    // pairs. A hash container has no fixed order, so equal ones may give different texts.
    if constexpr (requires { value.keyValueBegin(); }) {  // QMap, QHash
      for (auto it = value.keyValueBegin(); it != value.keyValueEnd(); ++it) {
        parts << entryText(it->first, it->second);
      }
    } else {
      for (const auto& [k, v] : value) {
        parts << entryText(k, v);
      }
    }
    return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
  } else if constexpr (ListLike<T>) {
    QStringList parts;
    for (const auto& item : value) {
      parts << toText(item);
    }
    return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
  } else {
    return QStringLiteral("Instance of '") + demangledTypeName(typeid(T)) + QStringLiteral("'");
  }
}

}  // namespace tarnovella
