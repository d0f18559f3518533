#pragma once

#include <QString>

#include "core/bloc/union.h"

namespace tarnovella {

struct ProjectDetailEvent {
  struct Initialize {
    QString projectId;
    TV_CASE(Initialize, projectId)
  };
  struct SwitchToPhotoSelection {
    TV_CASE(SwitchToPhotoSelection)
  };
  struct SwitchToDigitalAlbum {
    TV_CASE(SwitchToDigitalAlbum)
  };
  struct SwitchToDistribution {
    TV_CASE(SwitchToDistribution)
  };
  struct Refresh {
    TV_CASE(Refresh)
  };

  TV_UNION(ProjectDetailEvent, Initialize, SwitchToPhotoSelection, SwitchToDigitalAlbum, SwitchToDistribution, Refresh)
};

}  // namespace tarnovella
