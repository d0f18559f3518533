#pragma once

#include <memory>

#include "features/photo_selection/domain/repositories/photo_selection_repo.h"
#include "features/photo_selection/data/datasources/photo_selection_remote_datasource.h"

namespace tarnovella {

class PhotoSelectionRepoImpl final : public PhotoSelectionRepo {
 public:
  explicit PhotoSelectionRepoImpl(std::shared_ptr<PhotoSelectionRemoteDatasource> datasource)
      : datasource(std::move(datasource)) {}

 private:
  std::shared_ptr<PhotoSelectionRemoteDatasource> datasource;
};

}  // namespace tarnovella
