#include <stdexcept>
#include <string>

#include "features/digital_album/data/models/album_page_model.h"
#include "features/digital_album/data/models/album_share_model.h"
#include "features/digital_album/data/models/digital_album_model.h"

namespace tarnovella {
namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

CloudValue optionalText(const std::optional<QString>& text) { return text ? CloudValue(utf8(*text)) : CloudValue(); }

[[noreturn]] void typeError(const char* key, const char* wanted) {
  throw std::invalid_argument(std::string("Field \"") + key + "\" is not " + wanted);
}

QString requiredText(const CloudMap& map, const char* key) {
  const CloudValue* value = map.lookup(CloudValue(key));
  if (!value) throw std::invalid_argument(std::string("Missing field \"") + key + "\"");
  const std::string* text = value->asString();
  if (!text) typeError(key, "text");
  return QString::fromStdString(*text);
}

std::optional<QString> optionalText(const CloudMap& map, const char* key) {
  const CloudValue* value = map.lookup(CloudValue(key));
  if (!value || value->isNull()) return std::nullopt;
  const std::string* text = value->asString();
  if (!text) typeError(key, "text");
  return QString::fromStdString(*text);
}

qint64 requiredInteger(const CloudMap& map, const char* key) {
  const CloudValue* value = map.lookup(CloudValue(key));
  if (!value) throw std::invalid_argument(std::string("Missing field \"") + key + "\"");
  const std::optional<int64_t> number = value->asInteger();
  if (!number) typeError(key, "an integer");
  return *number;
}

std::optional<qint64> optionalInteger(const CloudMap& map, const char* key) {
  const CloudValue* value = map.lookup(CloudValue(key));
  if (!value || value->isNull()) return std::nullopt;
  const std::optional<int64_t> number = value->asInteger();
  if (!number) typeError(key, "an integer");
  return *number;
}

DateTime requiredDate(const CloudMap& map, const char* key) { return DateTime::parse(requiredText(map, key)); }

QString jsonOf(const CloudMap& map) { return QString::fromStdString(toJson(CloudValue(map)).dump()); }

}  // namespace

CloudMap AlbumPageModel::toMap() const {
  CloudMap map;
  map.insert_or_assign("id", utf8(id));
  map.insert_or_assign("imageUrl", utf8(imageUrl));
  map.insert_or_assign("thumbnailUrl", optionalText(thumbnailUrl));
  map.insert_or_assign("order", int64_t(order));
  map.insert_or_assign("fileName", optionalText(fileName));
  map.insert_or_assign("fileSizeBytes", fileSizeBytes ? CloudValue(int64_t(*fileSizeBytes)) : CloudValue());
  map.insert_or_assign("uploadedAt", utf8(uploadedAt.toIso8601String()));
  return map;
}

QString AlbumPageModel::toJson() const { return jsonOf(toMap()); }

AlbumPageModel AlbumPageModel::fromMap(const CloudMap& map) {
  AlbumPageModel page;
  page.id = requiredText(map, "id");
  page.imageUrl = requiredText(map, "imageUrl");
  page.thumbnailUrl = optionalText(map, "thumbnailUrl");
  page.order = requiredInteger(map, "order");
  page.fileName = optionalText(map, "fileName");
  page.fileSizeBytes = optionalInteger(map, "fileSizeBytes");
  page.uploadedAt = requiredDate(map, "uploadedAt");
  return page;
}

DigitalAlbumModel DigitalAlbumModel::copyWith(Changes changes) const {
  DigitalAlbumModel copy = *this;
  if (changes.pages) copy.pages = std::move(*changes.pages);
  if (changes.pdfUrl) copy.pdfUrl = std::move(changes.pdfUrl);
  if (changes.sharePin) copy.sharePin = std::move(changes.sharePin);
  if (changes.shareUrl) copy.shareUrl = std::move(changes.shareUrl);
  if (changes.status) copy.status = *changes.status;
  if (changes.updatedAt) copy.updatedAt = *changes.updatedAt;
  return copy;
}

CloudList DigitalAlbumModel::pageMaps(std::size_t limit) const {
  CloudList maps;
  for (const AlbumPageEntity& page : pages) {
    if (maps.size() >= limit) break;
    maps.push_back(AlbumPageModel(page).toMap());
  }
  return maps;
}

CloudMap DigitalAlbumModel::toMap() const {
  CloudMap map;
  map.insert_or_assign("id", utf8(id));
  map.insert_or_assign("projectId", utf8(projectId));
  map.insert_or_assign("name", utf8(name));
  map.insert_or_assign("description", optionalText(description));
  map.insert_or_assign("pages", pageMaps());
  map.insert_or_assign("pdfUrl", optionalText(pdfUrl));
  map.insert_or_assign("shareUrl", optionalText(shareUrl));
  map.insert_or_assign("sharePin", optionalText(sharePin));
  map.insert_or_assign("status", utf8(albumStatusName(status)));
  map.insert_or_assign("createdAt", utf8(createdAt.toIso8601String()));
  map.insert_or_assign("updatedAt", utf8(updatedAt.toIso8601String()));
  return map;
}

QString DigitalAlbumModel::toJson() const { return jsonOf(toMap()); }

AlbumStatus DigitalAlbumModel::statusFrom(const CloudValue* stored) {
  const std::string* name = stored ? stored->asString() : nullptr;
  if (!name) return AlbumStatus::draft;
  for (AlbumStatus status : {AlbumStatus::draft, AlbumStatus::generating, AlbumStatus::ready, AlbumStatus::shared}) {
    if (QString::fromStdString(*name) == albumStatusName(status)) return status;
  }
  return AlbumStatus::draft;
}

DigitalAlbumModel DigitalAlbumModel::fromDocument(const CloudMap& data, AlbumPageList pages) {
  DigitalAlbumModel album;
  album.id = requiredText(data, "id");
  album.projectId = requiredText(data, "projectId");
  album.name = requiredText(data, "name");
  album.description = optionalText(data, "description");
  album.pages = std::move(pages);
  album.pdfUrl = optionalText(data, "pdfUrl");
  album.shareUrl = optionalText(data, "shareUrl");
  album.sharePin = optionalText(data, "sharePin");
  album.status = statusFrom(data.lookup(CloudValue("status")));
  album.createdAt = requiredDate(data, "createdAt");
  album.updatedAt = requiredDate(data, "updatedAt");
  return album;
}

CloudMap AlbumShareModel::toMap() const {
  CloudMap map;
  map.insert_or_assign("albumId", utf8(albumId));
  map.insert_or_assign("shareUrl", utf8(shareUrl));
  map.insert_or_assign("sharePin", utf8(sharePin));
  map.insert_or_assign("createdAt", utf8(createdAt.toIso8601String()));
  map.insert_or_assign("expiresAt", expiresAt ? CloudValue(utf8(expiresAt->toIso8601String())) : CloudValue());
  map.insert_or_assign("isActive", isActive);
  map.insert_or_assign("viewCount", int64_t(viewCount));
  return map;
}

QString AlbumShareModel::toJson() const { return jsonOf(toMap()); }

}  // namespace tarnovella
