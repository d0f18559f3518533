#pragma once

#include <QString>

namespace tarnovella {

// Stand-in until the portfolio records are written: what the router passes to "/portfolio/editor".
struct PortfolioEntity {
  QString id;
  QString name;
  bool operator==(const PortfolioEntity&) const = default;
};

}  // namespace tarnovella
