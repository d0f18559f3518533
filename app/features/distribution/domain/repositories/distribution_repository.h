#pragma once

namespace tarnovella {

class DistributionRepository {
 public:
  virtual ~DistributionRepository() = default;
};

}  // namespace tarnovella
