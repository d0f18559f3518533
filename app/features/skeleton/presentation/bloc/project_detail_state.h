#pragma once

#include <QString>

#include "core/bloc/union.h"
#include "features/skeleton/presentation/bloc/project_feature.h"

namespace tarnovella {

struct ProjectDetailState {
  struct Initial {
    TV_CASE(Initial)
  };
  struct Loading {
    TV_CASE(Loading)
  };
  struct Loaded {
    QString projectId;
    ProjectFeature activeFeature = ProjectFeature::photoSelection;
    bool isPhotoSelectionReady = false;
    bool isDigitalAlbumReady = false;
    TV_CASE(Loaded, projectId, activeFeature, isPhotoSelectionReady, isDigitalAlbumReady)
  };
  struct Error {
    QString message;
    TV_CASE(Error, message)
  };

  TV_UNION(ProjectDetailState, Initial, Loading, Loaded, Error)
};

}  // namespace tarnovella
