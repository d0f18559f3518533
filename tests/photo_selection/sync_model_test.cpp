// Random sequences of what a studio does to a photo selection, on the real state holder, data layer and cloud
// stand-in in virtual time: imports into the root and into open folders (some nested past the depth the record
// can hold), deletes at any depth, Sync All and Sync Selected, unsyncs, UnSync All, a pick written by the
// customer's gallery, Reload and a restart (a new state holder over the same stores), with commits and uploads
// that fail, hang or slow down. After every step that settles, the project's sides agree:
//  - the record's raw tree is the project's folder, every remote node has its one stored object and every
//    stored object of the project its node (ProjectTree);
//  - what the screen holds is what the record holds, the open folder included;
//  - a photo once deleted never comes back;
//  - a pick is lost only by an UnSync All or an unsync that names it, a folder above it or (for a picked
//    folder, which goes with its last file) a photo below it.
// Each seed runs a project of its own; 200 seeds in eight shards. The failing seed is printed with its steps;
// TV_SYNC_MODEL_SEED=<n> replays that one alone (every step printed, in its shard), TV_SYNC_MODEL_SEEDS=<n> runs
// seeds 1 to n, TV_SYNC_MODEL_FAULTS=fail,hang,slow (any of them) narrows the faults drawn. Virtual time moves
// only while nothing else runs, so a seed replays the same sequence of calls, faults and time-outs.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>

#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "core/services/app_functions.h"
#include "core/services/performance_settings_service.h"
#include "features/photo_selection/presentation/bloc/photo_selection_sync_rules.h"
#include "support/photo_selection_bloc_fixture.h"
#include "support/project_tree.h"
#include "support/virtual_time.h"

using namespace std::chrono_literals;

namespace tarnovella {
namespace {

using cloud::FaultInjector;
using testing::run;
using testing::waitUntil;

// "id[status](children)" of a remote tree, siblings by id; statuses left out with `withStatus` false.
std::string remoteShape(const std::vector<RemoteObjectEntity>& nodes, bool withStatus) {
  std::vector<std::string> parts;
  for (const RemoteObjectEntity& node : nodes) {
    std::string part = node.id.toStdString();
    if (withStatus) part += '[' + node.status.toStdString() + ']';
    if (node.children) part += '(' + remoteShape(*node.children, withStatus) + ')';
    parts.push_back(std::move(part));
  }
  std::sort(parts.begin(), parts.end());
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
  return text;
}

void remoteIndex(const std::vector<RemoteObjectEntity>& nodes, std::map<QString, RemoteObjectEntity>& out,
                 std::vector<QString>& above, std::map<QString, std::vector<QString>>& paths) {
  for (const RemoteObjectEntity& node : nodes) {
    out.insert_or_assign(node.id, node);
    paths[node.id] = above;
    if (node.children) {
      above.push_back(node.id);
      remoteIndex(*node.children, out, above, paths);
      above.pop_back();
    }
  }
}

struct RawIndex {
  std::map<QString, LocalObjectEntity> nodes;
  std::map<QString, std::vector<QString>> chains;  // the folder ids above each node, outermost first
};

void rawIndex(const std::vector<LocalObjectEntity>& nodes, RawIndex& index, std::vector<QString>& above) {
  for (const LocalObjectEntity& node : nodes) {
    index.nodes.insert_or_assign(node.id, node);
    index.chains[node.id] = above;
    if (node.isFolder() && node.children) {
      above.push_back(node.id);
      rawIndex(*node.children, index, above);
      above.pop_back();
    }
  }
}

RawIndex rawIndexOf(const std::vector<LocalObjectEntity>& nodes) {
  RawIndex index;
  std::vector<QString> above;
  rawIndex(nodes, index, above);
  return index;
}

bool isPick(const RemoteObjectEntity& node) { return node.status.toUpper() == u"C"; }

class SyncModel : public testing::PhotoSelectionBlocFixture {
 protected:
  void SetUp() override {
    PhotoSelectionBlocFixture::SetUp();
    if (HasFatalFailure()) return;
    PerformanceSettings custom;
    custom.batchSize = 3;
    custom.maxConcurrentUploads = 2;
    useOwnPerformanceSettings(custom);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(sources_.isValid());
  }
  void TearDown() override {
    faults().clear();
    faults().releaseHung();
    finishAll();
    PhotoSelectionBlocFixture::TearDown();
    photo_selection::setRandomFractionForTesting({});
  }

