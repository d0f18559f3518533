#pragma once

#include <QWidget>

#include "core/routes/router.h"

namespace tarnovella {

// The application's route table: the four pages that stand alone and the shell route whose frame
// (SkeletonPage) stays on screen while its inner pages change.
class AppRouter final {
 public:
  static RouterConfig config();
  // The application's router, made in parent; it starts at "/".
  static Router* create(QWidget* parent = nullptr);
};

}  // namespace tarnovella
