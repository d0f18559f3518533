#include "core/cloud/document_size.h"

#include <QStringList>

#include <algorithm>
#include <string>
#include <vector>

namespace tarnovella {

namespace {

qint64 textSize(const std::string& text) { return static_cast<qint64>(text.size()) + 1; }

}  // namespace

qint64 storedValueSize(const CloudValue& value) {
  if (value.isNull() || value.is<bool>()) return 1;
  if (value.is<int32_t>() || value.is<int64_t>() || value.is<double>()) return 8;
  if (const auto* s = value.getIf<std::string>()) return textSize(*s);
  if (const auto* b = value.getIf<std::vector<uint8_t>>()) return static_cast<qint64>(b->size());
  // Typed lists reach the database as lists of 8-byte numbers. An empty list or map counts a byte, as a null.
  const auto numbers = [](qsizetype n) { return n == 0 ? qint64{1} : 8 * static_cast<qint64>(n); };
  if (const auto* a = value.getIf<std::vector<int32_t>>()) return numbers(static_cast<qsizetype>(a->size()));
  if (const auto* a = value.getIf<std::vector<int64_t>>()) return numbers(static_cast<qsizetype>(a->size()));
  if (const auto* a = value.getIf<std::vector<double>>()) return numbers(static_cast<qsizetype>(a->size()));
  if (const auto* list = value.getIf<CloudList>()) {
    if (list->empty()) return 1;
    qint64 total = 0;
    for (const auto& e : *list) total += storedValueSize(e);
    return total;
  }
  if (const auto* map = value.getIf<CloudMap>()) return map->empty() ? 1 : storedFieldsSize(*map);
  if (const auto* ext = value.getIf<engine::ExtensionValue>();
      ext && (ext->tag == cloud_tags::kTimestamp || ext->tag == cloud_tags::kServerTimestamp))
    return 8;
  return 0;  // a kind the database does not store: the write is refused whatever its size
}

qint64 storedFieldsSize(const CloudMap& fields) {
  qint64 total = 0;
  for (const auto& [key, value] : fields) {
    const std::string* name = key.asString();
    total += (name ? textSize(*name) : 1) + storedValueSize(value);
  }
  return total;
}

namespace {

// The trail holds the keys down to the field; they are made into texts only once one is found.
using Trail = std::vector<const std::string*>;

bool oversizedIn(const CloudMap& fields, Trail& trail);

bool oversizedIn(const CloudValue& value, Trail& trail) {
  if (const auto* s = value.getIf<std::string>()) return static_cast<qint64>(s->size()) > kMaxValueStoredSize;
  if (const auto* b = value.getIf<std::vector<uint8_t>>()) return static_cast<qint64>(b->size()) > kMaxValueStoredSize;
  if (const auto* list = value.getIf<CloudList>())
    return std::any_of(list->begin(), list->end(), [&](const CloudValue& e) { return oversizedIn(e, trail); });
  if (const auto* map = value.getIf<CloudMap>()) return oversizedIn(*map, trail);
  return false;
}

bool oversizedIn(const CloudMap& fields, Trail& trail) {
  for (const auto& [key, value] : fields) {
    const std::string* name = key.asString();
    trail.push_back(name);
    if (name && static_cast<qint64>(name->size()) > kMaxFieldNameSize) return true;
    if (oversizedIn(value, trail)) return true;
    trail.pop_back();
  }
  return false;
}

}  // namespace

std::optional<QString> oversizedField(const CloudMap& data) {
  Trail trail;
  if (!oversizedIn(data, trail)) return std::nullopt;
  QStringList names;
  for (const std::string* name : trail) names.append(name ? QString::fromStdString(name->substr(0, 64)) : QString());
  return names.join(u'.');
}

bool fitsInDocument(const QString& documentPath, const CloudMap& data) {
  return storedDocumentSize(documentPath, data) <= kMaxDocumentStoredSize && !oversizedField(data);
}

qint64 storedDocumentSize(const QString& documentPath, const CloudMap& data) {
  qint64 total = 16 + 32;
  for (const QString& segment : documentPath.split(u'/', Qt::SkipEmptyParts)) total += segment.toUtf8().size() + 1;
  return total + storedFieldsSize(data);
}

}  // namespace tarnovella
