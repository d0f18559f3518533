#include "core/failures/failures.h"

#include <QStringList>

namespace tarnovella {

FieldErrors::FieldErrors(std::initializer_list<QPair<QString, QString>> entries) {
  for (const auto& e : entries) {
    insert(e.first, e.second);
  }
}

void FieldErrors::insert(const QString& field, const QString& error) {
  for (auto& e : entries_) {
    if (e.first == field) {
      e.second = error;
      return;
    }
  }
  entries_.append({field, error});
}

QString FieldErrors::value(const QString& field) const {
  for (const auto& e : entries_) {
    if (e.first == field) {
      return e.second;
    }
  }
  return {};
}

bool FieldErrors::contains(const QString& field) const {
  for (const auto& e : entries_) {
    if (e.first == field) {
      return true;
    }
  }
  return false;
}

QString FieldErrors::toString() const {
  QStringList parts;
  for (const auto& e : entries_) {
    parts << e.first + QStringLiteral(": ") + e.second;
  }
  return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
}

Failure::Failure(QString message) : Failure(Kind::Plain, std::move(message), {}) {}

Failure::Failure(Kind kind, QString message, FieldErrors errors, Code code)
    : d(std::make_shared<const Data>(Data{kind, std::move(message), std::move(errors), code})) {}

std::optional<ValidationFailure> Failure::asValidationFailure() const {
  if (d->kind != Kind::Validation) {
    return std::nullopt;
  }
  return ValidationFailure(*this);
}

QString Failure::toString() const {
  switch (d->kind) {
    case Kind::Validation:
      return QStringLiteral("ValidationFailure(message: ") + d->message + QStringLiteral(", errors: ") +
             d->errors.toString() + QStringLiteral(")");
    case Kind::Server: return QStringLiteral("ServerFailure(message: ") + d->message + QStringLiteral(")");
    case Kind::Plain: break;
  }
  return QStringLiteral("Failure(message: ") + d->message + QStringLiteral(")");
}

ServerFailure::ServerFailure(QString message, Code code) : Failure(Kind::Server, std::move(message), {}, code) {}

ValidationFailure::ValidationFailure(QString message, FieldErrors errors)
    : Failure(Kind::Validation, std::move(message), std::move(errors)) {}

}  // namespace tarnovella
