#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

namespace tarnovella {

// Field errors of a ValidationFailure: field name -> error text, in the order they were added.
class FieldErrors {
 public:
  FieldErrors() = default;
  FieldErrors(std::initializer_list<QPair<QString, QString>> entries);

  // Sets the field's error; a field already present keeps its place.
  void insert(const QString& field, const QString& error);
  QString value(const QString& field) const;  // empty when the field has no error
  bool contains(const QString& field) const;
  bool isEmpty() const { return entries_.isEmpty(); }
  qsizetype size() const { return entries_.size(); }
  const QList<QPair<QString, QString>>& entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  // "{field: error, field: error}"
  QString toString() const;

  bool operator==(const FieldErrors&) const = default;

 private:
  QList<QPair<QString, QString>> entries_;
};

class ServerFailure;
class ValidationFailure;

// A failed operation with a message meant for the user. A plain value: cheap to copy, never changed after
// it is made. ServerFailure and ValidationFailure add no data members, so a Failure made from either keeps
// its kind; tell the kinds apart with is<ServerFailure>() / kind().
//
// Failures have identity, not value equality: two failures are equal only when one is a copy of the other,
// so two ServerFailures with the same message are different failures (and a state holding a fresh failure
// is a new state).
class Failure {
 public:
  enum class Kind { Plain, Server, Validation };
  // What a caller may act on beside the message, which is for the user to read: a refusal that trying again
  // cannot mend. `documentFull`: the document database would not store the document any larger.
  enum class Code { none, documentFull };

  explicit Failure(QString message);

  const QString& message() const { return d->message; }
  Kind kind() const { return d->kind; }
  Code code() const { return d->code; }

  template <typename F>
  bool is() const {
    if constexpr (std::is_same_v<F, ServerFailure>) {
      return d->kind == Kind::Server;
    } else if constexpr (std::is_same_v<F, ValidationFailure>) {
      return d->kind == Kind::Validation;
    } else {
      static_assert(std::is_same_v<F, Failure>, "is<>() takes a failure type");
      return true;
    }
  }

  // The field errors of a ValidationFailure; empty for the other kinds.
  const FieldErrors& errors() const { return d->errors; }

  std::optional<ValidationFailure> asValidationFailure() const;

  // "ValidationFailure(message: <m>, errors: {<f>: <e>})" for a validation failure;
  // "ServerFailure(message: <m>)" and "Failure(message: <m>)" for the others.
  QString toString() const;

  bool operator==(const Failure& other) const { return d == other.d; }
  // By identity, as equality goes.
  std::size_t hashCode() const { return std::hash<const void*>()(d.get()); }

 protected:
  Failure(Kind kind, QString message, FieldErrors errors, Code code = Code::none);

 private:
  struct Data {
    Kind kind;
    QString message;
    FieldErrors errors;
    Code code;
  };
  std::shared_ptr<const Data> d;
};

// A failure of the cloud document database, the cloud file store, HTTP or local files.
class ServerFailure final : public Failure {
 public:
  explicit ServerFailure(QString message, Code code = Code::none);
};

// Refused input: message (the use cases use "Validation failed") and the errors by field.
class ValidationFailure final : public Failure {
 public:
  ValidationFailure(QString message, FieldErrors errors);

 private:
  friend class Failure;
  explicit ValidationFailure(const Failure& validation) : Failure(validation) {}
};

}  // namespace tarnovella
