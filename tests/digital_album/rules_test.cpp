// The album rules, the list patches, the order of a new page, and the use cases on the cloud stand-in.
#include <gtest/gtest.h>

#include <QUuid>

#include "features/digital_album/data/repositories/digital_album_repository_impl.h"
#include "features/digital_album/domain/services/album_page_order.h"
#include "features/digital_album/domain/services/album_validation_service.h"
#include "features/digital_album/domain/services/batch_operations_service.h"
#include "features/digital_album/domain/usecases/add_page_to_album_usecase.h"
#include "features/digital_album/domain/usecases/create_digital_album_usecase.h"
#include "support/album_store_fixture.h"

namespace tarnovella {
namespace {

using testing::albumRecord;
using testing::pageRecord;
using testing::run;

using Errors = std::vector<std::pair<QString, QString>>;

// Copies the pairs in iteration order, so comparing with an Errors list checks which fields
// failed, their exact messages and the order in which they are reported.
Errors entriesOf(const FieldErrors& errors) {
  Errors out;
  for (const auto& [field, message] : errors) out.emplace_back(field, message);
  return out;
}

// Page ids count from 0 and orders from 1: two pages get the ids 0 and 1 with the orders 1 and 2.
// The album is a1 of project p1 whatever the arguments, so storing a second one replaces the
// first.
DigitalAlbumModel albumWith(AlbumStatus status, int pageCount) {
  DigitalAlbumModel album = albumRecord("a1", "p1", status);
  std::vector<AlbumPageEntity> pages;
  for (int i = 0; i < pageCount; ++i) pages.push_back(pageRecord(QString::number(i), i + 1));
  album.pages = AlbumPageList(std::move(pages));
  return album;
}

// The messages are spelled out here and not taken from the service, so a change of wording shows
// up as a failing test.
const QString kNameTooLong = "Album name cannot exceed 100 characters";
const QString kNameEmpty = "Album name cannot be empty";
const QString kDescriptionTooLong = "Description cannot exceed 500 characters";
const QString kDescriptionHtml = "Description contains invalid characters or HTML";
// Alphanumeric means the Latin letters and digits here: a Cyrillic file name is refused with this
// message.
const QString kBadName = "Invalid file name. Only alphanumeric characters, hyphens, underscores, and dots are allowed.";
const QString kBadFormat = "Unsupported file format. Allowed formats: JPG, JPEG, PNG, GIF, BMP, WEBP";
// The limit is inclusive: 10'485'760 bytes, which is 10 × 1024 × 1024, still passes and one byte
// more does not.
const QString kTooLarge = "File size cannot exceed 10.0MB";
const QString kTraversal = "Invalid file name. Path traversal not allowed.";

// Length is measured after trimming, so a name of 103 characters with three blanks around it
// counts as 100 and passes. It is measured in UTF-16 units: an emoji outside the basic plane takes
// two, so 51 of them count as 102 and are refused.
TEST(AlbumRules, AlbumCreation) {
  const struct {
    const char* what;
    QString name;
    // nullopt is a description that was not given; an empty string is one that was given but is
    // blank. Both are accepted, in contrast to an empty name.
    std::optional<QString> description;
    Errors expected;
  } cases[] = {
      {"100 characters after trimming", "  " + QString(100, 'n') + " ", std::nullopt, {}},
      {"101 characters", QString(101, 'n'), std::nullopt, {{"name", kNameTooLong}}},
      {"counted in UTF-16 units", QString("😀").repeated(51), std::nullopt, {{"name", kNameTooLong}}},
      {"blanks only", "   \t", std::nullopt, {{"name", kNameEmpty}}},
      {"empty description", "Wedding", QString(), {}},
      {"500 characters", "Wedding", QString(500, 'd'), {}},
      {"501 characters", "Wedding", QString(501, 'd'), {{"description", kDescriptionTooLong}}},
      {"a tag", "Wedding", QString("Our <b>best</b> day"), {{"description", kDescriptionHtml}}},
      {"a script address", "Wedding", QString("javascript:alert(1)"), {{"description", kDescriptionHtml}}},
      {"both broken, in key order",
       "",
       QString(501, 'd'),
       {{"name", kNameEmpty}, {"description", kDescriptionTooLong}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both fields are checked even if the first fails, and the name is reported before the
    // description.
    EXPECT_EQ(entriesOf(AlbumValidationService::validateAlbumCreation(c.name, c.description)), c.expected);
  }
}

// Unlike the album checks, this one returns a single message, so the order of the rules matters. A
// file that is both the wrong type and too large reports the type. A name with two dots in a row,
// or one starting with a dot, gets the path message although its characters and extension are
// allowed.
TEST(AlbumRules, ImageFiles) {
  const struct {
    QString name;
    // nullopt means that the size is not known; the name is still checked and the size rule is
    // passed over.
    std::optional<qint64> size;
    std::optional<QString> expected;
  } cases[] = {
      {"photo.JPG", 1000, std::nullopt},
      {"page_3.webp", std::nullopt, std::nullopt},
      {"photo.tiff", 1000, kBadFormat},
      {"photo", 1000, kBadFormat},
      {"my photo.jpg", 1000, kBadName},
      {"фото.jpg", 1000, kBadName},
      {"", 1000, kBadName},
      {"a..jpg", 1000, kTraversal},
      {".jpg", 1000, kTraversal},
      {"photo.jpg", 10'485'760, std::nullopt},
      {"photo.jpg", 10'485'761, kTooLarge},
      {"photo.tiff", 10'485'761, kBadFormat},  // the first broken rule speaks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(AlbumValidationService::validateImageFile(c.name, c.size), c.expected);
  }
}

TEST(AlbumRules, PageAddition) {
  // Kept in one place because two cases below expect the same text.
  const QString sharedStatus = "Cannot add pages to album in shared status. Album must be in draft or ready status.";
  const struct {
    // The limit is checked against the pages already present, before the new one is added: 49
    // leaves room for one more, 50 does not. The rules do not stop at the first failure, so an
    // album that is shared and full and is given a bad file reports three entries.
    const char* what;
    DigitalAlbumModel album;
    QString fileName;
    Errors expected;
  } cases[] = {
      {"draft", albumWith(AlbumStatus::draft, 0), "photo.jpg", {}},
      {"ready, 49 pages", albumWith(AlbumStatus::ready, 49), "photo.jpg", {}},
      {"50 pages",
       albumWith(AlbumStatus::ready, 50),
       "photo.jpg",
       {{"pageLimit", "Album cannot have more than 50 pages"}}},
      {"shared", albumWith(AlbumStatus::shared, 1), "photo.jpg", {{"status", sharedStatus}}},
      {"generating",
       albumWith(AlbumStatus::generating, 1),
       "photo.jpg",
       {{"status", "Cannot add pages to album in generating status. Album must be in draft or ready status."}}},
      {"every rule broken, in key order",
       albumWith(AlbumStatus::shared, 50),
       "unknown",
       {{"status", sharedStatus}, {"pageLimit", "Album cannot have more than 50 pages"}, {"file", kBadFormat}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 2048 bytes is well below the size limit, so a file entry can come only from the name.
    EXPECT_EQ(entriesOf(AlbumValidationService::validatePageAddition(c.album, c.fileName, 2048)), c.expected);
  }
}

TEST(AlbumRules, ListPatchesLeaveTheirInputAlone) {
  const DigitalAlbumModel a = albumRecord("a");
  const DigitalAlbumModel b = albumRecord("b");
  // The album a is in the list twice, to show that replacing and removing act on all entries with
  // the id and not just the first.
  const std::vector<DigitalAlbumEntity> list{a, b, a};
  // The renamed copy keeps the id of a, and the id is what the update matches on. The lambda is
  // called on the spot so that the result can be const.
  const DigitalAlbumModel renamed = [&] {
    DigitalAlbumModel copy = a;
    copy.name = "Renamed";
    return copy;
  }();
  const DigitalAlbumModel stranger = albumRecord("z");

  // A new album goes to the front of the list.
  EXPECT_EQ(BatchOperationsService::addAlbumToList(list, stranger),
            (std::vector<DigitalAlbumEntity>{stranger, a, b, a}));
  EXPECT_EQ(BatchOperationsService::updateAlbumsList(list, renamed),
            (std::vector<DigitalAlbumEntity>{renamed, b, renamed}));
  // An update for an id that is not in the list changes nothing; it does not add the album.
  EXPECT_EQ(BatchOperationsService::updateAlbumsList(list, stranger), list);
  EXPECT_EQ(BatchOperationsService::removeAlbumFromList(list, "a"), (std::vector<DigitalAlbumEntity>{b}));
  EXPECT_EQ(BatchOperationsService::removeAlbumFromList(list, "z"), list);
  // The earlier calls returned new lists, so the one passed in must still hold its three original
  // entries.
  EXPECT_EQ(list, (std::vector<DigitalAlbumEntity>{a, b, a}));
}

TEST(AlbumRules, ANewPageGoesAfterTheHighestOrder) {
  // Keeps the pages in the sequence given, unsorted, so the rule has to look for the highest order
  // and cannot rely on the last page.
  const auto withOrders = [](std::vector<qint64> orders) {
    DigitalAlbumModel album = albumRecord("a1");
    std::vector<AlbumPageEntity> pages;
    for (qint64 order : orders) pages.push_back(pageRecord(QString::number(order), order));
    album.pages = AlbumPageList(std::move(pages));
    return album;
  };
  const struct {
    const char* what;
    std::vector<qint64> orders;
    // Counts from zero within a run of files added together. The result is the highest existing
    // order, or 0 without pages, plus 1, plus this position: orders 1 and 2 with position 1 give 2
    // + 1 + 1 = 4.
    qint64 position;
    qint64 expected;
  } cases[] = {
      {"no pages", {}, 0, 1},
      {"third file of a run, no pages", {}, 2, 3},
      {"after removing order 2 of 1, 2, 3", {1, 3}, 0, 4},
      {"orders read unsorted", {5, 2}, 0, 6},
      {"second file after 1, 2", {1, 2}, 1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The number of pages would be a wrong base: after a removal, orders 1 and 3 are left, and
    // counting would give 3 again, which is already taken.
    EXPECT_EQ(newAlbumPageOrder(withOrders(c.orders), c.position), c.expected);
  }
}

class AlbumUseCases : public testing::AlbumStore {
 protected:
  void SetUp() override {
    // The base has to run first, because it creates the data source handed to the repository on
    // the next line.
    AlbumStore::SetUp();
    repository = std::make_shared<DigitalAlbumRepositoryImpl>(datasource);
  }
  std::shared_ptr<DigitalAlbumRepository> repository;
};

TEST_F(AlbumUseCases, CreationStoresOnlyValidAlbums) {
  const CreateDigitalAlbumUsecase create(repository);
  // A blank name and a tag in the description break both rules at once, so the failure must carry
  // both entries.
  const auto refused = run(create.call({.projectId = "p1", .name = " ", .description = QString("<i>x</i>")}));
  ASSERT_TRUE(refused.isLeft());
  ASSERT_TRUE(refused.left().is<ValidationFailure>());
  EXPECT_EQ(refused.left().message(), "Validation failed");
  EXPECT_EQ(entriesOf(refused.left().errors()), (Errors{{"name", kNameEmpty}, {"description", kDescriptionHtml}}));
  // A refused album leaves no document behind, which shows that validation comes before the write.
  EXPECT_TRUE(run(db->collection("digital_albums").get()).empty());

  const auto created = run(create.call({.projectId = "p1", .name = "Summer", .description = std::nullopt}));
  // ASSERT stops the test here, as right() below needs a successful result. The text after << is
  // evaluated only when the check fails, so left() is not touched on success.
  ASSERT_TRUE(created.isRight()) << created.left().message().toStdString();
  const DigitalAlbumEntity& album = created.right();
  EXPECT_EQ(album.status, AlbumStatus::draft);
  EXPECT_TRUE(album.pages.empty());
  // Creation uses one instant for both times; two separate clock readings could differ by
  // microseconds.
  EXPECT_EQ(album.createdAt, album.updatedAt);
  EXPECT_EQ(QUuid::fromString(album.id).version(), QUuid::Random);

  // The stored document: every key, an empty page array, null optionals, the same two times.
  const DocumentSnapshot stored = read("digital_albums/" + album.id);
  ASSERT_TRUE(stored.exists);
  EXPECT_EQ(stored.data, DigitalAlbumModel(album).toMap());
  EXPECT_EQ(*stored.get("pages"), CloudValue(CloudList{}));
  const auto listed = run(repository->getAlbumsByProject("p1"));
  ASSERT_TRUE(listed.isRight());
  ASSERT_EQ(listed.right().size(), 1u);
  // The text forms are compared because album equality looks at the identity of the page list, and
  // an album read back holds a list of its own.
  EXPECT_EQ(tvToText(listed.right().front()), tvToText(album));
}

TEST_F(AlbumUseCases, APageIsCheckedAgainstTheStoredAlbum) {
  putAlbum(albumWith(AlbumStatus::shared, 2));
  const AddPageToAlbumUsecase add(repository);
  const NewAlbumPage page{.albumId = "a1", .imageUrl = "https://images.example/n.jpg", .order = 3};

  const auto shared = run(add.call(page));
  ASSERT_TRUE(shared.isLeft());
  ASSERT_TRUE(shared.left().is<ValidationFailure>());
  EXPECT_EQ(shared.left().message(), "Validation failed");
  // No file name is checked as "unknown", which has no image extension.
  EXPECT_EQ(entriesOf(shared.left().errors()),
            (Errors{{"status", "Cannot add pages to album in shared status. Album must be in draft or ready status."},
                    {"file", kBadFormat}}));
  EXPECT_EQ(pageDocumentIds("a1").size(), 2u);

  // A missing album is reported as a server failure and not as a validation failure, although the
  // file name is valid and the rules need the album to decide.
  const auto missing = run(add.call({.albumId = "nope", .imageUrl = "x", .fileName = QString("a.jpg")}));
  ASSERT_TRUE(missing.isLeft());
  EXPECT_TRUE(missing.left().is<ServerFailure>());
  EXPECT_EQ(missing.left().message(), "Album not found");

  // Stores the same album again with another status. Its two pages have the same ids as before, so
  // the page documents are overwritten and the count starts from two.
  putAlbum(albumWith(AlbumStatus::ready, 2));
  NewAlbumPage named = page;
  named.fileName = "page_3.jpg";
  named.fileSizeBytes = 4096;
  const auto added = run(add.call(named));
  ASSERT_TRUE(added.isRight()) << added.left().message().toStdString();
  ASSERT_EQ(added.right().pages.size(), 3u);
  // The new page has the order 3, after the stored orders 1 and 2, so it is the last one in the
  // returned album.
  EXPECT_EQ(added.right().pages.back().fileName, "page_3.jpg");
  EXPECT_EQ(pageDocumentIds("a1").size(), 3u);
}

}  // namespace
}  // namespace tarnovella
