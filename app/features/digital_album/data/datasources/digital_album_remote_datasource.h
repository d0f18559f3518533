#pragma once

namespace tarnovella {

// Stand-in until the feature's own data source is written; it does no work yet.
class DigitalAlbumRemoteDatasource {
 public:
  DigitalAlbumRemoteDatasource() = default;
  virtual ~DigitalAlbumRemoteDatasource() = default;
};

}  // namespace tarnovella
