#pragma once

#include <QString>
#include <map>
#include <memory>

namespace tarnovella {

// Stand-in until the feature's own data source is written; it does no work yet.
class DistributionRemoteDatasource {
 public:
  // The running uploads of distribution photos, by photo id (a copy).
  using UploadTasks = std::map<QString, std::shared_ptr<void>>;
  static UploadTasks activeUploadTasks() { return tasks(); }

  DistributionRemoteDatasource() = default;
  virtual ~DistributionRemoteDatasource() = default;

 private:
  static UploadTasks& tasks() {
    static UploadTasks running;
    return running;
  }
};

}  // namespace tarnovella
