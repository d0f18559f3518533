// Portfolio records and their document form: equality by list identity, copies, text forms, the strict
// reading of stored documents and their dates.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <type_traits>

#include "core/bloc/text_form.h"
#include "support/portfolio_samples.h"
#include "support/scoped_time_zone.h"

namespace tarnovella {
namespace {

using testing::fullPortfolio;
using testing::localTime;
using testing::ScopedTimeZone;

// The three helpers return references into the document they are given, so an assignment through
// them changes that document and not a copy. std::get throws std::bad_variant_access when the key
// holds another kind of value, which stops a test that names a wrong path.
CloudMap& child(CloudMap& map, const char* key) { return std::get<CloudMap>(map[CloudValue(key)]); }
CloudList& array(CloudMap& map, const char* key) { return std::get<CloudList>(map[CloudValue(key)]); }
// Reaches a map inside a list: element(m, "galleries", 1)["order"] is the value that the reader's
// errors call "galleries[1].order".
CloudMap& element(CloudMap& map, const char* key, std::size_t index) {
  return std::get<CloudMap>(array(map, key).at(index));
}

// The two sides have types of their own because a PortfolioModel is also compared with a
// PortfolioEntity, and == has to agree from either side. Hash codes are compared for equal records
// alone, since unequal ones may share a hash.
template <typename A, typename B>
void expectEquality(const char* what, const A& a, const B& b, bool equal) {
  SCOPED_TRACE(what);
  EXPECT_EQ(a == b, equal);
  EXPECT_EQ(b == a, equal);
  if (equal) {
    EXPECT_EQ(a.hashCode(), b.hashCode());
  }
}

// Two records whose lists hold equal items still differ unless they share the same list. Most
// cases change a single thing against the base, so a failing trace names the field whose
// comparison broke.
TEST(PortfolioRecords, EqualityAndHashCompareListsByIdentity) {
  const PortfolioEntity base = fullPortfolio();
  PortfolioEntity rebuilt = base;
  // The items are equal to the old ones, but building from a fresh vector makes a new list. That
  // alone must make the records unequal.
  rebuilt.galleries = std::vector<PortfolioGalleryItem>(base.galleries.items());
  PortfolioProject retagged = base.projects[0];
  retagged.tags = std::vector<QString>(retagged.tags.items());
  PortfolioTheme plain;
  plain.id = "th";
  PortfolioTheme plainToo = plain;
  // Assigns the value the copy already has, so the two themes still agree in every field. The case
  // using them checks that two absent font sizes count as equal.
  plainToo.portfolioId = plain.portfolioId;
  PortfolioEntity later = base;
  // One microsecond is the smallest step the epoch value can take, so a comparison that rounded to
  // milliseconds would be caught here.
  later.updatedAt = DateTime::fromMicrosecondsSinceEpoch(base.updatedAt.microsecondsSinceEpoch() + 1);

  expectEquality("a copy shares the lists", base, PortfolioEntity(base), true);
  expectEquality("copyWith without changes shares the lists", base, base.copyWith(), true);
  // Turning an entity into its document form must hand the lists over as they are. Rebuilding them
  // there would break this case, as the read-back case after it shows.
  expectEquality("the document form and its entity", PortfolioModel::fromEntity(base), base, true);
  expectEquality("a read-back document has lists of its own",
                 PortfolioModel::fromMap(PortfolioModel::fromEntity(base).toMap()), base, false);
  expectEquality("equal photos in another list", base, rebuilt, false);
  expectEquality("equal tags in another list", base.projects[0], retagged, false);
  expectEquality("two themes without a font size", plain, plainToo, true);
  expectEquality("one theme with a font size", plain, plain.copyWith({.fontSize = 16.0}), false);
  expectEquality("another status", base, base.copyWith({.status = PortfolioStatus::published}), false);
  expectEquality("dates a microsecond apart", base, later, false);
  expectEquality("records made without lists share the empty one", PortfolioEntity{"a", "A"}, PortfolioEntity{"a", "A"},
                 true);
}

// copyWith takes a set of optional replacements. Since equality goes by list identity, comparing a
// copy with its source also proves that lists not passed were shared and not rebuilt.
TEST(PortfolioRecords, CopiesReplaceOnlyWhatIsGiven) {
  const PortfolioEntity base = fullPortfolio();
  const PortfolioModel model = PortfolioModel::fromEntity(base);
  // A copy of the document form has to stay a document form. If the call returned the entity type,
  // toMap and toJson would be lost on the result.
  static_assert(std::is_same_v<decltype(model.copyWith()), PortfolioModel>);
  static_assert(std::is_same_v<decltype(base.copyWith()), PortfolioEntity>);

  const SharedList<PortfolioGalleryItem> photos = {testing::galleryItem("g9", 9)};
  const PortfolioModel published = model.copyWith({.galleries = photos, .status = PortfolioStatus::published});
  // Passes only if the copy holds this very list, because equal photos in another list would
  // compare unequal.
  EXPECT_EQ(published.galleries, photos);
  EXPECT_EQ(published.status, PortfolioStatus::published);
  // Undoes both replacements, passing the base's own gallery list back. An equal list built anew
  // would make this comparison fail even with every value right.
  EXPECT_EQ(published.copyWith({.galleries = base.galleries, .status = PortfolioStatus::draft}), base)
      << "everything else carried over, lists shared";

  // An absent argument keeps the value, also for optional fields: a copy cannot clear a colour.
  const PortfolioTheme theme = base.theme;
  // Passing nullopt is the same as leaving the argument out, so the colour from the sample stays
  // "#112233".
  EXPECT_EQ(theme.copyWith({.customPrimaryColor = std::nullopt}).customPrimaryColor, "#112233");
  const PortfolioTheme recoloured = theme.copyWith({.customPrimaryColor = "#abcdef", .showSocialLinks = true});
  EXPECT_EQ(recoloured.customPrimaryColor, "#abcdef");
  EXPECT_TRUE(recoloured.showSocialLinks);
  // Putting both changed fields back must give the first theme again, so nothing else may have
  // moved. It also shows that false counts as a given value and not as an absent one.
  EXPECT_EQ(recoloured.copyWith({.customPrimaryColor = "#112233", .showSocialLinks = false}), theme);

  const PortfolioGalleryItem photo = base.galleries[0];
  const PortfolioGalleryItem retitled = photo.copyWith({.title = "Sunset"});
  EXPECT_EQ(retitled.title, "Sunset");
  EXPECT_EQ(retitled.category, "weddings");
  EXPECT_EQ(retitled.description, std::nullopt);
  // The title is optional in the replacements, so the original value can be passed straight back
  // to restore the photo.
  EXPECT_EQ(retitled.copyWith({.title = photo.title}), photo);
}

// The texts are compared literally, including field order. An absent optional prints as null, an
// enumeration with its type name, and a whole-valued double keeps its decimal, as in 16.0.
TEST(PortfolioRecords, TextForms) {
  const PortfolioEntity p = fullPortfolio();
  EXPECT_EQ(p.contactInfo.toString(),
            "ContactInfo(email: hello@lakeside.test, phone: null, website: null, address: null, city: Annecy, "
            "state: null, country: null, postalCode: null)");
  EXPECT_EQ(p.socialLinks[0].toString(),
            "SocialLink(id: l1, portfolioId: pf1, platform: SocialPlatform.instagram, "
            "url: https://instagram.test/lakeside, label: null, order: 0, createdAt: 2024-03-05 14:00:00.000)");
  EXPECT_EQ(p.projects[0].toString(),
            "PortfolioProject(id: pr1, portfolioId: pf1, name: Alpine wedding, description: Two days in the "
            "mountains, imageUrl: null, projectId: null, clientName: M. & J., projectDate: 2023-08-12 00:00:00.000, "
            "tags: [wedding, alps], order: 0, createdAt: 2024-03-02 11:00:00.000)");
  EXPECT_TRUE(
      p.theme.toString().contains("layout: PortfolioLayout.masonry, colorScheme: PortfolioColorScheme.custom, "
                                  "customPrimaryColor: #112233, customSecondaryColor: null, fontFamily: Inter, "
                                  "fontSize: 16.0, showLogo: true"));
  // The full text is long, so its start, the opening of the gallery list and its end are checked
  // apart. The two dates at the end show the rule for fractions: three digits when the
  // microseconds are zero, six otherwise, as in .125456.
  const QString text = p.toString();
  EXPECT_TRUE(
      text.startsWith("PortfolioEntity(id: pf1, name: Lakeside Studio, description: Weddings and portraits by "
                      "the lake, profileImageUrl: http://127.0.0.1/profile.jpg, logoUrl: null, "
                      "contactInfo: ContactInfo(email: hello@lakeside.test, "));
  EXPECT_TRUE(text.contains(", galleries: [PortfolioGalleryItem(id: g1, "));
  EXPECT_TRUE(
      text.endsWith(", status: PortfolioStatus.draft, createdAt: 2024-03-01 09:00:00.000, "
                    "updatedAt: 2024-03-06 09:15:30.125456)"));
  EXPECT_EQ(PortfolioModel::fromEntity(p).toString(), text) << "the document form prints as its record";

  // Enumerations: values in their order, with names and indexes.
  EXPECT_EQ(toText(enumValues<SocialPlatform>()),
            "[SocialPlatform.instagram, SocialPlatform.facebook, SocialPlatform.linkedin, SocialPlatform.twitter, "
            "SocialPlatform.youtube, SocialPlatform.tiktok, SocialPlatform.pinterest, SocialPlatform.website, "
            "SocialPlatform.other]");
  EXPECT_EQ(toText(enumValues<PortfolioStatus>()),
            "[PortfolioStatus.draft, PortfolioStatus.published, PortfolioStatus.archived]");
  EXPECT_EQ(toText(enumValues<PortfolioLayout>()),
            "[PortfolioLayout.grid, PortfolioLayout.masonry, PortfolioLayout.carousel, PortfolioLayout.list]");
  EXPECT_EQ(enumName(PortfolioColorScheme::adobeBlue), "adobeBlue");
  // Indexes count from 0 in declaration order, so 3 makes custom the fourth colour scheme.
  // Inserting a value before it would shift this number.
  EXPECT_EQ(enumIndex(PortfolioColorScheme::custom), 3);
}

// The first part compares a whole document literally, which fixes the order of the keys as well as
// their presence. Absent values must appear as null and empty lists as [], never be left out.
TEST(PortfolioDocument, EveryKeyIsWrittenAndJsonKeepsNumberKinds) {
  PortfolioEntity bare{"pf0", "Bare", ""};
  bare.createdAt = localTime(2024, 1, 2, 3, 4, 5, 6);
  // The extra argument is the microsecond part: 6 ms and 7 µs are written as ".006007", while the
  // date above, without it, ends in ".006".
  bare.updatedAt = localTime(2024, 1, 2, 3, 4, 5, 6, 7);
  // The theme carries dates of its own, so they need fixed values too before the text can be
  // compared literally.
  bare.theme.createdAt = bare.createdAt;
  bare.theme.updatedAt = bare.createdAt;
  EXPECT_EQ(PortfolioModel::fromEntity(bare).toJson().toStdString(),
            R"({"id":"pf0","name":"Bare","description":"","profileImageUrl":null,"logoUrl":null,)"
            R"("contactInfo":{"email":null,"phone":null,"website":null,"address":null,"city":null,"state":null,)"
            R"("country":null,"postalCode":null},"galleries":[],"projects":[],"services":[],"testimonials":[],)"
            R"("socialLinks":[],"theme":{"id":"","portfolioId":"","layout":"grid","colorScheme":"adobeBlue",)"
            R"("customPrimaryColor":null,"customSecondaryColor":null,"fontFamily":null,"fontSize":null,)"
            R"("showLogo":false,"showContactInfo":false,"showSocialLinks":false,)"
            R"("createdAt":"2024-01-02T03:04:05.006","updatedAt":"2024-01-02T03:04:05.006"},)"
            R"("status":"draft","createdAt":"2024-01-02T03:04:05.006","updatedAt":"2024-01-02T03:04:05.006007"})");

  // The reader tells whole numbers from floating-point ones, so the text must keep them apart: the
  // font size is written as 16.0, the rating as 5.
  const QString json = PortfolioModel::fromEntity(fullPortfolio()).toJson();
  for (const char* part : {R"("fontSize":16.0)", R"("rating":5,"order":0)", R"("tags":["wedding","alps"])",
                           R"("projectDate":"2023-08-12T00:00:00.000")", R"("platform":"instagram")"}) {
    EXPECT_TRUE(json.contains(QString::fromUtf8(part))) << part;
  }
}

// Each case breaks one value of a good document and expects std::invalid_argument with a message
// that gives the path of that value, list positions included.
TEST(PortfolioDocument, AReadFailsOnAnyValueOfTheWrongKindAndNamesIt) {
  struct Case {
    const char* what;
    std::function<void(CloudMap&)> change;
    const char* named;  // what the error must mention
  };
  const CloudTimestamp stamp{1'700'000'000, 0};
  // Number kinds are strict both ways: a whole 16 is refused as a font size, and 1.0 is refused as
  // an order although its value is whole. Names of enumerations must match in letter case as well.
  const std::vector<Case> cases = {
      {"status in another letter case", [](CloudMap& m) { m["status"] = "Draft"; },
       R"("status" names no PortfolioStatus value: the text "Draft")"},
      {"status that names nothing", [](CloudMap& m) { m["status"] = "pending"; }, R"("pending")"},
      {"platform in another letter case", [](CloudMap& m) { element(m, "socialLinks", 0)["platform"] = "Instagram"; },
       R"("socialLinks[0].platform" names no SocialPlatform value)"},
      {"whole-number font size", [](CloudMap& m) { child(m, "theme")["fontSize"] = int64_t{16}; },
       R"("theme.fontSize" must be a floating-point number, not the whole number 16)"},
      {"floating-point order", [](CloudMap& m) { element(m, "galleries", 1)["order"] = 1.0; },
       R"("galleries[1].order" must be a whole number, not the floating-point number 1.0)"},
      {"floating-point rating", [](CloudMap& m) { element(m, "testimonials", 0)["rating"] = 4.5; },
       R"("testimonials[0].rating" must be a whole number, not the floating-point number 4.5)"},
      {"timestamp in the theme", [stamp](CloudMap& m) { child(m, "theme")["updatedAt"] = stamp.toValue(); },
       R"("theme.updatedAt" must be text, not a timestamp)"},
      {"timestamp as a project date",
       [stamp](CloudMap& m) { element(m, "projects", 0)["projectDate"] = stamp.toValue(); }, "projects[0].projectDate"},
      {"tag that is not text",
       [](CloudMap& m) { std::get<CloudList>(element(m, "projects", 0)["tags"])[1] = int64_t{3}; },
       R"("projects[0].tags[1]" must be text, not the whole number 3)"},
      {"photo that is not a map", [](CloudMap& m) { array(m, "galleries")[1] = "g2"; },
       R"("galleries[1]" must be a map, not the text "g2")"},
      {"no updatedAt", [](CloudMap& m) { m.erase("updatedAt"); }, R"("updatedAt" is missing)"},
      {"null name", [](CloudMap& m) { m["name"] = CloudValue(); }, R"("name" is null)"},
      {"date that does not parse", [](CloudMap& m) { m["createdAt"] = "yesterday"; },
       R"("createdAt" is not a date: the text "yesterday")"},
      {"contact field that is not text", [](CloudMap& m) { child(m, "contactInfo")["phone"] = int64_t{112}; },
       R"("contactInfo.phone" must be text)"},
      {"list that is a map", [](CloudMap& m) { m["services"] = CloudMap{}; },
       R"("services" must be an array, not a map)"},
  };
  const CloudMap good = PortfolioModel::fromEntity(fullPortfolio()).toMap();
  // Shows that the unchanged document reads without an error, so each failure below can only come
  // from the change its case makes.
  ASSERT_NO_THROW(PortfolioModel::fromMap(good));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts again from the good document, so that the broken value of one case cannot cause the
    // error expected of the next.
    CloudMap bad = good;
    c.change(bad);
    // The message has to be inspected, so the exception is caught here. Another exception type
    // passes this handler by and fails the test.
    try {
      PortfolioModel::fromMap(bad);
      ADD_FAILURE() << "read without an error";
    } catch (const std::invalid_argument& error) {
      // Looks for a part of the message, since some cases give just a fragment, such as the path
      // "projects[0].projectDate".
      EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QString::fromUtf8(c.named))) << error.what();
    }
  }
}

