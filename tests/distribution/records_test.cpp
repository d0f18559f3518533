// Distribution records and their document form: round trips that keep integers, reals and key order, the
// strict reading of stored documents, the date rule, equality by list identity, copies and text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>

#include "core/bloc/dev_log.h"
#include "support/distribution_samples.h"
#include "support/scoped_time_zone.h"

namespace tarnovella {
namespace {

using testing::at;
using testing::distributionRecord;
using testing::photoRecord;
using testing::ScopedTimeZone;

// Checks how distribution records turn into stored documents and back. Sample records are written
// with toMap(), often altered in place through photoElement(), read again with fromMap(), and
// compared as maps or texts, because records themselves compare their lists by identity and a
// freshly read one holds new lists. keysOf() returns the keys in the order they are stored, which
// is part of the format, and expects every key to be text. Further tests cover dates in a fixed
// time zone, equality, copies with changed fields, and the more tolerant reading of face maps.
std::vector<std::string> keysOf(const CloudMap& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(*key.asString());
  return keys;
}

// Returns a reference into the document itself, so a change made through it damages or alters the
// stored form directly. The document must outlive the reference, and a missing index or an element
// that is not a map throws.
CloudMap& photoElement(CloudMap& document, std::size_t index) {
  return std::get<CloudMap>(std::get<CloudList>(document[CloudValue("photos")]).at(index));
}

// Covers the three states of face data: two faces, none recorded (-1) and looked for but not found
// (0). Each call builds new lists, so two samples are not equal as records and are compared by
// their items or their maps.
DistributionModel sampleDistribution() {
  DistributionPhoto noFaceData = photoRecord("photo_2", -1);
  DistributionPhoto noFaces = photoRecord("photo_3", 0);
  DistributionModel d = distributionRecord("dist_1", "p1", {photoRecord("photo_1", 2), noFaceData, noFaces});
  d.description = QStringLiteral("Wedding – Anna & Ben");
  d.isPublished = true;
  d.shareUrl = QStringLiteral("https://web.example/app/distributions/dist_1");
  d.publishedAt = at("2025-03-03T09:15:00.000");
  return d;
}

TEST(DistributionRecords, DocumentFormRoundTripsKeepValuesKindsAndKeyOrder) {
  struct Case {
    const char* what;
    DistributionModel distribution;
  };
  const std::vector<Case> cases = {
      {"published, photos with faces, without face data and with none found", sampleDistribution()},
      {"unpublished, no photos", distributionRecord("dist_2", "p2")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CloudMap stored = c.distribution.toMap();
    EXPECT_EQ(keysOf(stored),
              (std::vector<std::string>{"id", "projectId", "userId", "name", "description", "photos", "isPublished",
                                        "shareUrl", "createdAt", "updatedAt", "publishedAt"}));
    const DistributionModel read = DistributionModel::fromMap(stored);
    // Compares the written forms, not the records: the lists of `read` are new objects, so the
    // records would count as different even with the same content.
    EXPECT_EQ(read.toMap(), stored) << "kinds, values and order survive a read";
    EXPECT_EQ(read.toString(), c.distribution.toString());
    // Through the JSON text as well: 10 and 10.0 stay apart there too.
    const CloudValue parsed = fromJson(nlohmann::ordered_json::parse(c.distribution.toJson().toStdString()));
    // The text was parsed with ordered_json, which keeps keys in the order they appear; the plain
    // json type would sort them and lose the order compared here.
    EXPECT_EQ(DistributionModel::fromMap(std::get<CloudMap>(parsed)).toMap(), stored);
  }

  CloudMap stored = sampleDistribution().toMap();
  EXPECT_TRUE(stored.lookup(CloudValue("description"))->is<std::string>());
  const CloudMap& element = photoElement(stored, 0);
  EXPECT_EQ(keysOf(element), (std::vector<std::string>{"id", "name", "url", "thumbnailUrl", "size", "mimeType",
                                                       "metadata", "uploadedAt", "faceDetections", "faceEmbeddings"}));
  // Integers and reals are separate kinds in a document, so the kind is checked and not just the
  // number: a size written as a real would be refused on the next read.
  EXPECT_TRUE(element.lookup(CloudValue("size"))->is<int64_t>());
  const CloudMap& metadata = std::get<CloudMap>(*element.lookup(CloudValue("metadata")));
  EXPECT_TRUE(metadata.lookup(CloudValue("width"))->is<int64_t>());
  EXPECT_TRUE(metadata.lookup(CloudValue("compressed"))->is<bool>());
  const CloudMap& vector = std::get<CloudMap>(std::get<CloudList>(*element.lookup(CloudValue("faceEmbeddings"))).at(0));
  EXPECT_EQ(keysOf(vector), (std::vector<std::string>{"face_id", "embedding", "confidence"}));
  const CloudList& numbers = std::get<CloudList>(*vector.lookup(CloudValue("embedding")));
  ASSERT_EQ(numbers.size(), 128u);
  EXPECT_EQ(numbers[0], CloudValue(0.0)) << "an embedding value 0.0 is written as a real";
  const CloudMap& box = std::get<CloudMap>(std::get<CloudList>(*element.lookup(CloudValue("faceDetections"))).at(0));
  EXPECT_EQ(keysOf(box), (std::vector<std::string>{"face_id", "x", "y", "width", "height", "confidence"}));
  // The left edge is 0, the value most easily stored as an integer; it has to stay a real like the
  // other box values.
  EXPECT_EQ(*box.lookup(CloudValue("x")), CloudValue(0.0));
  // A photo without face data still writes the key, with null as its value. An empty list would
  // say that no face was found, which is a different statement.
  EXPECT_TRUE(photoElement(stored, 1).lookup(CloudValue("faceDetections"))->isNull());

  const DistributionModel read = DistributionModel::fromMap(stored);
  EXPECT_FALSE(read.photos[1].faceDetections);
  ASSERT_TRUE(read.photos[2].faceDetections);
  EXPECT_TRUE(read.photos[2].faceDetections->empty()) << "an empty array is an empty list, not none";
  // Goes through items() because the two embeddings come from separately built lists, which
  // compare as different whatever they hold.
  EXPECT_EQ(read.photos[0].faceEmbeddings->at(1).embedding.items(),
            sampleDistribution().photos[0].faceEmbeddings->at(1).embedding.items());
}

// A damaged distribution fails to read; a damaged photo leaves out only itself, named in the log: the public
// web app writes these documents too.
TEST(DistributionRecords, BadDocumentsFailToReadAndABadPhotoIsLeftOut) {
  using Change = std::function<void(CloudMap&)>;
  // `error` is a part of the expected message, not the whole of it, so a case can leave out text
  // that surrounds the essential words.
  struct Case {
    const char* what;
    Change change;
    const char* error;
    bool onePhoto = false;  // the change damages the first photo only
  };
  // Builds a change that replaces one value of the first photo. Key and value are captured by
  // copy, since the change is stored in the table and runs long after this call has returned.
  const auto photoKey = [](const char* key, CloudValue value) -> Change {
    return [key, value](CloudMap& d) { photoElement(d, 0).insert_or_assign(key, value); };
  };
  const std::vector<Case> cases = {
      {"no photos", [](CloudMap& d) { d.erase(CloudValue("photos")); }, "Missing field \"photos\""},
      {"photos not an array", [](CloudMap& d) { d.insert_or_assign("photos", CloudMap{}); },
       "\"photos\" is not a list"},
      {"a photo that is not a map", [](CloudMap& d) { std::get<CloudList>(d[CloudValue("photos")])[0] = "photo_1"; },
       "An item of field \"photos\" is not a map", true},
      {"an integer embedding item",
       [](CloudMap& d) {
         // Item 3 alone becomes an integer while its neighbours stay reals, so the reader has to
         // check each item and not just the first.
         CloudMap& vector =
             std::get<CloudMap>(std::get<CloudList>(photoElement(d, 0)[CloudValue("faceEmbeddings")])[0]);
         std::get<CloudList>(vector[CloudValue("embedding")])[3] = CloudValue(int64_t(1));
       },
       "is not a real number", true},
      {"size written as a real", photoKey("size", 812345.0), "Field \"size\" is not an integer (it holds real)", true},
      {"metadata not a map", photoKey("metadata", "width=10"), "Field \"metadata\" is not a map", true},
      {"a face box that is not a map", photoKey("faceDetections", CloudList{CloudValue(1.5)}),
       "An item of field \"faceDetections\" is not a map", true},
      {"a null photo date", photoKey("uploadedAt", CloudValue()), "Timestamp cannot be null", true},
      {"a missing creation date", [](CloudMap& d) { d.erase(CloudValue("createdAt")); }, "Timestamp cannot be null"},
      {"an integer date", [](CloudMap& d) { d.insert_or_assign("updatedAt", int64_t(1741171629)); },
       "Invalid timestamp type: integer"},
      {"a date text that is no date", [](CloudMap& d) { d.insert_or_assign("createdAt", "yesterday"); },
       "Invalid date format"},
      {"isPublished as text", [](CloudMap& d) { d.insert_or_assign("isPublished", "true"); }, "\"isPublished\""},
      {"a null name", [](CloudMap& d) { d.insert_or_assign("name", CloudValue()); }, "Field \"name\" is not text"},
  };
  const DistributionModel sample = sampleDistribution();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh document for each case keeps the damage of one from reaching the next.
    CloudMap stored = sample.toMap();
    c.change(stored);
    if (c.onePhoto) {
      // Captured per case, so that the single line expected below cannot be one left by an earlier
      // case.
      DevLogCapture log;
      const DistributionModel read = DistributionModel::fromMap(stored);
      // Three photos less the damaged one leave two, and they must keep their order: the former
      // second and third move up to 0 and 1.
      ASSERT_EQ(read.photos.size(), 2u);
      EXPECT_EQ(read.photos[0].id, sample.photos[1].id);
      EXPECT_EQ(read.photos[1].id, sample.photos[2].id);
      EXPECT_EQ(read.unreadablePhotos, 1);
      // The log names a photo by its id where it has one to read. An element that is not even a
      // map has none, so its position stands in: photos[0].
      const QString photo = std::get<CloudList>(stored[CloudValue("photos")])[0].getIf<CloudMap>()
                                ? sample.photos[0].id
                                : QStringLiteral("photos[0]");
      const QString line = QStringLiteral("⚠️ Photo %1 of distribution %2 could not be read and is left out: ")
                               .arg(photo, sample.id);
      ASSERT_EQ(log.lines().size(), 1) << log.lines().join("\n").toStdString();
      EXPECT_TRUE(log.lines()[0].startsWith(line)) << log.lines()[0].toStdString();
      EXPECT_TRUE(log.lines()[0].contains(QString::fromUtf8(c.error))) << log.lines()[0].toStdString();
      continue;
    }
    try {
      DistributionModel::fromMap(stored);
      // Reached only when the read did not throw. An exception of another type than
      // std::invalid_argument is not caught below and fails the test as well.
      ADD_FAILURE() << "read without error";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }

  // What may be missing: the optional texts and the publishing time.
  CloudMap lean = distributionRecord("dist_3", "p3").toMap();
  for (const char* key : {"description", "shareUrl", "publishedAt"}) lean.erase(CloudValue(key));
  const DistributionModel read = DistributionModel::fromMap(lean);
  // An absent key reads as no value, the same as a stored null would, whereas an absent
  // "createdAt" above is an error.
  EXPECT_EQ(read.description, std::nullopt);
  EXPECT_EQ(read.shareUrl, std::nullopt);
  EXPECT_EQ(read.publishedAt, std::nullopt);
}

TEST(DistributionRecords, DatesReadAsInstantsAndWriteBackAsLocalText) {
  // Dates without an offset are read in the local zone, so the zone is fixed to make the numbers
  // below hold on any machine. Berlin is one hour ahead of UTC in March and two in July: 14:07
  // local is 13:07Z in spring and 12:07Z in summer.
  const ScopedTimeZone berlin("Europe/Berlin");
  // Parses a text ending in Z, to the millisecond. The microseconds case therefore adds the
  // remaining 456 to .123 by hand to arrive at .123456.
  const auto utc = [](const char* text) {
    return DateTime::fromQDateTime(QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs));
  };
  struct Case {
    const char* what;
    CloudValue stored;
    DateTime instant;
    const char* written;
  };
  // Whatever form was stored, writing gives local text with a T and no offset. Three decimals are
  // written when the instant has whole milliseconds, six when microseconds remain. The cloud
  // timestamp carries its fraction in nanoseconds: 120,000,000 of them are the .120 of the text.
  const std::vector<Case> cases = {
      {"local text with T", "2025-03-05T14:07:09.120", utc("2025-03-05T13:07:09.120Z"), "2025-03-05T14:07:09.120"},
      {"a blank for the T", "2025-03-05 14:07:09.120", utc("2025-03-05T13:07:09.120Z"), "2025-03-05T14:07:09.120"},
      {"Z", "2025-03-05T13:07:09.120Z", utc("2025-03-05T13:07:09.120Z"), "2025-03-05T14:07:09.120"},
      {"+02:00", "2025-07-05T14:07:09.120+02:00", utc("2025-07-05T12:07:09.120Z"), "2025-07-05T14:07:09.120"},
      {"microseconds", "2025-03-05T14:07:09.123456",
       DateTime::fromMicrosecondsSinceEpoch(utc("2025-03-05T13:07:09.123Z").microsecondsSinceEpoch() + 456),
       "2025-03-05T14:07:09.123456"},
      {"a cloud timestamp",
       CloudTimestamp{utc("2025-03-05T13:07:09Z").millisecondsSinceEpoch() / 1000, 120'000'000}.toValue(),
       utc("2025-03-05T13:07:09.120Z"), "2025-03-05T14:07:09.120"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CloudMap stored = distributionRecord("dist_1", "p1", {photoRecord("photo_1")}).toMap();
    // The same value goes into a required date, a photo's date and an optional date, so that all
    // three are shown to follow one rule.
    stored.insert_or_assign("updatedAt", c.stored);
    photoElement(stored, 0).insert_or_assign("uploadedAt", c.stored);
    stored.insert_or_assign("publishedAt", c.stored);
    const DistributionModel read = DistributionModel::fromMap(stored);
    EXPECT_EQ(read.updatedAt, c.instant);
    EXPECT_EQ(read.photos[0].uploadedAt, c.instant);
    EXPECT_EQ(read.publishedAt, c.instant);
    const CloudMap written = read.toMap();
    EXPECT_EQ(*written.lookup(CloudValue("updatedAt")), CloudValue(c.written));
    EXPECT_EQ(*written.lookup(CloudValue("publishedAt")), CloudValue(c.written));
  }
}

TEST(DistributionRecords, EqualityComparesListsAndMetadataByIdentity) {
  const DistributionModel base = sampleDistribution();
  // Checks both directions, since equality has to be symmetric. Hash codes are compared only for
  // equal records: different records may share one by chance, so nothing is demanded of them.
  const auto expectEqual = [](const char* what, const DistributionEntity& a, const DistributionEntity& b, bool equal) {
    SCOPED_TRACE(what);
    EXPECT_EQ(a == b, equal);
    EXPECT_EQ(b == a, equal);
    if (equal) {
      EXPECT_EQ(a.hashCode(), b.hashCode());
    }
  };
  DistributionEntity otherList = base;
  // Wraps the same photos in a new list, which differs from the original in identity and in
  // nothing else.
  otherList.photos = SharedList<DistributionPhoto>(base.photos.items());
  DistributionEntity otherMetadata = base;
  std::vector<DistributionPhoto> photos = base.photos.items();
  // Puts a copy of the metadata into the first photo; the values stay the same, but the map is
  // another object, and that alone makes the photo differ.
  photos[0].metadata = PhotoMetadata(*photos[0].metadata);
  otherMetadata.photos = SharedList<DistributionPhoto>(photos);

  expectEqual("a copy shares the list", base, DistributionEntity(base), true);
  expectEqual("a model and a plain record with the same values", base, static_cast<const DistributionEntity&>(base),
              true);
  expectEqual("equal photos in two different lists", base, otherList, false);
  // Two records built separately are equal here because a record made without photos refers to one
  // common empty list instead of making its own.
  expectEqual("records made without photos share the empty list", distributionRecord("d", "p"),
              distributionRecord("d", "p"), true);
  EXPECT_NE(base.photos[0], photos[0]) << "equal metadata in another map";
  EXPECT_EQ(base.photos[0], DistributionPhoto(base.photos[0]));

  FaceDetection box{"f", 1.0, 2.0, 3.0, 4.0, 0.5};
  EXPECT_EQ(box, FaceDetection(box));
  // Doubles are compared with the usual floating-point rule, under which NaN differs from itself,
  // so even an exact copy of this box is unequal.
  box.confidence = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(box, FaceDetection(box)) << "a NaN never equals";
}

TEST(DistributionRecords, CopiesReplaceWhatIsGivenAndCanClearOptionalFields) {
  const DistributionModel base = sampleDistribution();
  // Checked at compile time: calling copyWith() on a model must not return the plain record type,
  // which would lose the model's document methods.
  static_assert(std::is_same_v<decltype(base.copyWith()), DistributionModel>, "a model stays a model");
  static_assert(std::is_same_v<decltype(static_cast<const DistributionEntity&>(base).copyWith()), DistributionEntity>);

  // An empty std::optional of the field's own type is a given value and clears the field. This
  // differs from std::nullopt, which counts as not given and leaves the field alone, as the last
  // check shows.
  const DistributionModel unpublished = base.copyWith({.isPublished = false,
                                                       .shareUrl = std::optional<QString>(),
                                                       .updatedAt = at("2025-03-04T08:00:00.000"),
                                                       .publishedAt = std::optional<DateTime>()});
  EXPECT_FALSE(unpublished.isPublished);
  EXPECT_EQ(unpublished.shareUrl, std::nullopt);
  EXPECT_EQ(unpublished.publishedAt, std::nullopt);
  EXPECT_EQ(unpublished.description, base.description) << "what is not named is taken over";
  // Records compare lists by identity, so this holds only if the copy takes over the list itself
  // and does not rebuild it.
  EXPECT_EQ(unpublished.photos, base.photos) << "the very same list";
  // With nothing given, the copy equals its source, which also shows that the lists are shared.
  EXPECT_EQ(base.copyWith(), base);
  EXPECT_EQ(base.copyWith({.description = QStringLiteral("Other")}).description, "Other");
  EXPECT_EQ(base.copyWith({.description = std::nullopt}).description, base.description);
}

TEST(DistributionRecords, TextForms) {
  const DistributionPhoto photo = photoRecord("photo_1", 1);
  // The vector is shown by its length, 128D, and not by its numbers, which keeps log lines
  // readable.
  EXPECT_EQ(photo.faceEmbeddings->at(0).toString(), "FaceEmbedding(faceId: face_0, embedding: 128D, confidence: 0.91)");
  EXPECT_EQ(photo.faceDetections->at(0).toString(),
            "FaceDetection(faceId: face_0, x: 0.0, y: 20.5, width: 30.0, height: 40.25, confidence: 0.98)");
  const QString photoText = photo.toString();
  EXPECT_TRUE(photoText.startsWith("DistributionPhoto(id: photo_1, name: photo_1.jpg, url: http://"))
      << photoText.toStdString();
  // Two date forms meet in this text: the date inside the metadata has a T between day and time,
  // the photo's own has a blank.
  EXPECT_TRUE(
      photoText.contains(", size: 812345, mimeType: image/jpeg, metadata: {width: 1920, height: 1280, "
                         "originalName: photo_1.jpg, uploadedAt: 2025-03-05T14:07:01.000, "
                         "originalSize: 2400000, compressed: true}, uploadedAt: 2025-03-05 14:07:09.120, "
                         "faceDetections: [FaceDetection(faceId: face_0"))
      << photoText.toStdString();
  EXPECT_TRUE(
      photoText.endsWith("faceEmbeddings: [FaceEmbedding(faceId: face_0, embedding: 128D, confidence: 0.91)])"));

  const DistributionModel d = distributionRecord("dist_2", "p2");
  // Optional fields without a value are printed as null and an empty list as [], so every field
  // shows up in the text.
  EXPECT_EQ(
      d.toString(),
      "DistributionEntity(id: dist_2, projectId: p2, userId: current_user, name: Distribution, description: null, "
      "photos: [], isPublished: false, shareUrl: null, createdAt: 2025-03-01 10:00:00.000, "
      "updatedAt: 2025-03-02 11:30:00.250, publishedAt: null)");
}

TEST(DistributionRecords, FaceMapsReadLeniently) {
  // Face maps read on their own accept integers where reals are expected, and a null or missing
  // number becomes 0.0: height is null and confidence is absent here. A missing id becomes an
  // empty text.
  const FaceDetection box = FaceDetection::fromJson(
      CloudMap{{"x", int64_t(10)}, {"y", int64_t(20)}, {"width", 30.5}, {"height", CloudValue()}});
  EXPECT_EQ(box, (FaceDetection{"", 10.0, 20.0, 30.5, 0.0, 0.0})) << "integers become reals, gaps 0.0";
  const FaceEmbedding vector = FaceEmbedding::fromJson(CloudMap{{"face_id", CloudValue()}, {"confidence", int64_t(1)}});
  EXPECT_EQ(vector.faceId, "");
  EXPECT_TRUE(vector.embedding.empty());
  EXPECT_EQ(vector.confidence, 1.0);
  // The tolerance ends at values of a wrong kind: the text "10" is not converted to a number, nor
  // the integer 3 to an id.
  EXPECT_THROW(FaceDetection::fromJson(CloudMap{{"x", "10"}}), std::invalid_argument);
  EXPECT_THROW(FaceEmbedding::fromJson(CloudMap{{"face_id", int64_t(3)}}), std::invalid_argument);

  CloudMap element = DistributionPhotoModel(photoRecord("photo_1")).toMap();
  // Removing the key must read the same as the null that toMap() writes, so documents without the
  // key stay readable.
  element.erase(CloudValue("faceDetections"));
  EXPECT_FALSE(DistributionPhotoModel::fromMap(element).faceDetections) << "a missing key is none";
}

}  // namespace
}  // namespace tarnovella
