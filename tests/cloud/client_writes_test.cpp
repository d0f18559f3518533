// What the application's cloud clients add on the write path: the stored-size measure that must agree with the
// store's limit, the server-time value, and the identity of upload tasks.
#include <gtest/gtest.h>

#include <limits>

#include <chrono>

#include "support/cloud_channel_fixture.h"
#include "core/cloud/cloud_firestore.h"
#include "core/cloud/cloud_storage.h"
#include "core/cloud/document_size.h"

namespace tarnovella {
namespace {

using testing::run;

// The error a task ends with: code and message (both empty when it succeeds).
template <class T>
std::pair<QString, QString> failureOf(QCoro::Task<T> task) {
  try {
    run(std::move(task));
  } catch (const CloudException& e) {
    return {e.code(), e.message()};
  }
  return {};
}

qint64 wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class CloudClientWrites : public testing::CloudChannelFixture {
 protected:
  void SetUp() override {
    CloudChannelFixture::SetUp();
    db = std::make_unique<CloudFirestore>(messenger);
  }
  void TearDown() override {
    db.reset();
    CloudChannelFixture::TearDown();
  }
  std::unique_ptr<CloudFirestore> db;
};

// Each kind of value the database stores, alone in a document, then padded with a text so that the measure says
// one byte over the limit: the store must refuse it quoting that very size, and take it one byte shorter. So the
// measure and the store agree byte for byte on every kind, and the boundary is where both say it is.
TEST_F(CloudClientWrites, StoredSizeMeasureAgreesWithTheStoreOnEveryKindAndAtTheLimit) {
  struct Case {
    const char* name;
    QString path;
    CloudMap fields;
  };
  const std::vector<Case> cases = {
      {"empty", "sizes/empty", {}},
      {"null and booleans", "sizes/b", {{"n", CloudValue()}, {"t", true}, {"f", false}}},
      {"integers and doubles", "sizes/i", {{"small", int32_t{7}}, {"big", int64_t{1} << 40}, {"d", 2.5}}},
      {"multi-byte texts and names", "sizes/s", {{"ключ", "Zoë 写真"}, {"e", ""}}},
      {"bytes", "sizes/bytes", {{"raw", std::vector<uint8_t>(1000, 0xab)}}},
      {"typed lists",
       "sizes/typed",
       {{"i32", std::vector<int32_t>{1, 2, 3}}, {"i64", std::vector<int64_t>{4, 5}}, {"f64", std::vector<double>{6}}}},
      {"mixed list", "sizes/list", {{"l", CloudList{int64_t{1}, "a", CloudList{true}, CloudMap{{"k", CloudValue()}}}}}},
      {"nested maps", "sizes/maps", {{"m", CloudMap{{"inner", CloudMap{{"deep", "x"}}}, {"empty", CloudMap{}}}}}},
      {"timestamp", "sizes/t", {{"at", CloudTimestamp{1700000000, 123456789}.toValue()}}},
      {"server time", "sizes/server", {{"updatedAt", FieldValue::serverTimestamp()}}},
      {"subcollection document", "digital_albums/album-1/pages/page-ü", {{"order", int64_t{3}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qint64 bare = storedDocumentSize(c.path, c.fields);
    const qint64 padLength = kMaxDocumentStoredSize - bare - 4;  // "pad" + 1, the text + 1: one byte over
    CloudMap over = c.fields;
    over.append("pad", std::string(static_cast<size_t>(padLength), 'p'));
    ASSERT_EQ(storedDocumentSize(c.path, over), kMaxDocumentStoredSize + 1);
    EXPECT_FALSE(fitsInDocument(c.path, over));
    const auto [code, message] = failureOf(db->doc(c.path).set(over));
    EXPECT_EQ(code, "invalid-argument");
    EXPECT_TRUE(message.contains("its size (1,048,577 bytes) exceeds the maximum allowed size of 1,048,576 bytes"))
        << message.toStdString();
    EXPECT_FALSE(run(db->doc(c.path).get()).exists);

    CloudMap limit = c.fields;
    limit.append("pad", std::string(static_cast<size_t>(padLength - 1), 'p'));
    EXPECT_TRUE(fitsInDocument(c.path, limit));
    run(db->doc(c.path).set(limit));
    const DocumentSnapshot stored = run(db->doc(c.path).get());
    ASSERT_TRUE(stored.exists);
    EXPECT_EQ(storedDocumentSize(c.path, stored.data), kMaxDocumentStoredSize);  // the same once read back
  }
}

TEST_F(CloudClientWrites, ServerTimeIsSetAtCommitAndReadBackAsATimestamp) {
  const qint64 start = wallMs();
  CloudMap record{{"name", "Portal"},
                  {"updatedAt", FieldValue::serverTimestamp()},
                  {"meta", CloudMap{{"touchedAt", FieldValue::serverTimestamp()}, {"by", "studio"}}},
                  {"count", int64_t{1}}};
  run(db->doc("distributions/d1").set(record));
  run(db->doc("distributions/d2").set(CloudMap{{"photos", CloudList{}}}));
  WriteBatch batch = db->batch();
  batch.update(db->doc("distributions/d2"), CloudMap{{"photos", CloudList{"p1"}},
                                                     {"updatedAt", FieldValue::serverTimestamp()},
                                                     {"stats.lastUpload", FieldValue::serverTimestamp()}});
  batch.set(db->doc("distributions/d3"), CloudMap{{"at", FieldValue::serverTimestamp()}}, SetOptions{true});
  run(batch.commit());
  const qint64 end = wallMs();

  auto timeAt = [&](const char* path, const char* field) -> std::optional<qint64> {
    const DocumentSnapshot s = run(db->doc(path).get());
    const CloudValue* v = s.get(field);
    const auto t = v ? CloudTimestamp::fromValue(*v) : std::nullopt;
    if (!t) return std::nullopt;
    return t->microsecondsSinceEpoch() / 1000;
  };
  for (const auto& [path, field] :
       std::vector<std::pair<const char*, const char*>>{{"distributions/d1", "updatedAt"},
                                                        {"distributions/d1", "meta.touchedAt"},
                                                        {"distributions/d2", "updatedAt"},
                                                        {"distributions/d2", "stats.lastUpload"},
                                                        {"distributions/d3", "at"}}) {
    SCOPED_TRACE(std::string(path) + " " + field);
    const auto at = timeAt(path, field);
    ASSERT_TRUE(at);
    EXPECT_GE(*at, start);
    EXPECT_LE(*at, end);
  }
  // One commit, one time; and each field keeps the place it was given.
  EXPECT_EQ(timeAt("distributions/d2", "updatedAt"), timeAt("distributions/d2", "stats.lastUpload"));
  const DocumentSnapshot d1 = run(db->doc("distributions/d1").get());
  QStringList keys;
  for (const auto& [k, v] : d1.data) keys << QString::fromStdString(*k.asString());
  EXPECT_EQ(keys.join(','), "name,updatedAt,meta,count");
  ASSERT_TRUE(d1.get("meta.by"));
  EXPECT_EQ(*d1.get("meta.by"), CloudValue("studio"));
}

TEST_F(CloudClientWrites, ServerTimeOutsideAWriteFieldIsRefusedAndWritesNothing) {
  const auto [inList, listMessage] =
      failureOf(db->doc("m/list").set(CloudMap{{"times", CloudList{FieldValue::serverTimestamp()}}}));
  EXPECT_EQ(inList, "invalid-argument");
  EXPECT_TRUE(listMessage.contains("list")) << listMessage.toStdString();
  EXPECT_FALSE(run(db->doc("m/list").get()).exists);

  EXPECT_EQ(failureOf(db->collection("m").whereEqualTo("at", FieldValue::serverTimestamp()).get()).first,
            "invalid-argument");
}

TEST_F(CloudClientWrites, UploadTasksAreToldApart) {
  CloudStorage storage(messenger);
  const UploadTask first = storage.ref("projects/p/a.jpg").putData("a");
  const UploadTask retry = storage.ref("projects/p/a.jpg").putData("a");
  const UploadTask copy = first;
  EXPECT_NE(first.id(), retry.id());
  EXPECT_FALSE(first == retry);
  EXPECT_EQ(copy.id(), first.id());
  EXPECT_TRUE(copy == first);
  run(first.result());
  run(retry.result());
  EXPECT_EQ(copy.id(), first.id());  // the identity outlives the upload
}

TEST(CloudTimestampTest, TimesFarOutsideTheStoresRangeComeToItsEndsInsteadOfOverflowing) {
  constexpr qint64 first = -62'135'596'800;  // 0001-01-01T00:00:00Z
  constexpr qint64 last = 253'402'300'799;   // 9999-12-31T23:59:59Z
  struct Case {
    CloudTimestamp stamp;
    qint64 micros;
  };
  const Case cases[] = {{{std::numeric_limits<qint64>::max(), 999'999'999}, last * 1'000'000 + 999'999},
                        {{std::numeric_limits<qint64>::max() / 1000, 0}, last * 1'000'000 + 999'999},
                        {{std::numeric_limits<qint64>::min(), 0}, first * 1'000'000},
                        {{-std::numeric_limits<qint64>::max() / 1000, 5}, first * 1'000'000},
                        {{1'700'000'000, 123'456'789}, 1'700'000'000'123'456},
                        {{0, -1}, -1},                     // a fraction below zero borrows a second
                        {{0, 2'000'000'001}, 2'000'000}};  // and one of a second or more carries
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp.seconds);
    EXPECT_EQ(c.stamp.microsecondsSinceEpoch(), c.micros);
  }
  const CloudTimestamp farLate{std::numeric_limits<qint64>::max(), 0};
  const CloudTimestamp farEarly{std::numeric_limits<qint64>::min(), 0};
  EXPECT_EQ(farLate.toDateTime().toUTC().date().year(), 9999);
  EXPECT_EQ(farEarly.toDateTime().toUTC().date().year(), 1);
  EXPECT_EQ(CloudTimestamp::fromDateTime(QDateTime::fromMSecsSinceEpoch(10'000'000'000'000'000)).seconds, last);
}

}  // namespace
}  // namespace tarnovella
