#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tarnovella/cloud/error.h"

namespace tarnovella::cloud {

// "users", "digital_albums/<id>/pages": an odd number of segments.
class CollectionPath {
 public:
  static Result<CollectionPath> parse(std::string_view path);
  const std::vector<std::string>& segments() const { return segments_; }
  const std::string& id() const { return segments_.back(); }
  std::string toString() const;
  bool operator==(const CollectionPath&) const = default;

 private:
  std::vector<std::string> segments_;
  friend class DocumentPath;
};

// "users/<id>", "digital_albums/<id>/pages/<id>": an even number of segments.
class DocumentPath {
 public:
  static Result<DocumentPath> parse(std::string_view path);
  // The document `id` of a collection; the id must be one segment (not empty, ".", ".." and without "/").
  static Result<DocumentPath> child(const CollectionPath& collection, std::string_view id);
  const std::vector<std::string>& segments() const { return segments_; }
  const std::string& id() const { return segments_.back(); }
  CollectionPath parent() const;
  std::string parentPath() const;  // the collection's path as text
  std::string toString() const;
  auto operator<=>(const DocumentPath&) const = default;

 private:
  std::vector<std::string> segments_;
};

// A field inside a document: "name", "theme.colors.primary". The document's id is the special path `documentId()`.
class FieldPath {
 public:
  FieldPath() = default;
  explicit FieldPath(std::vector<std::string> segments) : segments_(std::move(segments)) {}
  static Result<FieldPath> parse(std::string_view dotted);
  static FieldPath documentId();
  bool isDocumentId() const { return segments_.size() == 1 && segments_[0] == kDocumentIdName; }
  const std::vector<std::string>& segments() const { return segments_; }
  std::string toString() const;
  bool operator==(const FieldPath&) const = default;

  static constexpr const char* kDocumentIdName = "__name__";

 private:
  std::vector<std::string> segments_;
};

// Checks one document or collection id: not empty, not "." or "..", no "/".
Status validateId(std::string_view id);

// A new random document id of 20 letters and digits, as the real client makes them.
std::string newDocumentId();

// Object names of the file store: "projects/p1/albums/a1/pages/page_0". Refused with invalid-argument: an empty
// name (unless allowRoot), a leading "/", empty segments ("a//b", trailing "/"), ".." or "." segments, NUL
// and other control characters, more than 1024 bytes.
Status validateObjectPath(std::string_view path, bool allowRoot = false);

// Percent-encoding of an object name as one URL path segment ("/" becomes %2F), and back.
std::string escapeObjectPath(std::string_view path);
bool unescapeObjectPath(std::string_view escaped, std::string& out);

}  // namespace tarnovella::cloud
