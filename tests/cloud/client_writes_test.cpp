// What the application's cloud clients add on the write path: the stored-size measure that must agree with the
// store's limit, the server-time value, and the identity of upload tasks.
#include <gtest/gtest.h>

#include <limits>

#include <chrono>

#include "support/cloud_channel_fixture.h"
#include "support/document_service.h"
#include "support/fake_file_store.h"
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

// The stored-size guard of the application against the database itself, on both backends: the embedded store
// and the remote one on the tests' document service (the vendor's emulator, where the rules are the service's
// own). Each kind of value the database stores, alone in a document, then padded so that the measure says one
// byte over the limit: the database must refuse it and take it one byte shorter, so the measure and the
// database agree byte for byte on every kind, and the boundary is where both say it is. One text or bytes value
// and one field name have limits of their own, checked the same way.
class StoredSizeGuard : public CloudClientWrites, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    CloudClientWrites::SetUp();
    if (HasFatalFailure() || !remote()) return;
    auto& service = testing::DocumentService::shared();
    if (service.kind() == testing::DocumentService::Kind::Fake)
      GTEST_SKIP() << "not on " << service.name() << ": it enforces no size limit";
    project_ = service.freshProject();
    static testing::FakeFileStore* files = new testing::FakeFileStore;
    useRemoteBackend(service.options(project_), files->storeOptions());
  }
  void TearDown() override {
    CloudClientWrites::TearDown();
    if (!project_.empty()) testing::DocumentService::shared().release(project_);
  }
  bool remote() const { return GetParam(); }
  // The same refusal on both; the embedded store words it as the service does.
  void expectRefused(const QString& path, const CloudMap& data, const char* embeddedWords) {
    const auto [code, message] = failureOf(db->doc(path).set(data));
    EXPECT_EQ(code, "invalid-argument") << message.toStdString();
    if (!remote()) EXPECT_TRUE(message.contains(embeddedWords)) << message.toStdString();
    EXPECT_FALSE(run(db->doc(path).get()).exists);
  }
  std::string project_;
};

// Two texts, so that no single value reaches its own limit before the document reaches its limit.
void pad(CloudMap& fields, qint64 bytes) {
  fields.append("pad", std::string(static_cast<size_t>(bytes / 2 - 5), 'p'));  // each: its name + 1, its text + 1
  fields.append("pae", std::string(static_cast<size_t>(bytes - bytes / 2 - 5), 'q'));
}

TEST_P(StoredSizeGuard, AgreesWithTheDatabaseOnEveryKindAndAtEveryLimit) {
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
      {"mixed list",
       "sizes/list",
       {{"l", CloudList{int64_t{1}, "a", CloudMap{{"in", CloudList{true}}}, CloudMap{{"k", CloudValue()}}}}}},
      {"nested maps", "sizes/maps", {{"m", CloudMap{{"inner", CloudMap{{"deep", "x"}}}, {"empty", CloudMap{}}}}}},
      {"timestamp", "sizes/t", {{"at", CloudTimestamp{1700000000, 123456789}.toValue()}}},
      {"server time", "sizes/server", {{"updatedAt", FieldValue::serverTimestamp()}}},
      {"subcollection document", "digital_albums/album-1/pages/page-ü", {{"order", int64_t{3}}}},
      {"long names", QStringLiteral("a-long-collection-name/") + QString(400, u'd'), {{std::string(1500, 'k'), 1.0}}},
      {"many small fields", "sizes/many",
       [] {
         CloudMap m;
         for (int i = 0; i < 3000; ++i)
           m.append("f" + std::to_string(i), i % 2 ? CloudValue(int64_t{i}) : CloudValue());
         return m;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qint64 room = kMaxDocumentStoredSize - storedDocumentSize(c.path, c.fields);
    CloudMap over = c.fields;
    pad(over, room + 1);
    ASSERT_EQ(storedDocumentSize(c.path, over), kMaxDocumentStoredSize + 1);
    EXPECT_FALSE(fitsInDocument(c.path, over));
    expectRefused(c.path, over, "its size (1,048,577 bytes) exceeds the maximum allowed size of 1,048,576 bytes");

    CloudMap limit = c.fields;
    pad(limit, room);
    EXPECT_TRUE(fitsInDocument(c.path, limit));
    const auto [code, message] = failureOf(db->doc(c.path).set(limit));
    ASSERT_TRUE(code.isEmpty()) << message.toStdString();
    const DocumentSnapshot stored = run(db->doc(c.path).get());
    ASSERT_TRUE(stored.exists);
    EXPECT_EQ(storedDocumentSize(c.path, stored.data), kMaxDocumentStoredSize);  // the same once read back
  }

  // One value or name past its own limit, in a document well within its whole size.
  struct Single {
    const char* name;
    CloudMap fitting;
    CloudMap past;
    const char* words;
  };
  const std::string text(static_cast<size_t>(kMaxValueStoredSize), 't');
  const std::vector<uint8_t> bytes(static_cast<size_t>(kMaxValueStoredSize), 0x5a);
  const std::vector<Single> singles = {
      {"text", {{"s", text}}, {{"s", text + "t"}}, "the value of its field \"s\" is longer than 1,048,487 bytes"},
      {"bytes in a list",
       {{"l", CloudList{bytes}}},
       {{"l", CloudList{[&] {
           auto more = bytes;
           more.push_back(0);
           return CloudValue(more);
         }()}}},
       "the value of its field \"l\" is longer"},
      {"multi-byte text in a map",
       {{"m", CloudMap{{"in", std::string(static_cast<size_t>(kMaxValueStoredSize - 2), 'x') + "\xc3\xa9"}}}},
       {{"m", CloudMap{{"in", std::string(static_cast<size_t>(kMaxValueStoredSize - 1), 'x') + "\xc3\xa9"}}}},
       "the value of its field \"m.in\" is longer"},
      {"field name", {{std::string(1500, 'n'), true}}, {{std::string(1501, 'n'), true}}, "is longer than 1,500 bytes"},
  };
  for (const Single& c : singles) {
    SCOPED_TRACE(c.name);
    const QString path = QStringLiteral("single/") + QString::fromLatin1(c.name).replace(u' ', u'-');
    EXPECT_TRUE(fitsInDocument(path, c.fitting));
    const auto [code, message] = failureOf(db->doc(path).set(c.fitting));
    ASSERT_TRUE(code.isEmpty()) << message.toStdString();
    EXPECT_TRUE(run(db->doc(path).get()).exists);
    run(db->doc(path).remove());
    EXPECT_FALSE(fitsInDocument(path, c.past));
    EXPECT_LE(storedDocumentSize(path, c.past), kMaxDocumentStoredSize);
    EXPECT_TRUE(oversizedField(c.past).has_value());
    expectRefused(path, c.past, c.words);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, StoredSizeGuard, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "remote_database" : "embedded_database"; });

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
