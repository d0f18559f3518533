#pragma once

#include <expected>
#include <functional>
#include <string>

namespace tarnovella::cloud {

// A failure of a cloud call, with the code and message the real services use ("not-found",
// "object-not-found", ...), so callers and their tests see the same texts as against the real project.
struct Error {
  std::string code;
  std::string message;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

template <class T>
using Callback = std::function<void(Result<T>)>;
using DoneCallback = std::function<void(Status)>;

inline std::unexpected<Error> fail(std::string code, std::string message) {
  return std::unexpected(Error{std::move(code), std::move(message)});
}

// Codes of the document database.
namespace db_code {
inline constexpr const char* kNotFound = "not-found";
inline constexpr const char* kAlreadyExists = "already-exists";
inline constexpr const char* kAborted = "aborted";
inline constexpr const char* kInvalidArgument = "invalid-argument";
inline constexpr const char* kDeadlineExceeded = "deadline-exceeded";
inline constexpr const char* kUnavailable = "unavailable";
inline constexpr const char* kFailedPrecondition = "failed-precondition";
inline constexpr const char* kInternal = "internal";
inline constexpr const char* kUnknown = "unknown";
}  // namespace db_code

// Codes of the file store.
namespace store_code {
inline constexpr const char* kObjectNotFound = "object-not-found";
inline constexpr const char* kUnauthorized = "unauthorized";
inline constexpr const char* kCanceled = "canceled";
inline constexpr const char* kRetryLimitExceeded = "retry-limit-exceeded";
inline constexpr const char* kQuotaExceeded = "quota-exceeded";
inline constexpr const char* kInvalidArgument = "invalid-argument";
inline constexpr const char* kInvalidUrl = "invalid-url";
inline constexpr const char* kUnknown = "unknown";
inline constexpr const char* kUnauthenticated = "unauthenticated";
inline constexpr const char* kNoDownloadUrl = "no-download-url";
}  // namespace store_code

// Messages of the file store that both backends give.
namespace store_message {
inline constexpr const char* kNotFound = "No object exists at the desired reference.";
inline constexpr const char* kCanceled = "User canceled the upload/download.";
}  // namespace store_message

}  // namespace tarnovella::cloud
