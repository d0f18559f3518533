#pragma once

#include "core/bloc/text_form.h"
#include "core/utils/hash.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>
#include <iterator>

// Unions of events and states: a struct with nested case structs and a std::variant of them.
//
//     struct AuthenticationState {
//         struct Initial { TV_CASE(Initial) };
//         struct LoggedIn { UserModel user; TV_CASE(LoggedIn, user) };
//         struct ValidationError { QString field; QString message; TV_CASE(ValidationError, field, message) };
//         TV_UNION(AuthenticationState, Initial, LoggedIn, ValidationError)
//     };
//
//     AuthenticationState s = AuthenticationState::LoggedIn{user};     // a case converts to its union
//     s.toString();   // "AuthenticationState.loggedIn(user: ...)"; "AuthenticationState.initial()"
//     s == other;     // same case and equal fields
//     s.hashCode();   // equal values hash alike; only unions that are hashed need fields with a hash (hashOf)
//     s.is<AuthenticationState::LoggedIn>(); s.as<AuthenticationState::LoggedIn>() (pointer or nullptr)
//     s.when([](const Initial &) {...}, [](const LoggedIn &c) {...}, ...)      // every case, or no compile
//     s.maybeWhen([](const LoggedIn &c) { return c.user.id; }, tarnovella::orElse([] { return QString(); }))
//     s.whenOrNull([](const LoggedIn &c) { return c.user; })                   // std::optional<UserModel>
//     std::visit(visitor, s.value);                                            // the variant itself
//
// TV_CASE(Type, fields...) gives the case value equality over its fields (the fields must have ==) and its
// text form; the case's name in the text is the type's name with a lower-case first letter (LoggedIn ->
// "loggedIn"); TV_CASE_NAMED(Type, "name", fields...) names it explicitly. A text form never shows a
// password: fields whose name contains "password" (any case) are left out, and TV_SECRET("pin", ...) in a
// case leaves out further fields. Fields not listed in TV_CASE are not compared and not shown.
//
// TV_PLAIN_UNION with TV_PLAIN_CASE / TV_PLAIN_CASE_NAMED is the same without value equality, for states that
// are published every time (Bloc's PublishEveryState); caseName() gives a value's case name.

namespace tarnovella {

namespace unions {
QString lowerFirst(std::string_view typeName);
bool isPasswordName(std::string_view fieldName);

// The hash of one field of a case. The unused first parameter keeps the call dependent, so a union whose
// fields have no hash compiles as long as nobody asks for its hash.
template <typename Deferred, typename V>
std::size_t fieldHash(const V& value) {
  return hashOf(value);
}
}  // namespace unions

// Collects the fields of one case for its text form.
class TextForm {
 public:
  TextForm() = default;
  explicit TextForm(std::vector<std::string_view> secrets) : secrets_(std::move(secrets)) {}

  template <typename V>
  void field(std::string_view name, const V& value) {
    if (isSecret(name)) {
      return;
    }
    parts_ << QString::fromUtf8(name.data(), qsizetype(name.size())) + QStringLiteral(": ") + toText(value);
  }

  QString joined() const { return parts_.join(QStringLiteral(", ")); }

 private:
  bool isSecret(std::string_view name) const {
    if (unions::isPasswordName(name)) {
      return true;
    }
    for (auto s : secrets_) {
      if (s == name) {
        return true;
      }
    }
    return false;
  }

  std::vector<std::string_view> secrets_;
  QStringList parts_;
};

// The text form of a record: "<Record>(<field>: <value>, ...)", each value in its own text form.
//   RecordText("ContactInfo")("email", email)("phone", phone).text()
class RecordText {
 public:
  explicit RecordText(const char* record) : record_(QString::fromLatin1(record)) {}
  template <typename V>
  RecordText& operator()(std::string_view name, const V& value) {
    form_.field(name, value);
    return *this;
  }
  QString text() const { return record_ + QLatin1Char('(') + form_.joined() + QLatin1Char(')'); }