  // Turns the loop until every handler has ended, moving virtual time on to the next timer whenever nothing
  // else runs (retry waits, the flush timer, slow calls, time-outs of hung calls). False when the handlers
  // never end: they wait for a hung call.
  bool finishAll(int moves = 100000) {
    return !bloc || time.runUntil([this] { return bloc->eventsInFlight() == 0; }, moves);
  }

  // A state holder of its own over the same stores: the program started again.
  void restart() {
    subscription.cancel();
    if (bloc) bloc->close();
    auto repository = std::make_shared<PhotoSelectionRepoImpl>(std::make_shared<PhotoSelectionRemoteDatasource>());
    bloc = std::make_shared<PhotoSelectionBloc>(std::make_shared<CreateRawFileReferencesUsecase>(repository),
                                                std::make_shared<DeleteRawFileReferencesUsecase>(repository),
                                                std::make_shared<GetPhotoSelectionProjectUsecase>(repository),
                                                std::make_shared<UploadRawFileUsecase>(repository),
                                                std::make_shared<CreateRemoteFilesUsecase>(repository),
                                                std::make_shared<DeleteRemoteFilesUsecase>(repository));
    subscription = bloc->listen([this](const State&) {});
  }

  // One seed's sequence; gives the first disagreement (with the steps that led to it), or nothing.
  std::optional<std::string> runSeed(unsigned seed, bool verbose);