TEST(PortfolioDocument, OptionalKeysUnknownKeysAndStoredOrder) {
  CloudMap stored = PortfolioModel::fromEntity(fullPortfolio()).toMap();
  stored.erase("profileImageUrl");
  stored.erase("logoUrl");
  // The key itself stays and holds an empty map; its fields are the ones missing. That must read
  // as a ContactInfo with nothing set.
  stored["contactInfo"] = CloudMap{};
  // Keys the records have no field for must not make the read fail, and they are gone when the
  // document is written again.
  stored["userId"] = "u1";
  stored["publicSlug"] = "lakeside";
  std::swap(array(stored, "galleries")[0], array(stored, "galleries")[1]);  // order values 1, 0

  const PortfolioModel read = PortfolioModel::fromMap(stored);
  EXPECT_EQ(read.profileImageUrl, std::nullopt);
  EXPECT_EQ(read.logoUrl, std::nullopt);
  EXPECT_EQ(read.contactInfo, ContactInfo{});
  ASSERT_EQ(read.galleries.size(), 2u);
  EXPECT_EQ(read.galleries[0].id, "g2") << "the stored order stands, not the order values";
  EXPECT_EQ(read.galleries[0].order, 1);

  // Writing it again gives every key back, absent values as null, and no owner.
  CloudMap expected = PortfolioModel::fromEntity(fullPortfolio()).toMap();
  // The sample has a profile picture but no logo, so this is the one erased key whose value
  // differs after the round trip; "logoUrl" was null before.
  expected["profileImageUrl"] = CloudValue();
  expected["contactInfo"] = ContactInfoModel{}.toMap();
  std::swap(array(expected, "galleries")[0], array(expected, "galleries")[1]);
  // The expected map has neither "userId" nor "publicSlug", so the comparison also fails if an
  // unknown key is carried through.
  EXPECT_EQ(read.toMap(), expected);
}

