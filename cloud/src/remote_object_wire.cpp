/*
 * Translates between the service's HTTP and JSON and the store's own types, without keeping any
 * state. A finished reply first becomes an HttpAnswer, whose status tells the caller whether to
 * read the body, try again or build an error with errorOf(). Bodies are parsed without exceptions,
 * and a missing or mistyped field mostly falls back to empty or zero, so only a body of the wrong
 * overall shape is an error. Uploads go the other way, from path, type and custom fields to JSON.
 */
#include "remote_object_wire.h"

#include <QNetworkReply>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "tarnovella/cloud/paths.h"

namespace tarnovella::cloud::remote_files {

using Json = nlohmann::ordered_json;
// "a/b.txt" gives "b.txt", a path without a slash is returned whole, and one that ends in a slash
// gives an empty name.
std::string lastSegment(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Call it once per reply, after it has finished: readAll() consumes the body. Without an HTTP
// answer the status attribute is unset and toInt() gives 0.
HttpAnswer answerOf(QNetworkReply* reply) {
  HttpAnswer a;
  a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // A connection cut inside the answer leaves its status behind: that answer never came whole.
  const auto error = reply->error();
  // Qt numbers connection and proxy errors below ContentAccessDenied (201) and errors that stem
  // from an HTTP status from there on. A 200 cut off by a closed connection thus becomes 0 and
  // retryable, while a 404 keeps its status.
  if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) a.status = 0;
  a.body = reply->readAll();
  // Keys are lower-cased to match HttpAnswer::header(), which lowers the name it looks up. A later
  // pair of the same name replaces the earlier one.
  for (const auto& [name, value] : reply->rawHeaderPairs()) a.headers[name.toLower()] = value;
  if (a.status == 0) a.networkError = reply->errorString();
  return a;
}

// Why a try got no usable answer, for the outage's notice.
std::string answerText(const HttpAnswer& a) {
  if (a.status == 0) return "No answer from the file store: " + a.networkError.toStdString();
  return "The file store answered " + std::to_string(a.status) + "; it is tried again.";
}

// The service's own words, when its refusal carries them.
std::string serviceMessage(const QByteArray& body) {
  // Text that is not JSON parses to a discarded value, which is no object, so the result is empty.
  // Each contains() must come before its [] because reading a missing key of a const object is
  // undefined.
  const Json j = Json::parse(body.toStdString(), nullptr, false);
  if (j.is_object() && j.contains("error") && j["error"].is_object() && j["error"].contains("message") &&
      j["error"]["message"].is_string())
    return j["error"]["message"].get<std::string>();
  return {};
}

// The file store's codes for an answer that is a refusal, as the vendor's clients map them.
Error errorOf(const HttpAnswer& a, const std::string& path, const std::string& bucket, bool listing) {
  // send() brings a 401 here only after its one token refresh, if it has a token source. Statuses
  // without a case share the unknown error below, which carries the details.
  switch (a.status) {
    case 401:
      return Error{store_code::kUnauthenticated,
                   "User is not authenticated, please sign the installation in and try again."};
    case 402: return Error{store_code::kQuotaExceeded, "Quota for bucket '" + bucket + "' exceeded."};
    case 403: return Error{store_code::kUnauthorized, "User does not have permission to access '" + path + "'."};
    case 404:
      if (!listing) return Error{store_code::kObjectNotFound, store_message::kNotFound};
      break;
    default: break;
  }
  std::string message = "An unknown error occurred, please check the server response.";
  if (a.status == 0) {
    message += " (no answer: " + a.networkError.toStdString() + ")";
  } else {
    std::string body = serviceMessage(a.body);
    // A body without the expected JSON message is quoted itself, cut to 500 bytes so that a long
    // error page does not fill the message.
    if (body.empty()) body = a.body.left(500).toStdString();
    message += " (HTTP " + std::to_string(a.status) + (body.empty() ? "" : ": " + body) + ")";
  }
  return Error{store_code::kUnknown, std::move(message)};
}

// "2024-05-01T10:00:00.123456Z" as the service writes times.
Timestamp parseTime(const std::string& text) {
  int y, mo, d, h, mi, s;
  char tail[64] = {};
  // Six fields are required; the tail is optional, and its width of 63 leaves room for the
  // terminator. Empty or malformed text gives a default Timestamp, which is also how a missing
  // time field ends up.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%63s", &y, &mo, &d, &h, &mi, &s, tail) < 6) return {};
  const QDateTime t(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
  int32_t nanos = 0;
  if (tail[0] == '.') {
    int digits = 0;
    // Scales the fraction to nanoseconds: ".123456Z" reads six digits as 123456, then three zeros
    // make 123456000. Digits past the ninth are ignored, so the value fits 32 bits.
    for (const char* p = tail + 1; *p >= '0' && *p <= '9' && digits < 9; ++p, ++digits) nanos = nanos * 10 + (*p - '0');
    for (; digits < 9; ++digits) nanos *= 10;
  }
  return Timestamp{t.toSecsSinceEpoch(), nanos};
}

// Accepts a JSON integer or its text, so 1024 and "1024" are equal. Missing, unparsable and
// overflowing values give 0, which callers cannot tell from a real 0.
int64_t number(const Json& j, const char* key) {
  if (!j.contains(key)) return 0;
  const auto& v = j[key];
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_string()) {
    try {
      return std::stoll(v.get<std::string>());
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

std::string text(const Json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// Only "name" is required. On failure *tokens is left untouched; custom entries whose value is not
// a string are skipped.
Result<ObjectMetadata> metadataOf(const QByteArray& body, std::string* tokens) {
  const Json j = Json::parse(body.toStdString(), nullptr, false);
  if (!j.is_object() || !j.contains("name"))
    return fail(store_code::kUnknown, "The file store answered with no object metadata.");
  ObjectMetadata m;
  m.fullPath = text(j, "name");
  m.name = lastSegment(m.fullPath);
  m.bucket = text(j, "bucket");
  m.size = number(j, "size");
  m.contentType = text(j, "contentType");
  if (j.contains("metadata") && j["metadata"].is_object())
    for (const auto& [key, value] : j["metadata"].items())
      if (value.is_string()) m.customMetadata.emplace_back(key, value.get<std::string>());
  m.timeCreated = parseTime(text(j, "timeCreated"));
  m.updated = parseTime(text(j, "updated"));
  m.generation = number(j, "generation");
  m.md5Hash = text(j, "md5Hash");
  if (tokens) *tokens = text(j, "downloadTokens");
  return m;
}

// The writable fields, as an upload sends them.
QByteArray uploadMetadata(const std::string& path, const std::string& contentType, const CustomMetadata& custom) {
  // "metadata" is left out when there are no custom fields, and a repeated key keeps its last
  // value. All text must be valid UTF-8, because dump() throws on other bytes.
  Json j;
  j["name"] = path;
  j["contentType"] = contentType;
  if (!custom.empty()) {
    Json m = Json::object();
    for (const auto& [k, v] : custom) m[k] = v;
    j["metadata"] = std::move(m);
  }
  return QByteArray::fromStdString(j.dump());
}

QByteArray encoded(std::string_view s) { return QByteArray::fromStdString(escapeObjectPath(s)); }

// Appends and never clears, so one ListResult can collect page after page. Folders lose their
// closing slash, "a/b/" becoming "a/b", to match the form of the store's paths. A body that is no
// JSON object leaves `into` unchanged.
Result<std::string> readListing(const QByteArray& body, ListResult& into) {
  const Json j = Json::parse(body.toStdString(), nullptr, false);
  if (!j.is_object()) return fail(store_code::kUnknown, "The file store answered a listing with no list.");
  if (j.contains("prefixes") && j["prefixes"].is_array())
    for (const auto& p : j["prefixes"])
      if (p.is_string()) {
        std::string folder = p.get<std::string>();
        if (folder.ends_with('/')) folder.pop_back();
        into.prefixes.push_back(std::move(folder));
      }
  if (j.contains("items") && j["items"].is_array())
    for (const auto& item : j["items"])
      if (item.is_object() && item.contains("name")) into.items.push_back(text(item, "name"));
  return text(j, "nextPageToken");
}

}  // namespace tarnovella::cloud::remote_files
