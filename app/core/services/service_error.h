#pragma once

#include <QString>

#include <stdexcept>

namespace tarnovella {

// The error that the core media services raise; its text is the message that callers show or log.
class ServiceError : public std::runtime_error {
 public:
  explicit ServiceError(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromUtf8(what()); }
};

// The text of any caught error, for messages that wrap a cause.
inline QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace tarnovella