TEST(PortfolioDocument, DatesAreLocalWallClockTextsReadFromAnyZone) {
  // The zone is fixed because written texts depend on it. In May, Paris is two hours ahead of UTC,
  // so 09:30:15Z is written as 11:30:15.
  const ScopedTimeZone paris("Europe/Paris");
  CloudMap stored = PortfolioModel::fromEntity(fullPortfolio()).toMap();
  stored["createdAt"] = "2024-05-17T09:30:15.250123Z";
  stored["updatedAt"] = "2024-05-17T11:30:15.250+02:00";
  const PortfolioModel read = PortfolioModel::fromMap(stored);
  // Both stored texts name the same second, 1715938215 after the epoch, one as UTC and one with an
  // offset. They differ by the 123 microseconds that the second text lacks.
  EXPECT_EQ(read.createdAt.microsecondsSinceEpoch(), 1'715'938'215'250'123);
  EXPECT_EQ(read.updatedAt.microsecondsSinceEpoch(), 1'715'938'215'250'000);
  const CloudMap written = read.toMap();
  EXPECT_EQ(*written.lookup("createdAt"), CloudValue("2024-05-17T11:30:15.250123")) << "written as local time";
  EXPECT_EQ(*written.lookup("updatedAt"), CloudValue("2024-05-17T11:30:15.250"));

  // Written and read on one machine, a date keeps its wall-clock time to the microsecond, whatever the zone.
  for (const char* zone : {"America/New_York", "Asia/Kathmandu"}) {
    SCOPED_TRACE(zone);
    const ScopedTimeZone local(zone);
    // Built inside the loop, after the zone is set, so that its local times belong to this zone.
    // The texts below are then the same for both zones although the instants differ.
    const PortfolioEntity p = fullPortfolio();
    const CloudMap map = PortfolioModel::fromEntity(p).toMap();
    EXPECT_EQ(*map.lookup("updatedAt"), CloudValue("2024-03-06T09:15:30.125456"));
    EXPECT_EQ(*map.lookup("createdAt"), CloudValue("2024-03-01T09:00:00.000"));
    const PortfolioModel back = PortfolioModel::fromMap(map);
    EXPECT_EQ(back.updatedAt, p.updatedAt);
    EXPECT_EQ(back.theme.updatedAt, p.theme.updatedAt);
    EXPECT_EQ(back.projects[0].projectDate, p.projects[0].projectDate);
    // Writing what was read must reproduce the first map, so repeated saving does not make dates
    // drift.
    EXPECT_EQ(back.toMap(), map);
  }
}

}  // namespace
}  // namespace tarnovella
