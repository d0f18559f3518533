#pragma once

#include <QFrame>
#include <QString>

#include <memory>
#include <optional>

#include "core/bloc/subscription.h"
#include "features/portfolio/presentation/bloc/portfolio_management_state.h"

namespace tarnovella {

class PortfolioManagementBloc;

// The edited portfolio as the state holder's current state shows it: the state's own portfolio when it is
// that one, else the entry with its id in the state's list, with its position there. Or why there is none.
struct PortfolioLookup {
  enum class Miss {
    notCreated,  // the editor creates a new portfolio: it has no id yet
    busy,        // an operation is under way: the state carries no portfolios
    notListed,   // the state's list has no portfolio with this id (or none is loaded)
  };

  std::optional<PortfolioEntity> portfolio;
  int index = -1;
  Miss miss = Miss::notListed;

  bool found() const { return portfolio.has_value(); }
  static PortfolioLookup find(const PortfolioManagementState& state, const QString& portfolioId);
  // What the user is told when a change finds no portfolio.
  static QString textOf(Miss miss);
};

// The portfolio a state carries beside its list (created, updated, published, archived); null for the others.
const PortfolioEntity* carriedPortfolio(const PortfolioManagementState& state);

// A section of the editor that stores each change at once: it finds the portfolio in the state holder's
// current state, sends the changed copy as an update, and refills itself when the holder reports that
// portfolio updated.
class PortfolioSection : public QFrame {
 public:
  const QString& portfolioId() const { return portfolioId_; }

 protected:
  PortfolioSection(QString portfolioId, QWidget* parent);

  // The portfolio to change; on a miss the user is told why in red and nothing is given.
  std::optional<PortfolioLookup> lookUp();
  // Sends the changed copy as an update at the found position.
  void send(const PortfolioEntity& changed, int index);
  // The holder stored this section's portfolio.
  virtual void onStored(const PortfolioEntity& stored) = 0;

  std::shared_ptr<PortfolioManagementBloc> bloc_;

 private:
  QString portfolioId_;
  ScopedSubscription subscription_;
};

}  // namespace tarnovella
