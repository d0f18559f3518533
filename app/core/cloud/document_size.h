#pragma once

#include <QString>

#include "core/cloud/cloud_values.h"

namespace tarnovella {

// The document database refuses a document whose stored size is above this (with "invalid-argument").
inline constexpr qint64 kMaxDocumentStoredSize = 1'048'576;

// The stored size of a value by the database's rule: null and booleans 1 byte; integers, doubles and
// timestamps (the server-time value too) 8; texts their UTF-8 length + 1; bytes their length; lists the sum of
// their elements; maps the sum over their fields of the field name's UTF-8 length + 1 and the value's size.
qint64 storedValueSize(const CloudValue& value);
// The sum over the fields, as for a map.
qint64 storedFieldsSize(const CloudMap& fields);
// The size the database counts for the document at `documentPath` ("distributions/d1") holding `data`: the
// name (16 + each path segment's UTF-8 length + 1), the fields, and 32 bytes of its own. Measure the
// document as it will stand after the write (a merge or an update adds to what is stored).
qint64 storedDocumentSize(const QString& documentPath, const CloudMap& data);
// True when the database stores such a document (its size is at most kMaxDocumentStoredSize).
inline bool fitsInDocument(const QString& documentPath, const CloudMap& data) {
  return storedDocumentSize(documentPath, data) <= kMaxDocumentStoredSize;
}

}  // namespace tarnovella
