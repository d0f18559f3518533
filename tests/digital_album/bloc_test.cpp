// The album state holder on the real repository and the cloud stand-in: what it publishes for each event
// and outcome, the union values themselves, a second instance, and the marks of running generations.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include "core/bloc/dev_log.h"
#include "support/album_bloc_fixture.h"

namespace tarnovella {
namespace {

using testing::albumOfCount;
using testing::albumRecord;
using testing::albumWithPages;
using testing::run;
using State = DigitalAlbumState;
using Event = DigitalAlbumEvent;

const QString kAddPageText = QStringLiteral(
    "Failed to add image to album. Please check your internet connection and try again. If the problem persists, "
    "the image file might be corrupted.");

// "Album a1 draft [A.jpg:1 B.jpg:2]": name, status and pages (file name and order) of an album.
QString brief(const DigitalAlbumEntity& album) {
  QString text = album.name + u' ' + albumStatusName(album.status);
  QStringList pages;
  for (const AlbumPageEntity& page : album.pages)
    pages << page.fileName.value_or(page.id) + u':' + QString::number(page.order);
  if (!pages.isEmpty()) text += QStringLiteral(" [") + pages.join(u' ') + u']';
  return text;
}
QString names(const DigitalAlbumList& albums) {
  QStringList out;
  for (const DigitalAlbumEntity& album : albums) out << album.name;
  return u'[' + out.join(QStringLiteral(", ")) + u']';
}
QString briefs(const DigitalAlbumList& albums) {
  QStringList out;
  for (const DigitalAlbumEntity& album : albums) out << brief(album);
  return u'[' + out.join(QStringLiteral(", ")) + u']';
}

// A published state in a line: the case, then what a reader of the screen would see of it.
QString describe(const State& state) {
  return state.when(
      [](const State::Initial&) { return QStringLiteral("initial"); },
      [](const State::Loading&) { return QStringLiteral("loading"); },
      [](const State::Loaded& s) { return QStringLiteral("loaded(") + briefs(s.albums) + u')'; },
      [](const State::AlbumCreated& s) {
        return QStringLiteral("albumCreated(") + brief(s.album) + QStringLiteral("; ") + names(s.albums) + u')';
      },
      [](const State::AlbumUpdated& s) {
        return QStringLiteral("albumUpdated(") + brief(s.album) + QStringLiteral("; ") + names(s.albums) + u')';
      },
      [](const State::AlbumGenerated& s) {
        return QStringLiteral("albumGenerated(") + brief(s.album) + QStringLiteral("; ") + names(s.albums) + u')';
      },
      [](const State::AlbumShared& s) {
        return QStringLiteral("albumShared(") + s.shareInfo.albumId + QStringLiteral("; ") + names(s.albums) + u')';
      },
      [](const State::Failed& s) {
        return QStringLiteral("failed(") + s.message + (s.albums ? QStringLiteral("; over ") + briefs(*s.albums) : "") +
               u')';
      });
}

class AlbumBloc : public testing::AlbumBlocFixture {
 protected:
  QStringList publishedLines() const {
    QStringList lines;
    for (const State& state : published) lines << describe(state);
    return lines;
  }
  void start(const QString& projectId = QStringLiteral("p1")) { add(Event::Started{projectId}); }
  Event::AddPage page(const QString& albumId, const QString& fileName, qint64 order) {
    return {.albumId = albumId,
            .imageUrl = QStringLiteral("https://images.example/") + fileName,
            .thumbnailUrl = std::nullopt,
            .order = order,
            .fileName = fileName,
            .fileSizeBytes = 2048};
  }
  QString createdId() const {
    for (const State& state : published)
      if (const auto* created = state.as<State::AlbumCreated>()) return created->album.id;
    return {};
  }
};

class AlbumBlocPublishes;
struct PublishedCase {
  const char* name;
  std::function<void(AlbumBlocPublishes&)> act;
  QStringList expected;
};
void PrintTo(const PublishedCase& c, std::ostream* os) { *os << c.name; }

class AlbumBlocPublishes : public AlbumBloc, public ::testing::WithParamInterface<PublishedCase> {
 public:
  // gtest's fixtures are protected inside; the cases reach them through these.
  using AlbumBloc::add;
  using AlbumBloc::createdId;
  using AlbumBloc::page;
  using AlbumBloc::putAlbum;
  using AlbumBloc::putAlbumWithImages;
  using AlbumBloc::settle;
  using AlbumBloc::start;
  using testing::CloudChannelFixture::faults;
  std::shared_ptr<DigitalAlbumBloc>& holder() { return bloc; }
  testing::RepositoryWithFailingRead& repo() { return *repository; }
  std::vector<State>& states() { return published; }
};

const DigitalAlbumModel abc = albumWithPages("a1", {{"A", 1}, {"B", 2}, {"C", 3}});

const PublishedCase kPublished[] = {
    {"StartOfAnEmptyProject", [](AlbumBlocPublishes& f) { f.start("empty"); }, {"loading", "loaded([])"}},
    {"TwoRefreshesAtOncePublishOneOfEach",
     [](AlbumBlocPublishes& f) {
       f.holder()->add(Event::Refresh{"empty"});
       f.add(Event::Refresh{"empty"});
     },
     {"loading", "loaded([])"}},
    {"AFailingRefresh",
     [](AlbumBlocPublishes& f) {
       f.faults().failNext("query", 1, "unavailable", "The service is currently unavailable.");
       f.add(Event::Refresh{"p1"});
     },
     {"loading",
      "failed(An error occurred: Failed to get albums: [cloud_firestore/unavailable] The service is currently "
      "unavailable.)"}},
    {"CreateFromLoadedPutsTheNewAlbumFirstWithoutAListing",
     [](AlbumBlocPublishes& f) {
       f.putAlbum(albumRecord("a1"));
       f.start();
       // A listing now would fail and show.
       f.faults().failNext("query", 1, "unavailable");
       f.add(Event::CreateAlbum{"p1", "Spring", std::nullopt});
       f.faults().clear();
     },
     {"loading", "loaded([Album a1 draft])", "albumCreated(Spring draft; [Spring, Album a1])"}},
    {"ABlankNameIsRefused",
     [](AlbumBlocPublishes& f) {
       f.add(Event::CreateAlbum{"p1", "   ", {}});
     },
     {"failed(Validation failed)"}},
    {"APageForAFullAlbumGivesTheAddPageText",
     [](AlbumBlocPublishes& f) {
       f.putAlbum(albumOfCount("a1", 50));
       f.start();
       f.add(f.page("a1", "more.jpg", 51));
     },
     {"loading",
      "loaded([Album a1 draft " +
          [] {
            QStringList pages;
            for (int i = 1; i <= 50; ++i) pages << QStringLiteral("p%1.jpg:%1").arg(i);
            return u'[' + pages.join(u' ') + u']';
          }() +
          "])",
      "failed(" + kAddPageText + ")"}},
    {"TheSecondPageResultReloadsTheList",
     [](AlbumBlocPublishes& f) {
       f.putAlbum(albumRecord("a1"));
       f.start();
       f.putAlbum(albumRecord("a9"));  // only a reload shows it
       f.add(f.page("a1", "one.jpg", 1));
       f.add(f.page("a1", "two.jpg", 2));
     },
     {"loading", "loaded([Album a1 draft])", "albumUpdated(Album a1 draft [one.jpg:1]; [Album a1])",
      "albumUpdated(Album a1 draft [one.jpg:1 two.jpg:2]; [Album a1, Album a9])"}},
    {"DeleteAfterCreateHasNoProjectToReload",
     [](AlbumBlocPublishes& f) {
       f.add(Event::CreateAlbum{"p1", "Spring", std::nullopt});
       f.add(Event::DeleteAlbum{f.createdId()});
     },
     {"albumCreated(Spring draft; [Spring])",
      "failed(Album deleted but unable to refresh list: project ID not available)"}},
    {"DeleteFromLoadedDropsTheAlbum",
     [](AlbumBlocPublishes& f) {
       f.putAlbum(albumRecord("a1"));
       f.putAlbum(albumRecord("a2"));
       f.start();
       f.add(Event::DeleteAlbum{"a1"});
     },
     {"loading", "loaded([Album a1 draft, Album a2 draft])", "loaded([Album a2 draft])"}},
    {"AStoredReorderNumbersFromOneBothTimes",
     [](AlbumBlocPublishes& f) {
       f.putAlbum(abc);
       f.start();
       f.add(Event::ReorderPages{"a1", {"C", "A", "B"}});
     },
     {"loading", "loaded([Album a1 draft [A.jpg:1 B.jpg:2 C.jpg:3]])",
      "albumUpdated(Album a1 draft [C.jpg:1 A.jpg:2 B.jpg:3]; [Album a1])",
      "albumUpdated(Album a1 draft [C.jpg:1 A.jpg:2 B.jpg:3]; [Album a1])"}},
    {"ARefusedReorderGoesBackWithoutAMessage",
     [](AlbumBlocPublishes& f) {
       f.putAlbum(abc);
       f.start();
       f.faults().failNext("commit", 1, "unavailable");
       f.add(Event::ReorderPages{"a1", {"C", "A", "B"}});
     },
     {"loading", "loaded([Album a1 draft [A.jpg:1 B.jpg:2 C.jpg:3]])",
      "albumUpdated(Album a1 draft [C.jpg:1 A.jpg:2 B.jpg:3]; [Album a1])",
      "loaded([Album a1 draft [A.jpg:1 B.jpg:2 C.jpg:3]])"}},
    {"ReorderWithoutAlbums",
     [](AlbumBlocPublishes& f) {
       f.add(Event::ReorderPages{"a1", {"A"}});
     },
     {"failed(Cannot reorder pages: no albums loaded)"}},
    {"ARefusedGenerationGoesBackAndSaysWhy",
     [](AlbumBlocPublishes& f) {
       f.putAlbum(albumRecord("a1"));
       f.start();
       f.add(Event::GenerateAlbum{"a1"});
     },
     {"loading", "loaded([Album a1 draft])", "albumUpdated(Album a1 generating; [Album a1])",
      "loaded([Album a1 draft])",
      "failed(Failed to generate PDF: Album must have at least one page to generate PDF; over [Album a1 draft])"}},
    {"AGenerationEndingAfterAFailedStatePublishesNothing",
     [](AlbumBlocPublishes& f) {
       f.putAlbumWithImages(albumOfCount("a1", 2));
       f.start();
       // The generation's status write waits until the state has failed. The write follows the album's
       // second read; releasing before it is parked would leave it hanging.
       DevLogCapture log;
       f.faults().hangNext("update", 1);
       f.holder()->add(Event::GenerateAlbum{"a1"});
       ASSERT_TRUE(QTest::qWaitFor(
           [&] { return log.lines().filter(QRegularExpression("^Album a1: pages read from ")).size() >= 2; }, 10000));
       QTest::qWait(20);
       f.holder()->add(Event::ReorderPages{"elsewhere", {"p1"}});
       ASSERT_TRUE(f.holder()->state().is<State::Failed>());
       f.faults().releaseHung();
       f.settle();
     },
     {"loading", "loaded([Album a1 draft [p1.jpg:1 p2.jpg:2]])",
      "albumUpdated(Album a1 generating [p1.jpg:1 p2.jpg:2]; [Album a1])", "failed(Album not found for reordering)"}},
    {"AShareWhoseReReadFails",
     [](AlbumBlocPublishes& f) {
       f.putAlbum(albumRecord("a1", "p1", AlbumStatus::ready));
       f.start();
       f.repo().failNextRead = "Failed to get digital album: [cloud_firestore/unavailable] gone";
       f.add(Event::ShareAlbum{"a1"});
     },
     {"loading", "loaded([Album a1 ready])",
      "failed(Album shared but failed to refresh: Failed to get digital album: [cloud_firestore/unavailable] gone)"}},
};

TEST_P(AlbumBlocPublishes, InThisOrder) {
  GetParam().act(*this);
  settle();
  EXPECT_EQ(publishedLines(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, AlbumBlocPublishes, ::testing::ValuesIn(kPublished),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AlbumBloc, ARefusedNameStoresNothingAndAGenerationLeftBehindEndsReady) {
  add(Event::CreateAlbum{"p1", "   ", std::nullopt});
  EXPECT_TRUE(run(db->collection("digital_albums").get()).empty());

  // Stored as generating by a run that never ended: not marked, generated again, and ready.
  putAlbumWithImages(albumOfCount("a1", 1, AlbumStatus::generating));
  start();
  EXPECT_FALSE(DigitalAlbumBloc::isGenerationRunning("a1"));
  std::vector<bool> markedWhenShown;
  auto watch = bloc->listen([&](const State& state) {
    if (const auto* updated = state.as<State::AlbumUpdated>())
      markedWhenShown.push_back(DigitalAlbumBloc::isGenerationRunning(updated->album.id));
    if (state.is<State::AlbumGenerated>()) markedWhenShown.push_back(DigitalAlbumBloc::isGenerationRunning("a1"));
  });
  add(Event::GenerateAlbum{"a1"});
  watch.cancel();
  EXPECT_EQ(markedWhenShown, (std::vector<bool>{true, false}));
  EXPECT_FALSE(DigitalAlbumBloc::isGenerationRunning("a1"));
  ASSERT_TRUE(bloc->state().is<State::AlbumGenerated>()) << bloc->state().toString().toStdString();
  EXPECT_EQ(bloc->state().as<State::AlbumGenerated>()->album.status, AlbumStatus::ready);
  EXPECT_EQ(storedText("digital_albums/a1", "status"), "ready");
}

TEST_F(AlbumBloc, NoLogLineCarriesADownloadToken) {
  const DigitalAlbumModel album = putAlbumWithImages(albumOfCount("a1", 2));
  DevLogCapture log;
  start();
  add(Event::GenerateAlbum{"a1"});
  add(Event::ShareAlbum{"a1"});
  add(Event::RemovePage{"a1", "p1"});
  ASSERT_TRUE(bloc->state().is<State::AlbumUpdated>()) << bloc->state().toString().toStdString();
  ASSERT_TRUE(published.size() >= 2 && published[published.size() - 2].is<State::AlbumShared>());
  const auto* generated = std::find_if(published.begin(), published.end(), [](const State& s) {
                            return s.is<State::AlbumGenerated>();
                          })->as<State::AlbumGenerated>();
  QStringList tokens;
  for (const QString& address : {album.pages[0].imageUrl, album.pages[1].imageUrl, *generated->album.pdfUrl})
    tokens << QUrlQuery(QUrl(address)).queryItemValue("token");
  for (const QString& token : tokens) {
    ASSERT_FALSE(token.isEmpty());
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(token)) << line.toStdString();
  }
}

TEST_F(AlbumBloc, ASecondInstanceFromTheSameDependenciesWorksAlikeAndIsSilentOnceClosed) {
  putAlbum(albumRecord("a1"));
  auto second = std::make_shared<DigitalAlbumBloc>(
      bloc->repository(), bloc->createDigitalAlbumUsecase(), bloc->getDigitalAlbumUsecase(),
      bloc->addPageToAlbumUsecase(), bloc->generateDigitalAlbumUsecase(), bloc->shareDigitalAlbumUsecase());
  std::vector<State> seen;
  second->listen([&](const State& state) { seen.push_back(state); });
  second->add(Event::Started{"p1"});
  start();
  ASSERT_TRUE(testing::waitUntil([&] { return second->eventsInFlight() == 0; }));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(describe(seen[1]), "loaded([Album a1 draft])");
  EXPECT_EQ(describe(seen[1]), describe(bloc->state()));

  second->add(Event::CreateAlbum{"p1", "Late", std::nullopt});
  second->close();
  const State atClose = second->state();
  ASSERT_TRUE(testing::waitUntil([&] { return second->eventsInFlight() == 0; }));
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(second->state(), atClose);
  EXPECT_EQ(run(db->collection("digital_albums").get()).size(), 2u) << "the closed holder's create still ran";
}

TEST(DigitalAlbumUnions, CompareListsByElementAndPrintTheirTextForms) {
  const DigitalAlbumEntity album = albumRecord("a1");
  const State first = State::Loaded{std::vector<DigitalAlbumEntity>{album}, "p1"};
  const State second = State::Loaded{std::vector<DigitalAlbumEntity>{album}, "p1"};
  EXPECT_EQ(first, second) << "two lists with equal albums";
  EXPECT_EQ(first.hashCode(), second.hashCode());
  EXPECT_NE(first, (State::Loaded{std::vector<DigitalAlbumEntity>{album, album}, "p1"}));
  const Event reorder = Event::ReorderPages{"a", {"p1", "p2"}};
  EXPECT_EQ(reorder, (Event::ReorderPages{"a", std::vector<QString>{"p1", "p2"}}));
  EXPECT_NE(reorder, (Event::ReorderPages{"a", {"p2", "p1"}}));

  EXPECT_EQ(State(State::Initial{}).toString(), "DigitalAlbumState.initial()");
  EXPECT_EQ(State(State::Loading{}).toString(), "DigitalAlbumState.loading()");
  EXPECT_EQ(reorder.toString(), "DigitalAlbumEvent.reorderPages(albumId: a, pageIds: [p1, p2])");
  EXPECT_EQ(State(State::Failed{"No"}).toString(), "DigitalAlbumState.failed(message: No, albums: null)");
  EXPECT_EQ(State(State::Loaded{{}, "p1"}).toString(), "DigitalAlbumState.loaded(albums: [], projectId: p1)");
  EXPECT_EQ(Event(Event::AddPage{"a", "u", std::nullopt, 3, "f.jpg", 10}).toString(),
            "DigitalAlbumEvent.addPage(albumId: a, imageUrl: u, thumbnailUrl: null, order: 3, fileName: f.jpg, "
            "fileSizeBytes: 10)");
  EXPECT_EQ(Event(Event::CreateAlbum{"p", "n", std::nullopt}).toString(),
            "DigitalAlbumEvent.createAlbum(projectId: p, name: n, description: null)");

  // The screens read states through when / maybeWhen.
  const QString seen = first.maybeWhen([](const State::Loaded& s) { return s.projectId; },
                                       orElse([] { return QStringLiteral("other"); }));
  EXPECT_EQ(seen, "p1");
  EXPECT_EQ(State(State::Loading{}).maybeWhen([](const State::Loaded&) { return 1; }, orElse([] { return 0; })), 0);
}

}  // namespace
}  // namespace tarnovella
