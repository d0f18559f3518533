#pragma once

namespace tarnovella {

// Stand-in until the feature's own data source is written; it does no work yet.
class PhotoSelectionRemoteDatasource {
 public:
  PhotoSelectionRemoteDatasource() = default;
  virtual ~PhotoSelectionRemoteDatasource() = default;
};

}  // namespace tarnovella