  QTemporaryDir sources_;
  testing::VirtualTime time{clock};
};

std::optional<std::string> SyncModel::runSeed(unsigned seed, bool verbose) {
  std::mt19937 random(seed);
  const auto below = [&](int n) { return int(random() % unsigned(n)); };
  photo_selection::setRandomFractionForTesting([] { return 0.5; });
  faults().clear();
  faults().releaseHung();
  toasts.clear();

  const QString projectId = QStringLiteral("model-%1").arg(seed);
  const QString folder = LocalStorageService::projectFolderPath(projectId).value_or(QString());
  const std::string documentPath = ("photo_selection/" + projectId).toStdString();
  const std::string objectsPath = ("projects/" + projectId).toStdString();
  putRecord(projectId, {});
  restart();
  add(Event::Started{projectId});

  std::ostringstream log;
  std::set<QString> deleted;          // ids of photos and folders deleted for good
  std::set<QString> picks;            // remote ids the customer picked, still picked
  std::set<QString> pickedSinceLoad;  // picks the state holder has not read yet
  int sourceCount = 0;

  const auto memory = [&]() -> const PhotoSelectionProjectModel& { return data().project; };
  const auto stored = [&] { return storedRecord(projectId); };

  // Opens the raw folder of that id (the root for an empty id), from the root down.
  const auto openFolder = [&](const QString& id) {
    for (int i = 0; i < 64 && data().rawData && data().rawData->id != u"root"; ++i) add(Event::backToParentRawFolder{});
    if (id.isEmpty()) return;
    const RawIndex index = rawIndexOf(*memory().rawFiles);
    std::vector<QString> chain = index.chains.at(id);
    chain.push_back(id);
    for (const QString& step : chain) add(Event::OpenRawFolder{step});
  };
  // The raw folders in tree order (ids are new on every run, the order is the seed's), the root first.
  const auto rawFolders = [&] {
    std::vector<QString> ids{QString()};
    const std::function<void(const std::vector<LocalObjectEntity>&)> walk = [&](const auto& nodes) {
      for (const LocalObjectEntity& node : nodes) {
        if (!node.isFolder()) continue;
        ids.push_back(node.id);
        if (node.children) walk(*node.children);
      }
    };
    walk(*memory().rawFiles);
    return ids;
  };
  // A source tree to drop: a few photos, some in a chain of folders `depth` deep.
  const auto makeSource = [&](int depth, int photos) {
    const QString top = sources_.filePath(QStringLiteral("%1/s%2").arg(seed).arg(++sourceCount));
    QString at = top;
    for (int level = 0; level < depth; ++level) at += QStringLiteral("/L%1").arg(level);
    EXPECT_TRUE(testing::writeBytes(top + "/top.jpg", tinyPhoto()));
    for (int i = 0; i < photos; ++i)
      EXPECT_TRUE(testing::writeBytes(at + QStringLiteral("/p%1.jpg").arg(i), tinyPhoto()));
    return top;
  };
  // Some of the open folder's children, at least one when it has any.
  const auto pickSome = [&](std::vector<QString>& ids) {
    const std::vector<LocalObjectEntity>& children = *data().rawData->children;
    for (const LocalObjectEntity& child : children)
      if (below(2) == 0) ids.push_back(child.id);
    if (ids.empty() && !children.empty()) ids.push_back(children[below(int(children.size()))].id);
  };
  // The stand-in's faults, by path prefix: the project's record commits and its uploads. Which kinds are
  // drawn is TV_SYNC_MODEL_FAULTS ("fail", "hang", "slow", comma-separated; all three unless set).
  const QStringList kinds = [] {
    const QByteArray named = qgetenv("TV_SYNC_MODEL_FAULTS");
    return named.isEmpty() ? QStringList{"fail", "hang", "slow"} : QString::fromUtf8(named).split(',');
  }();
  const auto injectFaults = [&] {
    const int rules = 1 + below(2);
    for (int r = 0; r < rules; ++r) {
      const bool commit = below(2) == 0;
      const FaultInjector::Match match(commit ? "commit" : "upload", commit ? documentPath : objectsPath);
      const int count = 1 + below(3);
      const QString kind = kinds[below(int(kinds.size()))];
      if (kind == u"hang") {
        faults().hangNext(match, 1);
        log << " [hang " << match.operation << "]";
      } else if (kind == u"slow") {
        faults().slowNext(match, count, 50 + below(400));
        log << " [slow " << match.operation << " x" << count << "]";
      } else {
        faults().failNext(match, count, "unavailable", "The service is unavailable");
        log << " [fail " << match.operation << " x" << count << "]";
      }
    }
  };

  const auto check = [&](const std::string& step) -> std::optional<std::string> {
    std::ostringstream why;
    const testing::ProjectTree tree = testing::ProjectTree::read(folder, projectId);
    for (const QString& line : tree.differences()) why << "  sides: " << line.toStdString() << "\n";
    const PhotoSelectionProjectModel record = stored();
    const PhotoSelectionProjectModel& held = memory();
    if (*held.rawFiles != *record.rawFiles) why << "  the raw tree in memory is not the record's\n";
    if (remoteShape(*held.remoteFiles, false) != remoteShape(*record.remoteFiles, false))
      why << "  remote in memory " << remoteShape(*held.remoteFiles, true) << "\n  remote recorded "
          << remoteShape(*record.remoteFiles, true) << "\n";
    std::map<QString, RemoteObjectEntity> heldRemote, storedRemote;
    std::map<QString, std::vector<QString>> heldPaths, storedPaths;
    std::vector<QString> above;
    remoteIndex(*held.remoteFiles, heldRemote, above, heldPaths);
    remoteIndex(*record.remoteFiles, storedRemote, above, storedPaths);
    for (const auto& [id, node] : storedRemote) {
      const auto mine = heldRemote.find(id);
      if (mine == heldRemote.end()) continue;
      if (mine->second.status != node.status && !(isPick(node) && pickedSinceLoad.contains(id)))
        why << "  " << id.toStdString() << " shows " << mine->second.status.toStdString() << ", recorded "
            << node.status.toStdString() << "\n";
    }
    // The open folder is the record's node of the same id.
    if (data().rawData && data().rawData->id != u"root") {
      const RawIndex index = rawIndexOf(*record.rawFiles);
      const auto found = index.nodes.find(data().rawData->id);
      if (found == index.nodes.end()) {
        why << "  the open folder " << data().rawData->id.toStdString() << " is not in the record\n";
      } else if (*found->second.children != *data().rawData->children) {
        why << "  the open folder shows other children than the record's\n";
      }
    } else if (data().rawData && *data().rawData->children != *record.rawFiles) {
      why << "  the root shows other children than the record's\n";
    }
    const RawIndex raw = rawIndexOf(*record.rawFiles);
    for (const QString& id : deleted) {
      if (raw.nodes.contains(id) || storedRemote.contains(id) || heldRemote.contains(id))
        why << "  deleted " << id.toStdString() << " came back\n";
    }
    for (const QString& id : picks) {
      const auto node = storedRemote.find(id);
      if (node == storedRemote.end() || !isPick(node->second)) why << "  the pick " << id.toStdString() << " is lost\n";
    }
    if (why.str().empty()) return std::nullopt;
    return "seed " + std::to_string(seed) + ", after " + step + ":\n" + why.str() + "steps:\n" + log.str() +
           "toasts: " + toasts.join(" | ").toStdString() + "\nshown: " + bloc->state().toString().toStdString() + "\n" +
           tree.describe().toStdString();
  };

  if (auto wrong = check("start")) return wrong;
  const int steps = 8 + below(6);
  for (int n = 0; n < steps; ++n) {
    std::ostringstream step;
    const int kind = n < 2 ? 0 : below(100);  // two imports first, so that the rest has photos to work on
    const bool faulty = below(3) == 0;
    if (faulty) injectFaults();
    std::set<QString> unsynced;  // remote ids an unsync of this step may take
    std::set<QString> deleting;  // raw ids a delete of this step may take
    // The files below each picked folder now: a folder that gets a new photo reads "NS" again by the record's
    // rule (its pick no longer covers all it holds), so that pick may end with a sync.
    const auto filesBelow = [&](const PhotoSelectionProjectModel& record) {
      std::map<QString, RemoteObjectEntity> nodes;
      std::map<QString, std::vector<QString>> paths;
      std::vector<QString> above;
      remoteIndex(*record.remoteFiles, nodes, above, paths);
      std::map<QString, std::set<QString>> below;
      for (const auto& [id, chain] : paths)
        for (const QString& folder : chain) below[folder].insert(id);
      return below;
    };
    const std::map<QString, std::set<QString>> pickedBefore = filesBelow(stored());
    const auto gatherUnsync = [&](const std::vector<QString>& ids) {
      std::map<QString, RemoteObjectEntity> nodes;
      std::map<QString, std::vector<QString>> paths;
      std::vector<QString> above;
      remoteIndex(*memory().remoteFiles, nodes, above, paths);
      for (const auto& [id, chain] : paths) {
        const bool named = std::ranges::find(ids, id) != ids.end() || std::ranges::any_of(chain, [&](const QString& a) {
                             return std::ranges::find(ids, a) != ids.end();
                           });
        if (!named) continue;
        // It goes, and a folder above it goes with its last file.
        unsynced.insert(id);
        unsynced.insert(chain.begin(), chain.end());
      }
    };
    if (kind < 25) {
      // An import into the root or an open folder, now and then nested past the depth the record holds.
      const std::vector<QString> folders = rawFolders();
      const QString into = folders[below(int(folders.size()))];
      openFolder(into);
      const int depth = below(4) == 0 ? 6 + below(8) : below(3);
      const QString source = makeSource(depth, 1 + below(3));
      step << "import depth " << depth << " into " << (into.isEmpty() ? "root" : into.toStdString());
      const std::vector<LocalObjectEntity> dropped = run(AppFunctions::parseDroppedItems({source}));
      bloc->add(Event::AddObjectsToRaw{dropped});
    } else if (kind < 40) {
      // A delete of a few unsynced nodes of one folder, at any depth.
      const std::vector<QString> folders = rawFolders();
      const QString in = folders[below(int(folders.size()))];
      openFolder(in);
      std::vector<QString> ids;
      const std::set<QString> remote = [&] {
        std::set<QString> set;
        std::map<QString, RemoteObjectEntity> nodes;
        std::map<QString, std::vector<QString>> paths;
        std::vector<QString> above;
        remoteIndex(*memory().remoteFiles, nodes, above, paths);
        for (const auto& [id, node] : nodes) set.insert(id);
        return set;
      }();
      pickSome(ids);
      step << "delete " << ids.size() << " in " << (in.isEmpty() ? "root" : in.toStdString());
      // Only what holds no synced photo goes (the rest is refused); once gone, it never comes back.
      for (const QString& id : ids) {
        const RawIndex index = rawIndexOf(*memory().rawFiles);
        std::set<QString> below{id};
        for (const auto& [other, chain] : index.chains)
          if (std::ranges::find(chain, id) != chain.end()) below.insert(other);
        if (std::ranges::none_of(below, [&](const QString& b) { return remote.contains(b); }))
          deleting.insert(below.begin(), below.end());
      }
      bloc->add(Event::RemoveFilesFromRaw{ids});
    } else if (kind < 55) {
      step << "sync all";
      bloc->add(Event::SyncAllFiles{});
    } else if (kind < 65) {
      const std::vector<QString> folders = rawFolders();
      openFolder(folders[below(int(folders.size()))]);
      std::vector<QString> ids;
      pickSome(ids);
      step << "sync selected " << ids.size();
      bloc->add(Event::SyncSelectedFiles{ids});
    } else if (kind < 72) {
      const std::vector<QString> folders = rawFolders();
      openFolder(folders[below(int(folders.size()))]);
      std::vector<QString> ids;
      pickSome(ids);
      gatherUnsync(ids);
      step << "unsync selected " << ids.size();
      bloc->add(Event::UnSyncSelectedFiles{ids});
    } else if (kind < 76) {
      // Confirmed on the screen: every pick may go.
      std::map<QString, RemoteObjectEntity> nodes;
      std::map<QString, std::vector<QString>> paths;
      std::vector<QString> above;
      remoteIndex(*memory().remoteFiles, nodes, above, paths);
      for (const auto& [id, node] : nodes) unsynced.insert(id);
      step << "unsync all";
      bloc->add(Event::UnSyncAllFiles{});
    } else if (kind < 86) {
      // The customer picks a synced photo (or a folder) in the gallery: a second client's write.
      PhotoSelectionProjectModel record = stored();
      std::vector<QString> order;  // tree order
      const std::function<void(const std::vector<RemoteObjectEntity>&)> walk = [&](const auto& nodes) {
        for (const RemoteObjectEntity& node : nodes) {
          order.push_back(node.id);
          if (node.children) walk(*node.children);
        }
      };
      walk(*record.remoteFiles);
      if (order.empty()) {
        step << "pick (nothing synced)";
      } else {
        const QString id = order[below(int(order.size()))];
        const std::function<void(std::vector<RemoteObjectEntity>&)> mark = [&](std::vector<RemoteObjectEntity>& list) {
          for (RemoteObjectEntity& node : list) {
            if (node.id == id) node.status = QStringLiteral("C");
            if (node.children) {
              std::vector<RemoteObjectEntity> children = *node.children;
              mark(children);
              node.children = makeNodeList(std::move(children));
            }
          }
        };
        std::vector<RemoteObjectEntity> tree = *record.remoteFiles;
        mark(tree);
        record.remoteFiles = makeNodeList(std::move(tree));
        run(CloudFirestore::instance().doc("photo_selection/" + projectId).set(record.toMap()));
        picks.insert(id);
        pickedSinceLoad.insert(id);
        step << "pick " << id.toStdString();
      }
    } else if (kind < 94) {
      step << "reload";
      bloc->add(Event::Started{projectId});
      pickedSinceLoad.clear();
    } else {
      step << "restart";
      faults().clear();
      faults().releaseHung();
      if (!finishAll())
        return "seed " + std::to_string(seed) + ": the work before the restart never ended\n" + log.str();
      restart();
      bloc->add(Event::Started{projectId});
      pickedSinceLoad.clear();
    }
    log << "  " << step.str() << "\n";
    if (verbose) std::cout << "  " << step.str() << std::endl;
    // Faults end with the step: what hangs is let go, then everything settles.
    const bool ended = finishAll();
    faults().clear();
    faults().releaseHung();
    if (!ended && !finishAll())
      return "seed " + std::to_string(seed) + ": " + step.str() + " never ended\n" + log.str();
    if (!bloc->state().is<State::Data>()) {
      // A failure the screen shows; the studio reloads.
      log << "    (failed: " << bloc->state().toString().toStdString() << "; reload)\n";
      add(Event::Started{projectId});
      pickedSinceLoad.clear();
      if (!bloc->state().is<State::Data>())
        return "seed " + std::to_string(seed) + ": no data after a reload\n" + log.str();
    }
    if (!deleting.empty()) {
      const RawIndex index = rawIndexOf(*stored().rawFiles);
      for (const QString& id : deleting)
        if (!index.nodes.contains(id)) deleted.insert(id);
    }
    if (!unsynced.empty()) {
      // Named by the unsync: gone from the record now, or kept when its delete failed.
      std::map<QString, RemoteObjectEntity> nodes;
      std::map<QString, std::vector<QString>> paths;
      std::vector<QString> above;
      remoteIndex(*stored().remoteFiles, nodes, above, paths);
      for (const QString& id : unsynced) {
        if (nodes.contains(id)) continue;
        picks.erase(id);
        pickedSinceLoad.erase(id);
      }
    }
    {
      const std::map<QString, std::set<QString>> after = filesBelow(stored());
      for (auto it = picks.begin(); it != picks.end();) {
        const auto was = pickedBefore.find(*it);
        const auto now = after.find(*it);
        const bool grew =
            was != pickedBefore.end() && now != after.end() &&
            std::ranges::any_of(now->second, [&](const QString& id) { return !was->second.contains(id); });
        it = grew ? picks.erase(it) : std::next(it);
      }
    }
    if (auto wrong = check(step.str())) return wrong;
  }
  return std::nullopt;
}

// The seeds run in shards of their own, side by side: shard k takes the seeds k + 1, k + 1 + kShards, ...
constexpr unsigned kShards = 8;

class SyncModelShard : public SyncModel, public ::testing::WithParamInterface<unsigned> {};

TEST_P(SyncModelShard, RandomStudioSequencesKeepTheScreenTheRecordAndTheStoresInAgreement) {
  std::vector<unsigned> seeds;
  bool verbose = false;
  if (const QByteArray one = qgetenv("TV_SYNC_MODEL_SEED"); !one.isEmpty()) {
    if (GetParam() != one.toUInt() % kShards) GTEST_SKIP() << "replaying seed " << one.toStdString() << " in its shard";
    seeds.push_back(one.toUInt());
    verbose = true;
  } else {
    const QByteArray count = qgetenv("TV_SYNC_MODEL_SEEDS");
    const unsigned n = count.isEmpty() ? 200 : count.toUInt();
    for (unsigned s = GetParam() == 0 ? kShards : GetParam(); s <= n; s += kShards) seeds.push_back(s);
  }
  for (const unsigned seed : seeds) {
    const std::optional<std::string> wrong = runSeed(seed, verbose);
    if (HasFatalFailure()) {
      ADD_FAILURE() << "seed " << seed << " (replay it alone with TV_SYNC_MODEL_SEED=" << seed << ")";
      return;
    }
    if (wrong) {
      ADD_FAILURE() << *wrong << "\nReplay it alone with TV_SYNC_MODEL_SEED=" << seed;
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SyncModelShard, ::testing::Range(0u, kShards));

}  // namespace
}  // namespace tarnovella
