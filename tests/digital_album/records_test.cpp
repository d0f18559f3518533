// Album, page and share records: stored forms, reading rules, equality, hashes and text forms.
#include <gtest/gtest.h>

#include <unordered_set>

#include "features/digital_album/data/models/album_page_model.h"
#include "features/digital_album/data/models/album_share_model.h"
#include "features/digital_album/data/models/digital_album_model.h"
#include "support/album_store_fixture.h"

namespace tarnovella {
namespace {

using testing::albumRecord;
using testing::localTime;
using testing::pageRecord;

// Keys come out in the map's own iteration order, so comparing the result with a list checks their
// order as well as their presence. Each key must be text, because the result of asString() is
// dereferenced without a test.
std::vector<std::string> keysOf(const CloudMap& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(*key.asString());
  return keys;
}

// Starts from a complete, valid page map and applies the replacements first and the removals
// second, so a key named in both ends up absent. storedPage({}, {"order"}), for example, is a good
// page lacking only its order, which lets a test put a refusal down to that one key.
CloudMap storedPage(std::initializer_list<CloudMap::Entry> changes, std::initializer_list<const char*> without = {}) {
  CloudMap map = pageRecord("pg", 1).toMap();
  for (const auto& [key, value] : changes) map.insert_or_assign(key, value);
  for (const char* key : without) map.erase(CloudValue(key));
  return map;
}

TEST(AlbumRecords, StoredFormsKeepTheirKeyOrderAndWriteAbsentValuesAsNull) {
  DigitalAlbumModel album = albumRecord("a1");
  // albumRecord fills in a description, so it has to be cleared to show the null form. The PDF
  // address, share address and PIN are not set by the helper and need no reset.
  album.description.reset();
  AlbumPageModel page = pageRecord("pg", 3);
  page.thumbnailUrl.reset();
  page.fileName.reset();
  page.fileSizeBytes.reset();
  album.pages = {page};
  AlbumShareModel share;
  share.albumId = "a1";
  share.shareUrl = "https://web.example/app/albums/012345";
  share.sharePin = "012345";
  share.createdAt = localTime(2025, 3, 5, 14, 7, 9, 120);

  struct Case {
    const char* what;
    CloudMap map;
    std::vector<std::string> keys;
  };
  // The maps are taken here, after the records have been fully prepared; a later change to a
  // record would not reach them.
  const std::vector<Case> cases = {
      {"album",
       album.toMap(),
       {"id", "projectId", "name", "description", "pages", "pdfUrl", "shareUrl", "sharePin", "status", "createdAt",
        "updatedAt"}},
      {"page", page.toMap(), {"id", "imageUrl", "thumbnailUrl", "order", "fileName", "fileSizeBytes", "uploadedAt"}},
      {"share", share.toMap(), {"albumId", "shareUrl", "sharePin", "createdAt", "expiresAt", "isActive", "viewCount"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Vectors compare element by element, so two swapped keys fail just as a missing or an extra
    // one does.
    EXPECT_EQ(keysOf(c.map), c.keys);
  }
  const CloudMap albumMap = album.toMap();
  // An absent value is written as a key holding null and is not left out of the map.
  for (const char* key : {"description", "pdfUrl", "shareUrl", "sharePin"})
    EXPECT_TRUE(albumMap.lookup(CloudValue(key))->isNull()) << key;
  EXPECT_EQ(*albumMap.lookup(CloudValue("status")), CloudValue("draft"));
  // A page inside the album has the same stored form as a page on its own, so one reading routine
  // can serve both places.
  EXPECT_EQ(*albumMap.lookup(CloudValue("pages")), CloudValue(CloudList{page.toMap()}));
  EXPECT_EQ(*page.toMap().lookup(CloudValue("order")), CloudValue(int64_t{3}));
  EXPECT_TRUE(page.toMap().lookup(CloudValue("fileSizeBytes"))->isNull());

  // A PIN with a leading zero keeps all six digits, in the map and in the JSON text.
  const CloudMap shareMap = share.toMap();
  EXPECT_EQ(*shareMap.lookup(CloudValue("sharePin")), CloudValue("012345"));
  EXPECT_TRUE(shareMap.lookup(CloudValue("expiresAt"))->isNull());
  EXPECT_EQ(*shareMap.lookup(CloudValue("isActive")), CloudValue(true));
  EXPECT_EQ(*shareMap.lookup(CloudValue("viewCount")), CloudValue(int64_t{0}));
  // Comparing the whole text fixes key order, the spelling of null and the three-digit fraction at
  // once. The time carries no zone; since localTime builds it from local clock fields, the
  // expected text holds in whichever zone the test runs.
  EXPECT_EQ(share.toJson(),
            "{\"albumId\":\"a1\",\"shareUrl\":\"https://web.example/app/albums/012345\",\"sharePin\":\"012345\","
            "\"createdAt\":\"2025-03-05T14:07:09.120\",\"expiresAt\":null,\"isActive\":true,\"viewCount\":0}");
  EXPECT_EQ(page.toJson(),
            "{\"id\":\"pg\",\"imageUrl\":\"https://images.example/pg.jpg\",\"thumbnailUrl\":null,\"order\":3,"
            "\"fileName\":null,\"fileSizeBytes\":null,\"uploadedAt\":\"2025-03-05T14:07:09.120\"}");
  // Only the beginning is compared: enough to show the null description and the page nested as an
  // object. The remaining keys are covered by the map checks above.
  EXPECT_TRUE(
      album.toJson().startsWith("{\"id\":\"a1\",\"projectId\":\"p1\",\"name\":\"Album a1\",\"description\":null,"
                                "\"pages\":[{\"id\":\"pg\""));
}

TEST(AlbumRecords, AnUnknownOrMissingStatusReadsAsDraft) {
  const struct {
    const char* what;
    // nullopt means that the key is removed, whereas an empty CloudValue leaves the key in place
    // with a null under it. Both must read as draft, but they reach the reader as different maps.
    std::optional<CloudValue> stored;
    AlbumStatus expected;
  } cases[] = {
      {"ready", CloudValue("ready"), AlbumStatus::ready},
      {"generating", CloudValue("generating"), AlbumStatus::generating},
      {"shared", CloudValue("shared"), AlbumStatus::shared},
      {"another word", CloudValue("archived"), AlbumStatus::draft},
      {"upper case", CloudValue("Ready"), AlbumStatus::draft},
      {"empty text", CloudValue(""), AlbumStatus::draft},
      {"a number", CloudValue(int64_t{3}), AlbumStatus::draft},
      {"null", CloudValue(), AlbumStatus::draft},
      {"no key", std::nullopt, AlbumStatus::draft},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The base record is shared, not draft, so a draft result must come from the reading rule and
    // cannot be the untouched starting value.
    CloudMap map = albumRecord("a1", "p1", AlbumStatus::shared).toMap();
    if (c.stored) {
      map.insert_or_assign("status", *c.stored);
    } else {
      map.erase(CloudValue("status"));
    }
    EXPECT_EQ(DigitalAlbumModel::fromDocument(map, {}).status, c.expected);
  }
}

TEST(AlbumRecords, ReadingIsStrictAboutRequiredKeysAndTypes) {
  // The three optional keys may be missing all at once.
  EXPECT_NO_THROW(AlbumPageModel::fromMap(storedPage({}, {"thumbnailUrl", "fileName", "fileSizeBytes"})));
  // An optional key may also hold null, and an order given as a 32-bit integer is accepted. Text
  // and floating-point orders are refused below, even where the number is whole, as 3.0 is.
  EXPECT_NO_THROW(AlbumPageModel::fromMap(storedPage({{"fileName", CloudValue()}, {"order", int32_t{2}}})));
  const struct {
    const char* what;
    CloudMap page;
  } badPages[] = {
      {"order as text", storedPage({{"order", "3"}})},
      {"order as double", storedPage({{"order", 3.0}})},
      {"no order", storedPage({}, {"order"})},
      {"no id", storedPage({}, {"id"})},
      {"id a number", storedPage({{"id", int64_t{7}}})},
      {"no imageUrl", storedPage({}, {"imageUrl"})},
      {"thumbnailUrl a number", storedPage({{"thumbnailUrl", int64_t{1}}})},
      {"fileSizeBytes as text", storedPage({{"fileSizeBytes", "10"}})},
      {"no uploadedAt", storedPage({}, {"uploadedAt"})},
      {"uploadedAt not a date", storedPage({{"uploadedAt", "yesterday"}})},
  };
  // Each bad page differs from a valid one in a single key, so a case that stops throwing points
  // at the rule for that key.
  for (const auto& c : badPages) {
    SCOPED_TRACE(c.what);
    // The exception type is part of the rule: a throw of an unrelated type fails the case too.
    EXPECT_THROW(AlbumPageModel::fromMap(c.page), std::invalid_argument);
  }

  const CloudMap good = albumRecord("a1").toMap();
  const struct {
    const char* what;
    // A case either replaces one entry or removes one key; nullopt and nullptr stand for the step
    // that is not taken.
    std::optional<CloudMap::Entry> change;
    const char* remove;
    // Absent or null is allowed for optional fields and refused for required ones, while a wrong
    // type is refused even for an optional field. A PIN stored as a number is the telling case:
    // 012345 would have become 12345 and lost a digit.
    bool fails;
  } albums[] = {
      {"description absent", std::nullopt, "description", false},
      {"pdfUrl null", CloudMap::Entry{"pdfUrl", CloudValue()}, nullptr, false},
      {"sharePin a number", CloudMap::Entry{"sharePin", int64_t{12345}}, nullptr, true},
      {"no name", std::nullopt, "name", true},
      {"projectId null", CloudMap::Entry{"projectId", CloudValue()}, nullptr, true},
      {"createdAt a number", CloudMap::Entry{"createdAt", int64_t{1}}, nullptr, true},
  };
  for (const auto& c : albums) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps one change from leaking into the next.
    CloudMap map = good;
    if (c.change) map.insert_or_assign(c.change->first, c.change->second);
    if (c.remove) map.erase(CloudValue(c.remove));
    if (c.fails) {
      EXPECT_THROW(DigitalAlbumModel::fromDocument(map, {}), std::invalid_argument);
    } else {
      EXPECT_NO_THROW(DigitalAlbumModel::fromDocument(map, {}));
    }
  }
}

TEST(AlbumRecords, DatesRoundTripToTheMicrosecondAndZonedTextsReadAsLocalTime) {
  // The fraction has three digits when there are no odd microseconds and six when there are. Both
  // lengths must come back character for character.
  for (const char* text : {"2025-03-05T14:07:09.120", "2025-03-05T14:07:09.120345"}) {
    const AlbumPageModel page = AlbumPageModel::fromMap(storedPage({{"uploadedAt", text}}));
    EXPECT_EQ(*page.toMap().lookup(CloudValue("uploadedAt")), CloudValue(text));
  }
  // 120 milliseconds plus 345 microseconds make the fraction .120345.
  const DateTime local = localTime(2025, 3, 5, 14, 7, 9, 120, 345);
  EXPECT_EQ(AlbumPageModel::fromMap(storedPage({{"uploadedAt", "2025-03-05T14:07:09.120345"}})).uploadedAt, local);

  // A text with a zone names the same instant, which is then shown and stored as local time.
  const QDateTime utc = local.toQDateTime().toUTC();
  // QDateTime holds nothing finer than milliseconds, so the format ends in .120 and the
  // microseconds are appended as text together with the zone mark, giving .120345Z.
  const QString zoned = utc.toString("yyyy-MM-ddTHH:mm:ss.zzz") + "345Z";
  const AlbumPageModel read = AlbumPageModel::fromMap(storedPage({{"uploadedAt", zoned.toStdString()}}));
  EXPECT_EQ(read.uploadedAt, local);
  // Writing drops the zone: the text that went in as UTC comes out as local clock time, with its
  // microseconds intact.
  EXPECT_EQ(*read.toMap().lookup(CloudValue("uploadedAt")), CloudValue("2025-03-05T14:07:09.120345"));
}

TEST(AlbumRecords, AlbumsCompareTheirPagesByIdentity) {
  const CloudMap stored = albumRecord("a1").toMap();
  // Each call builds a new page list from the same stored map, which gives two albums with equal
  // content but separate lists.
  const auto readOnce = [&] {
    return DigitalAlbumModel::fromDocument(stored, {AlbumPageModel::fromMap(pageRecord("pg", 1).toMap())});
  };
  const DigitalAlbumModel first = readOnce();
  const DigitalAlbumModel second = readOnce();
  EXPECT_EQ(first.pages.items(), second.pages.items());  // the same pages, page by page
  EXPECT_NE(first, second);                              // but two reads hold two lists
  EXPECT_EQ(first, first);
  // copyWith without arguments keeps the same page list, so the copy is equal to its source and
  // must also hash like it. Copying the list's contents into a new list would break both checks.
  EXPECT_EQ(first.copyWith(), first);
  EXPECT_EQ(std::hash<DigitalAlbumEntity>()(first.copyWith()), std::hash<DigitalAlbumEntity>()(first));
  // Going from model to entity and back must carry the same list along, or this comparison would
  // fail.
  EXPECT_EQ(DigitalAlbumEntity(first), DigitalAlbumModel(DigitalAlbumEntity(first)));

  DigitalAlbumModel shared =
      first.copyWith({.sharePin = QString("012345"), .shareUrl = QString("https://web.example/app/albums/012345")});
  // Only the named fields change. The PIN and share address set one step earlier have to survive a
  // new PDF, since neither is mentioned here.
  const DigitalAlbumModel regenerated =
      shared.copyWith({.pdfUrl = QString("https://files.example/album.pdf"), .status = AlbumStatus::ready});
  EXPECT_EQ(regenerated.sharePin, "012345");
  EXPECT_EQ(regenerated.shareUrl, "https://web.example/app/albums/012345");
  EXPECT_EQ(regenerated.pages, first.pages);
  EXPECT_EQ(regenerated.status, AlbumStatus::ready);
  EXPECT_EQ(regenerated.createdAt, first.createdAt);
  EXPECT_NE(regenerated, shared);

  // Pages themselves, and shares, compare by value; equal values hash alike.
  AlbumPageEntity a = pageRecord("pg", 1);
  AlbumPageEntity b = pageRecord("pg", 1);
  // Clearing the size in both pages brings an empty optional into the equality and hash checks.
  a.fileSizeBytes.reset();
  b.fileSizeBytes.reset();
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<AlbumPageEntity>()(a), std::hash<AlbumPageEntity>()(b));
  b.order = 2;
  EXPECT_NE(a, b);
  const std::unordered_set<AlbumPageEntity> set{a, b, a};
  // a and b now differ only in their order, 1 against 2, so both stay in the set, while the second
  // a merges with the first.
  EXPECT_EQ(set.size(), 2u);
}

TEST(AlbumRecords, TextForms) {
  AlbumPageEntity page = pageRecord("pg", 3);
  page.thumbnailUrl.reset();
  page.fileSizeBytes.reset();
  // Text stands without quotes, missing optionals read as null, and the time has a space between
  // date and clock where the stored form has a T.
  EXPECT_EQ(tvToText(page),
            "AlbumPageEntity(id: pg, imageUrl: https://images.example/pg.jpg, thumbnailUrl: null, order: 3, "
            "fileName: pg.jpg, fileSizeBytes: null, uploadedAt: 2025-03-05 14:07:09.120)");

  DigitalAlbumModel album = albumRecord("a1", "p1", AlbumStatus::shared);
  album.sharePin = "012345";
  // Five microseconds force the six-digit fraction .000005, while createdAt, which has none, keeps
  // the three-digit .000.
  album.updatedAt = localTime(2025, 3, 1, 10, 0, 0, 0, 5);
  // The record is a model, yet the text carries the entity's name, so logs read the same for
  // either type. The status is printed with its type in front, unlike the bare word in the stored
  // form.
  EXPECT_EQ(tvToText(album),
            "DigitalAlbumEntity(id: a1, projectId: p1, name: Album a1, description: Wedding, pages: [], pdfUrl: null, "
            "shareUrl: null, sharePin: 012345, status: AlbumStatus.shared, createdAt: 2025-03-01 10:00:00.000, "
            "updatedAt: 2025-03-01 10:00:00.000005)");
  album.pages = {page};
  // The album text embeds the full text of each page instead of a count or a list of ids.
  EXPECT_TRUE(tvToText(album).contains("pages: [AlbumPageEntity(id: pg, "));

  AlbumShareEntity share;
  share.albumId = "a1";
  share.shareUrl = "https://web.example/app/albums/012345";
  share.sharePin = "012345";
  share.createdAt = localTime(2025, 3, 5, 14, 7, 9, 120);
  EXPECT_EQ(share.toString(),
            "AlbumShareEntity(albumId: a1, shareUrl: https://web.example/app/albums/012345, sharePin: 012345, "
            "createdAt: 2025-03-05 14:07:09.120, expiresAt: null, isActive: true, viewCount: 0)");
}

}  // namespace
}  // namespace tarnovella