 private:
  QString record_;
  TextForm form_;
};

namespace unions {

template <typename C>
QString caseText(const C& c) {
  if constexpr (requires { C::tvSecretFields; }) {
    TextForm form(std::vector<std::string_view>(std::begin(C::tvSecretFields), std::end(C::tvSecretFields)));
    c.tvDescribe(form);
    return C::tvCaseName() + QStringLiteral("(") + form.joined() + QStringLiteral(")");
  } else {
    TextForm form;
    c.tvDescribe(form);
    return C::tvCaseName() + QStringLiteral("(") + form.joined() + QStringLiteral(")");
  }
}

template <typename U>
QString textOf(const U& u) {
  return QString::fromUtf8(U::unionName.data(), qsizetype(U::unionName.size())) + QStringLiteral(".") +
         std::visit([](const auto& c) { return caseText(c); }, u.value);
}

template <typename C, typename V>
struct IsAlternative : std::false_type {};
template <typename C, typename... Cs>
struct IsAlternative<C, std::variant<Cs...>> : std::bool_constant<(std::is_same_v<C, Cs> || ...)> {};

template <typename U>
decltype(auto) variantOf(const U& u) {
  if constexpr (requires { u.value.index(); }) {
    return (u.value);
  } else {
    return (u);  // a plain std::variant
  }
}

template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// The result type of the first case that the handlers take.
template <typename O, typename... Cs>
struct FirstResult {
  using type = void;
};
template <typename O, typename C, typename... Cs>
struct FirstResult<O, C, Cs...> {
  using type = typename std::conditional_t<std::is_invocable_v<O, const C&>, std::invoke_result<O, const C&>,
                                           FirstResult<O, Cs...>>::type;
};
template <typename O, typename V>
struct FirstResultOfVariant;
template <typename O, typename... Cs>
struct FirstResultOfVariant<O, std::variant<Cs...>> {
  using type = typename FirstResult<O, Cs...>::type;
};

// The common result type of the handlers over every case (QString and const char* give QString, a value
// and an optional of it give the optional).
template <typename O, typename V>
struct CommonResult;
template <typename O, typename... Cs>
struct CommonResult<O, std::variant<Cs...>> {
  using type = std::common_type_t<std::invoke_result_t<O, const Cs&>...>;
};

template <typename O, typename V>
decltype(auto) visitAll(O&& handle, const V& v) {
  using R = typename CommonResult<std::remove_cvref_t<O>, V>::type;
  return std::visit([&handle](const auto& c) -> R { return handle(c); }, v);
}

template <typename F>
struct OrElse {
  F f;
  // Less preferred than any handler written for a case, so it takes only the cases no handler takes.
  template <typename C>
  decltype(auto) operator()(const C&) const {
    return f();
  }
};
template <typename T>
struct IsOrElse : std::false_type {};
template <typename F>
struct IsOrElse<OrElse<F>> : std::true_type {};

}  // namespace unions

// The fallback of maybeWhen: called without arguments for every case that no handler takes.
template <typename F>
unions::OrElse<std::decay_t<F>> orElse(F&& f) {
  return {std::forward<F>(f)};
}

// One handler for every case (a missing case does not compile).
template <typename U, typename... Fs>
decltype(auto) when(const U& u, Fs&&... handlers) {
  return unions::visitAll(unions::Overloaded{std::forward<Fs>(handlers)...}, unions::variantOf(u));
}

// Handlers for some cases and an orElse(...) fallback for the others.
template <typename U, typename... Fs>
decltype(auto) maybeWhen(const U& u, Fs&&... handlers) {
  static_assert((unions::IsOrElse<std::decay_t<Fs>>::value || ...), "maybeWhen needs an orElse(...) fallback");
  return unions::visitAll(unions::Overloaded{std::forward<Fs>(handlers)...}, unions::variantOf(u));
}

// Handlers for some cases; the others give nothing (std::nullopt, or nothing at all for void handlers).
template <typename U, typename... Fs>
auto whenOrNull(const U& u, Fs&&... handlers) {
  auto handle = unions::Overloaded{std::forward<Fs>(handlers)...};
  using V = std::remove_cvref_t<decltype(unions::variantOf(u))>;
  using R = typename unions::FirstResultOfVariant<decltype(handle), V>::type;
  return std::visit(
      [&handle](const auto& c) {
        using C = std::remove_cvref_t<decltype(c)>;
        if constexpr (std::is_void_v<R>) {
          if constexpr (std::is_invocable_v<decltype(handle), const C&>) {
            handle(c);
          }
        } else {
          if constexpr (std::is_invocable_v<decltype(handle), const C&>) {
            return std::optional<R>(handle(c));
          } else {
            return std::optional<R>();
          }
        }
      },
      unions::variantOf(u));
}

}  // namespace tarnovella

#define TV_UNION_FIELD_(f) tvForm.field(#f, f);
#define TV_UNION_HASH_(f) tvSeed = ::tarnovella::hashCombine(tvSeed, ::tarnovella::unions::fieldHash<TvDeferred>(f));

#define TV_PARENS_ ()
#define TV_EXPAND_(...) TV_EXPAND4_(TV_EXPAND4_(TV_EXPAND4_(TV_EXPAND4_(__VA_ARGS__))))
#define TV_EXPAND4_(...) TV_EXPAND3_(TV_EXPAND3_(TV_EXPAND3_(TV_EXPAND3_(__VA_ARGS__))))
#define TV_EXPAND3_(...) TV_EXPAND2_(TV_EXPAND2_(TV_EXPAND2_(TV_EXPAND2_(__VA_ARGS__))))
#define TV_EXPAND2_(...) TV_EXPAND1_(TV_EXPAND1_(TV_EXPAND1_(TV_EXPAND1_(__VA_ARGS__))))
#define TV_EXPAND1_(...) __VA_ARGS__
#define TV_FOR_EACH_(macro, ...) __VA_OPT__(TV_EXPAND_(TV_FOR_EACH_HELPER_(macro, __VA_ARGS__)))
#define TV_FOR_EACH_HELPER_(macro, a1, ...) macro(a1) __VA_OPT__(TV_FOR_EACH_AGAIN_ TV_PARENS_(macro, __VA_ARGS__))
#define TV_FOR_EACH_AGAIN_() TV_FOR_EACH_HELPER_

