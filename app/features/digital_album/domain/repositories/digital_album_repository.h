#pragma once

namespace tarnovella {

class DigitalAlbumRepository {
 public:
  virtual ~DigitalAlbumRepository() = default;
};

}  // namespace tarnovella
