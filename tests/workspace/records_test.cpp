// Project and access records: stored forms, text forms and reading them back.
#include <gtest/gtest.h>

#include "core/utils/date_time.h"
#include "features/home/data/models/project_model.h"
#include "features/home/domain/entities/project_entity.h"

namespace tarnovella {
namespace {

// The expected texts below carry no zone, so the times are built from local wall-clock time and
// match whatever zone the machine is in. micros is added on top of ms: 250 and 123 give a fraction
// of .250123.
DateTime localTime(int y, int mo, int d, int h, int mi, int s, int ms, int micros = 0) {
  const QDateTime local(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
  return DateTime::fromMicrosecondsSinceEpoch(local.toMSecsSinceEpoch() * 1000 + micros);
}

TEST(DateForms, StoredAndShownTextsKeepMicrosecondsOnlyWhenThereAreAny) {
  struct Case {
    DateTime time;
    const char* iso;
    const char* shown;
  };
  // The fraction has six digits when there are microseconds, zeros included (0 ms and 7 µs give
  // .000007), and three digits otherwise.
  const std::vector<Case> cases = {
      {localTime(2024, 5, 17, 9, 30, 15, 250, 123), "2024-05-17T09:30:15.250123", "2024-05-17 09:30:15.250123"},
      {localTime(2024, 5, 17, 9, 30, 15, 250), "2024-05-17T09:30:15.250", "2024-05-17 09:30:15.250"},
      {localTime(2024, 1, 2, 3, 4, 5, 0, 7), "2024-01-02T03:04:05.000007", "2024-01-02 03:04:05.000007"},
      {localTime(1999, 12, 31, 23, 59, 59, 999, 999), "1999-12-31T23:59:59.999999", "1999-12-31 23:59:59.999999"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.time.toIso8601String(), c.iso);
    EXPECT_EQ(c.time.toString(), c.shown);
    // Reading back must take a text without a zone as local time, or the result would be off by
    // the machine's offset.
    const auto parsed = DateTime::parseIso(QString::fromLatin1(c.iso));
    ASSERT_TRUE(parsed.has_value()) << c.iso;
    EXPECT_EQ(*parsed, c.time) << c.iso;
  }
}

TEST(DateForms, ZonesAreConvertedAndNonsenseIsRefused) {
  const auto utc = DateTime::parseIso("2024-05-17T09:30:15.250123Z");
  ASSERT_TRUE(utc);
  EXPECT_EQ(utc->microsecondsSinceEpoch(), 1'715'938'215'250'123);
  // 11:30 at two hours ahead and 04:30 at five hours behind are both 09:30 UTC. The offset is read
  // with or without its colon.
  EXPECT_EQ(DateTime::parseIso("2024-05-17T11:30:15.250123+02:00"), utc);
  EXPECT_EQ(DateTime::parseIso("2024-05-17T04:30:15.250123-0500"), utc);
  // Rounding would turn .2501239 into .250124; the expected value ends in 123.
  EXPECT_EQ(DateTime::parseIso("2024-05-17T09:30:15.2501239Z"), utc) << "digits past the microsecond are dropped";
  for (const char* bad :
       {"", "yesterday", "2024-13-01T00:00:00", "2024-02-30T00:00:00", "2024-05-17", "2024-05-17T25:00:00"}) {
    EXPECT_FALSE(DateTime::parseIso(QString::fromLatin1(bad)).has_value()) << bad;
  }
  // parse throws where parseIso returns an empty optional.
  EXPECT_THROW(DateTime::parse("nope"), std::invalid_argument);
  // Milliseconds since the epoch drop the fraction of a millisecond, also before 1970.
  EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(1'999).millisecondsSinceEpoch(), 1);
  // Rounding goes down, not towards zero: -1 µs lies in millisecond -1, while plain integer
  // division would give 0.
  EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(-1).millisecondsSinceEpoch(), -1);
}

TEST(ProjectRecords, MapsTextFormsAndEquality) {
  ProjectModel model{"p1", "Lakeside", "", localTime(2024, 5, 17, 9, 30, 15, 250, 123),
                     localTime(2024, 5, 18, 10, 0, 0, 0)};
  EXPECT_EQ(model.toString(),
            "ProjectModel(id: p1, name: Lakeside, imageUrl: , createdAt: 2024-05-17 09:30:15.250123, "
            "updatedAt: 2024-05-18 10:00:00.000)");
  // The JSON is compared as one text, so key order and the lack of spaces count too.
  EXPECT_EQ(model.toJson(), R"({"id":"p1","name":"Lakeside","imageUrl":"","createdAt":"2024-05-17T09:30:15.250123",)"
                            R"("updatedAt":"2024-05-18T10:00:00.000"})");
  EXPECT_EQ(ProjectModel::fromMap(model.toMap()), model);

  const ProjectEntity entity = ProjectEntity::fromModel(model);
  EXPECT_EQ(entity.toModel(), model);
  EXPECT_EQ(std::hash<ProjectEntity>()(entity), std::hash<ProjectModel>()(model));
  ProjectEntity other = entity;
  // One microsecond is enough to make two records differ.
  other.updatedAt = DateTime::fromMicrosecondsSinceEpoch(other.updatedAt.microsecondsSinceEpoch() + 1);
  EXPECT_NE(other, entity);

  // A missing key is refused, although an empty imageUrl, as in the model above, is read back
  // without complaint.
  CloudMap missing = model.toMap();
  missing.erase("imageUrl");
  EXPECT_THROW(ProjectModel::fromMap(missing), std::invalid_argument);
  CloudMap wrongType = model.toMap();
  // A number where text belongs is refused, not converted.
  wrongType.insert_or_assign("id", int64_t{1});
  EXPECT_THROW(ProjectModel::fromMap(wrongType), std::invalid_argument);
}

TEST(ProjectRecords, AccessRecordStoresWholeMilliseconds) {
  // The last three digits, 987 µs, are lost in the stored form: 1'700'000'000'123'987 µs becomes
  // 1'700'000'000'123 ms.
  const UserAccessModel access{"u1", "p1", "admin", DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'123'987)};
  EXPECT_EQ(access.documentId(), "u1_p1");
  const CloudMap map = access.toMap();
  ASSERT_NE(map.lookup("createdAt"), nullptr);
  EXPECT_EQ(*map.lookup("createdAt"), CloudValue(int64_t{1'700'000'000'123}));
  EXPECT_EQ(access.toJson(), R"({"userId":"u1","projectId":"p1","role":"admin","createdAt":1700000000123})");
  // Only the start is compared, because the printed time depends on the local zone.
  EXPECT_TRUE(access.toString().startsWith("UserAccessModel(userId: u1, projectId: p1, role: admin, createdAt: "));
}

}  // namespace
}  // namespace tarnovella