// The case's hash: its type, then each field in order (a template, so that only hashed unions need hashable
// fields).
#define TV_CASE_HASH_(Type, ...)                   \
  template <typename TvDeferred = void>            \
  std::size_t tvHash() const {                     \
    std::size_t tvSeed = typeid(Type).hash_code(); \
    TV_FOR_EACH_(TV_UNION_HASH_, __VA_ARGS__)      \
    return tvSeed;                                 \
  }

#define TV_CASE_NAMED(Type, caseNameText, ...)  \
  bool operator==(const Type&) const = default; \
  TV_PLAIN_CASE_NAMED(Type, caseNameText, __VA_ARGS__)

// A case without value equality (TV_PLAIN_UNION): its text form only.
#define TV_PLAIN_CASE_NAMED(Type, caseNameText, ...)                   \
  static QString tvCaseName() { return QStringLiteral(caseNameText); } \
  void tvDescribe(::tarnovella::TextForm& tvForm) const {              \
    (void)tvForm;                                                      \
    TV_FOR_EACH_(TV_UNION_FIELD_, __VA_ARGS__)                         \
  }                                                                    \
  TV_CASE_HASH_(Type, __VA_ARGS__)

#define TV_CASE(Type, ...)                      \
  bool operator==(const Type&) const = default; \
  TV_PLAIN_CASE(Type, __VA_ARGS__)

#define TV_PLAIN_CASE(Type, ...)                                                  \
  static QString tvCaseName() { return ::tarnovella::unions::lowerFirst(#Type); } \
  void tvDescribe(::tarnovella::TextForm& tvForm) const {                         \
    (void)tvForm;                                                                 \
    TV_FOR_EACH_(TV_UNION_FIELD_, __VA_ARGS__)                                    \
  }                                                                               \
  TV_CASE_HASH_(Type, __VA_ARGS__)

#define TV_SECRET(...) static constexpr ::std::string_view tvSecretFields[] = {__VA_ARGS__};

// A union whose cases have no value equality (TV_PLAIN_CASE): it has none either, so a state holder of it
// publishes every state (Bloc's PublishEveryState).
#define TV_PLAIN_UNION(Name, ...)                                                                    \
 public:                                                                                             \
  using Variant = ::std::variant<__VA_ARGS__>;                                                       \
  Variant value;                                                                                     \
  static constexpr ::std::string_view unionName = #Name;                                             \
  Name() = default;                                                                                  \
  template <typename C>                                                                              \
  requires ::tarnovella::unions::IsAlternative<::std::remove_cvref_t<C>, Variant>::value Name(C&& c) \
      : value(::std::forward<C>(c)) {}                                                               \
  template <typename C>                                                                              \
  bool is() const {                                                                                  \
    return ::std::holds_alternative<C>(value);                                                       \
  }                                                                                                  \
  template <typename C>                                                                              \
  const C* as() const {                                                                              \
    return ::std::get_if<C>(&value);                                                                 \
  }                                                                                                  \
  QString toString() const { return ::tarnovella::unions::textOf(*this); }                           \
  QString caseName() const {                                                                         \
    return ::std::visit([](const auto& c) { return c.tvCaseName(); }, value);                        \
  }                                                                                                  \
  template <typename TvDeferred = void>                                                              \
  std::size_t hashCode() const {                                                                     \
    return ::std::visit([](const auto& c) { return c.template tvHash<TvDeferred>(); }, value);       \
  }                                                                                                  \
  template <typename... Fs>                                                                          \
  decltype(auto) when(Fs&&... fs) const {                                                            \
    return ::tarnovella::when(*this, ::std::forward<Fs>(fs)...);                                     \
  }                                                                                                  \
  template <typename... Fs>                                                                          \
  decltype(auto) maybeWhen(Fs&&... fs) const {                                                       \
    return ::tarnovella::maybeWhen(*this, ::std::forward<Fs>(fs)...);                                \
  }                                                                                                  \
  template <typename... Fs>                                                                          \
  auto whenOrNull(Fs&&... fs) const {                                                                \
    return ::tarnovella::whenOrNull(*this, ::std::forward<Fs>(fs)...);                               \
  }

#define TV_UNION(Name, ...)         \
  TV_PLAIN_UNION(Name, __VA_ARGS__) \
  bool operator==(const Name&) const = default;
