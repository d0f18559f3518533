#pragma once

#include <QString>

namespace tarnovella {

// The project-detail tabs, in their order.
enum class ProjectFeature { photoSelection = 0, digitalAlbum = 1, distribution = 2 };

// "ProjectFeature.photoSelection", ...
QString tvToText(ProjectFeature feature);

}  // namespace tarnovella
