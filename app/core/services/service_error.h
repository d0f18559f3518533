#pragma once

#include <QString>

#include <exception>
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

// The text of a caught error as it reads inside another text (a wrapped error, a failure message): an error
// that this application raised reads "Exception: " and its message; any other error (a cloud error, say)
// reads as its own text.
inline QString exceptionText(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const ServiceError& e) {
    return QStringLiteral("Exception: ") + e.message();
  } catch (const std::exception& e) {
    return errorText(e);
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

}  // namespace tarnovella
