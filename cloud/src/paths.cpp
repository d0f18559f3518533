/*
 * Turns slash-separated text into collection and document paths and dotted text into field paths,
 * makes new document ids, and checks, escapes and unescapes object names. Both reference parsers
 * take the same road: split the text, check each segment, then test the segment count, so a parsed
 * collection path has an odd number of non-empty segments and a parsed document path an even one.
 * Object names have rules of their own and may have any number of segments. A refused input comes
 * back as an error value with its reason, except in unescaping, which answers just true or false.
 */
#include "tarnovella/cloud/paths.h"

#include <QRandomGenerator>

namespace tarnovella::cloud {

namespace {

// Keeps empty pieces, so that callers can refuse them: "a//b" gives "a", "", "b", and "a/" gives
// "a", "". There is one piece more than there are slashes, so an empty path gives a single empty
// segment, not an empty list.
std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    out.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& segments) {
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) out.push_back('/');
    out += segments[i];
  }
  return out;
}

// Empty segments are caught ahead of validateId so that the message quotes the whole path. A
// leading or trailing slash and the empty path end up in that branch too.
Status validateSegments(std::string_view path, const std::vector<std::string>& segments) {
  for (const auto& s : segments) {
    if (s.empty())
      return fail(db_code::kInvalidArgument,
                  "Invalid path (" + std::string(path) + "). Paths must not contain // in them.");
    if (auto ok = validateId(s); !ok) return ok;
  }
  return {};
}

}  // namespace

Status validateId(std::string_view id) {
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos)
    return fail(db_code::kInvalidArgument,
                "Invalid document ID \"" + std::string(id) +
                    "\": an ID must not be empty, \".\" or \"..\", and must not contain \"/\".");
  // The limit counts bytes, not characters: an id of 1500 bytes passes, and a letter that takes
  // two bytes in UTF-8 counts twice.
  if (id.size() > 1500) return fail(db_code::kInvalidArgument, "Document ID is longer than 1500 bytes.");
  if (id.find('\0') != std::string_view::npos)
    return fail(db_code::kInvalidArgument, "Invalid document ID: it contains a NUL character.");
  return {};
}

Result<CollectionPath> CollectionPath::parse(std::string_view path) {
  CollectionPath out;
  out.segments_ = split(path);
  if (auto ok = validateSegments(path, out.segments_); !ok) return std::unexpected(ok.error());
  // "users" (1) and "users/ann/notes" (3) name collections; "users/ann" (2) names a document and
  // is refused here.
  if (out.segments_.size() % 2 != 1)
    return fail(db_code::kInvalidArgument,
                "Invalid collection reference. Collection references must have an odd number of segments, but " +
                    std::string(path) + " has " + std::to_string(out.segments_.size()) + ".");
  return out;
}

std::string CollectionPath::toString() const { return join(segments_); }

Result<DocumentPath> DocumentPath::parse(std::string_view path) {
  DocumentPath out;
  out.segments_ = split(path);
  if (auto ok = validateSegments(path, out.segments_); !ok) return std::unexpected(ok.error());
  // A count of zero, which is even as well, cannot get here, since split returns at least one
  // segment.
  if (out.segments_.size() % 2 != 0)
    return fail(db_code::kInvalidArgument,
                "Invalid document reference. Document references must have an even number of segments, but " +
                    std::string(path) + " has " + std::to_string(out.segments_.size()) + ".");
  return out;
}

// Only the id needs a check: a parsed collection has an odd number of valid segments, and one more
// makes the count even. As validateId refuses "/", the id cannot bring in further segments.
Result<DocumentPath> DocumentPath::child(const CollectionPath& collection, std::string_view id) {
  if (auto ok = validateId(id); !ok) return std::unexpected(ok.error());
  DocumentPath out;
  out.segments_ = collection.segments_;
  out.segments_.emplace_back(id);
  return out;
}

