#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "tarnovella/cloud/object_store.h"

class QNetworkReply;

namespace tarnovella::cloud::remote_files {

// The remote file store's side of the service's HTTP: its answers read off the replies, its failures as the
// store's errors, object metadata in the service's JSON and back.

inline constexpr int64_t kMultipartLimit = 256 * 1024;
inline constexpr int64_t kChunkUnit = 256 * 1024;
inline constexpr int64_t kChunkCeiling = 32 * 1024 * 1024;  // chunks double while they stay below this
inline constexpr int64_t kProgressStep = 1024 * 1024;
inline constexpr const char* kDefaultContentType = "application/octet-stream";
inline constexpr const char* kRetryLimit = "Max retry time for operation exceeded, please try again.";
inline constexpr const char* kClosed = "The file store was closed.";

// One answer of the service, read off its reply.
struct HttpAnswer {
  int status = 0;  // 0: no answer at all (the connection failed or was cut)
  QByteArray body;
  QString networkError;
  std::map<QByteArray, QByteArray> headers;  // names in lower case

  QByteArray header(const char* name) const {
    auto it = headers.find(QByteArray(name).toLower());
    return it == headers.end() ? QByteArray() : it->second;
  }
  bool ok() const { return status >= 200 && status < 300; }
  // Worth another try: no answer, a time-out, too many requests, or a failure of the service's own.
  bool retryable() const { return status == 0 || status == 408 || status == 429 || status >= 500; }
};

std::string lastSegment(const std::string& path);
HttpAnswer answerOf(QNetworkReply* reply);
// Why a try got no usable answer, for the outage's notice.
std::string answerText(const HttpAnswer& a);
// The file store's codes for an answer that is a refusal, as the vendor's clients map them.
Error errorOf(const HttpAnswer& a, const std::string& path, const std::string& bucket, bool listing);
Result<ObjectMetadata> metadataOf(const QByteArray& body, std::string* tokens = nullptr);
// The writable fields, as an upload sends them.
QByteArray uploadMetadata(const std::string& path, const std::string& contentType, const CustomMetadata& custom);
QByteArray encoded(std::string_view s);
// Adds one page of a listing's answer to `into`; gives the next page's token (empty after the last page).
Result<std::string> readListing(const QByteArray& body, ListResult& into);

}  // namespace tarnovella::cloud::remote_files
