#pragma once

namespace tarnovella {

class PortfolioRepository {
 public:
  virtual ~PortfolioRepository() = default;
};

}  // namespace tarnovella