// Needs at least one segment, as the end of the copied range is the position before end().
CollectionPath DocumentPath::parent() const {
  CollectionPath c;
  c.segments_.assign(segments_.begin(), segments_.end() - 1);
  return c;
}

// Gives the same text as parent().toString() without copying the segments first. The test is
// written i + 1 < size() because size() - 1 would wrap around on an empty path.
std::string DocumentPath::parentPath() const {
  std::string out;
  for (size_t i = 0; i + 1 < segments_.size(); ++i) {
    if (i) out.push_back('/');
    out += segments_[i];
  }
  return out;
}

std::string DocumentPath::toString() const { return join(segments_); }

// The document id's reserved name is compared as a whole before any splitting. Other text is cut
// at each dot, so "address.city" means the key city inside address, and a key that itself contains
// a dot cannot be named this way.
Result<FieldPath> FieldPath::parse(std::string_view dotted) {
  if (dotted == kDocumentIdName) return documentId();
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t dot = dotted.find('.', start);
    out.emplace_back(dotted.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (const auto& s : out)
    if (s.empty())
      return fail(db_code::kInvalidArgument,
                  "Invalid field path (" + std::string(dotted) +
                      "). Paths must not be empty, begin with '.', end with '.', or contain '..'");
  return FieldPath(std::move(out));
}

FieldPath FieldPath::documentId() { return FieldPath({kDocumentIdName}); }

std::string FieldPath::toString() const {
  std::string out;
  for (size_t i = 0; i < segments_.size(); ++i) {
    if (i) out.push_back('.');
    out += segments_[i];
  }
  return out;
}

// Draws 20 characters from 62 using the operating system's random source, which gives about 7e35
// possible ids. Nothing is looked up, so uniqueness rests on chance alone. bounded(62) yields 0 to
// 61 and so leaves out the array's closing NUL; a change to the alphabet must change that number
// too.
std::string newDocumentId() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string id(20, 'A');
  auto* rng = QRandomGenerator::system();
  for (auto& c : id) c = kChars[rng->bounded(62)];
  return id;
}

Status validateObjectPath(std::string_view path, bool allowRoot) {
  auto bad = [&](const std::string& why) {
    return fail(store_code::kInvalidArgument, "Invalid object path \"" + std::string(path) + "\": " + why);
  };
  if (path.empty()) return allowRoot ? Status{} : bad("the name is empty");
  if (path.size() > 1024) return bad("the name is longer than 1024 bytes");
  if (path.front() == '/') return bad("it begins with \"/\"");
  // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would count as below
  // 0x20 without the cast.
  for (const char c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return bad("it contains a control character");
  for (const auto& s : split(path)) {
    // A trailing slash is refused here: "a/" splits into "a" and "".
    if (s.empty()) return bad("it has an empty segment");
    if (s == "." || s == "..") return bad("it has a \"" + s + "\" segment");
  }
  return {};
}

// Escapes "/" as well, so a whole object path fits into one segment of a URL: "a b/c" becomes
// "a%20b%2Fc". The unsigned copy of each byte keeps the table index within 0 to 15; 0xC3 gives
// "%C3".
std::string escapeObjectPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Reverses escapeObjectPath and also takes lower-case hex digits. After false, `out` holds what
// was decoded up to the bad escape, so it must not be used.
bool unescapeObjectPath(std::string_view escaped, std::string& out) {
  out.clear();
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '%') {
      // Both digits must lie within the text: "%4" fails, while "%41" gives 4 * 16 + 1 = 65, the
      // letter A.
      if (i + 2 >= escaped.size()) return false;
      const int h = hex(escaped[i + 1]), l = hex(escaped[i + 2]);
      if (h < 0 || l < 0) return false;
      out.push_back(static_cast<char>(h * 16 + l));
      i += 2;
    } else {
      out.push_back(escaped[i]);
    }
  }
  return true;
}

}  // namespace tarnovella::cloud
