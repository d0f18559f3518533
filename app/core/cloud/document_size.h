#pragma once

#include <QString>

#include <optional>

#include "core/cloud/cloud_values.h"

namespace tarnovella {

// The document database refuses a document whose stored size is above this (with "invalid-argument").
inline constexpr qint64 kMaxDocumentStoredSize = 1'048'576;
// It also refuses a document holding one text or bytes value longer than this (1 MiB less 89 bytes), or one
// field name longer than kMaxFieldNameSize, both in UTF-8 bytes, whatever the document's whole size.
inline constexpr qint64 kMaxValueStoredSize = 1'048'487;
inline constexpr qint64 kMaxFieldNameSize = 1'500;

// The database refuses a document whose maps and lists nest deeper than this: a top-level field's list or map
// is at depth 1, a map inside it at 2, and so on.
inline constexpr int kMaxDocumentNestingDepth = 20;

// The stored size of a value by the database's rule: null and booleans 1 byte; integers, doubles and
// timestamps (the server-time value too) 8; texts their UTF-8 length + 1; bytes their length; lists the sum of
// their elements; maps the sum over their fields of the field name's UTF-8 length + 1 and the value's size; an
// empty list or map 1 (as the vendor's emulator counts it; the service's published rule says nothing of them, so
// a document holding empty ones may be refused here up to a byte each before the service would refuse it).
qint64 storedValueSize(const CloudValue& value);
// The sum over the fields, as for a map.
qint64 storedFieldsSize(const CloudMap& fields);
// The size the database counts for the document at `documentPath` ("distributions/d1") holding `data`: the
// name (16 + each path segment's UTF-8 length + 1), the fields, and 32 bytes of its own. Measure the
// document as it will stand after the write (a merge or an update adds to what is stored).
qint64 storedDocumentSize(const QString& documentPath, const CloudMap& data);
// The path ("theme.font") of the first text or bytes value past kMaxValueStoredSize or field name past
// kMaxFieldNameSize in `data`; none when every one is within.
std::optional<QString> oversizedField(const CloudMap& data);
// True when the database stores such a document: its size is at most kMaxDocumentStoredSize and no value or
// field name is past its own limit. The rules are the service's, byte for byte: the measure was bisected
// against the vendor's emulator with names and fields of many shapes and refuses nothing it accepts (no
// margin is kept, none is needed).
bool fitsInDocument(const QString& documentPath, const CloudMap& data);

}  // namespace tarnovella
