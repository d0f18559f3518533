// What the seeded model test of the sync (sync_model_test.cpp) reads its trees with, and the rule of Sync All's
// throttle that it holds every run to.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/models/local_object.h"
#include "core/models/remote_object.h"
#include "features/photo_selection/domain/services/photo_selection_sync_rules.h"

namespace tarnovella::testing {

// "id[status](children)" of a remote tree, siblings by id; statuses left out with `withStatus` false.
std::string remoteShape(const std::vector<RemoteObjectEntity>& nodes, bool withStatus);

// Every node of a tree by id, with the ids of the folders above it (outermost first).
struct RemoteIndex {
  std::map<QString, RemoteObjectEntity> nodes;
  std::map<QString, std::vector<QString>> above;

  explicit RemoteIndex(const std::vector<RemoteObjectEntity>& tree);
  // The ids below each folder, at any depth.
  std::map<QString, std::set<QString>> below() const;
};
struct RawIndex {
  std::map<QString, LocalObjectEntity> nodes;
  std::map<QString, std::vector<QString>> above;

  explicit RawIndex(const std::vector<LocalObjectEntity>& tree);
  // The node and every node below it.
  std::set<QString> withAllBelow(const QString& id) const;
};

bool isPick(const RemoteObjectEntity& node);

// Sync All's throttle, before each file: when more compressions or uploads are under way than the settings allow,
// one wait of the settings' delay, and none otherwise; Sync Selected never waits. Fed every developer-log line as
// it is written, with the work under way at that moment, it says where a run broke the rule: a file whose
// compression began while too much was under way without having waited first (it begins exactly the delay after
// its wait began), or a wait while the work was within the limits.
class ThrottleRule {
 public:
  struct Limits {
    int compressions = 1;
    int uploads = 3;
    int delayMs = 500;
    bool on = true;
  };
  void setLimits(Limits limits) { limits_ = limits; }
  void hear(const QString& line, const photo_selection::ActiveWork& active, qint64 nowMs);
  // What broke the rule since the last call, a line each.
  QStringList takeBreaches();

 private:
  bool over(const photo_selection::ActiveWork& active) const;

  Limits limits_;
  bool syncAll_ = false;
  std::multiset<qint64> waitsEnding_;  // when each wait that no file took yet ends
  QStringList breaches_;
};

}  // namespace tarnovella::testing
