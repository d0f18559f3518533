#pragma once

#include <memory>

#include "features/digital_album/domain/repositories/digital_album_repository.h"
#include "features/digital_album/data/datasources/digital_album_remote_datasource.h"

namespace tarnovella {

class DigitalAlbumRepositoryImpl final : public DigitalAlbumRepository {
 public:
  explicit DigitalAlbumRepositoryImpl(std::shared_ptr<DigitalAlbumRemoteDatasource> datasource)
      : datasource(std::move(datasource)) {}

 private:
  std::shared_ptr<DigitalAlbumRemoteDatasource> datasource;
};

}  // namespace tarnovella
