#include "core/cloud/document_size.h"

#include <QStringList>

namespace tarnovella {

namespace {

qint64 textSize(const std::string& text) { return static_cast<qint64>(text.size()) + 1; }

}  // namespace

qint64 storedValueSize(const CloudValue& value) {
  if (value.isNull() || value.is<bool>()) return 1;
  if (value.is<int32_t>() || value.is<int64_t>() || value.is<double>()) return 8;
  if (const auto* s = value.getIf<std::string>()) return textSize(*s);
  if (const auto* b = value.getIf<std::vector<uint8_t>>()) return static_cast<qint64>(b->size());
  // Typed lists reach the database as lists of 8-byte numbers.
  if (const auto* a = value.getIf<std::vector<int32_t>>()) return 8 * static_cast<qint64>(a->size());
  if (const auto* a = value.getIf<std::vector<int64_t>>()) return 8 * static_cast<qint64>(a->size());
  if (const auto* a = value.getIf<std::vector<double>>()) return 8 * static_cast<qint64>(a->size());
  if (const auto* list = value.getIf<CloudList>()) {
    qint64 total = 0;
    for (const auto& e : *list) total += storedValueSize(e);
    return total;
  }
  if (const auto* map = value.getIf<CloudMap>()) return storedFieldsSize(*map);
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

qint64 storedDocumentSize(const QString& documentPath, const CloudMap& data) {
  qint64 total = 16 + 32;
  for (const QString& segment : documentPath.split(u'/', Qt::SkipEmptyParts)) total += segment.toUtf8().size() + 1;
  return total + storedFieldsSize(data);
}

}  // namespace tarnovella
