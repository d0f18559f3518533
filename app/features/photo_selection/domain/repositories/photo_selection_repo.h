#pragma once

namespace tarnovella {

class PhotoSelectionRepo {
 public:
  virtual ~PhotoSelectionRepo() = default;
};

}  // namespace tarnovella
