#pragma once

#include <QFrame>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/bloc/subscription.h"
#include "core/utils/date_time.h"
#include "features/portfolio/presentation/bloc/portfolio_management_state.h"

class QVBoxLayout;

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

  // Names the section and gives it a column of its own on the page's background; the column is returned.
  QVBoxLayout* sectionColumn(const QString& name);
  // The section's column for a list of cards: the header with the add button over the cards' column, returned.
  QVBoxLayout* cardColumn(const QString& name, const QString& title, const QString& addLabel,
                          std::function<void()> onAdd);
  // Shows the section's dialog for the shown item at index, or for a new item when there is none at index.
  template <typename Dialog, typename Section, typename Item>
  static Dialog* openItemDialog(Section* section, const std::vector<Item>& shown, std::optional<int> index) {
    std::optional<Item> item;
    if (index && *index >= 0 && std::size_t(*index) < shown.size()) item = shown[std::size_t(*index)];
    auto* dialog = new Dialog(section, item, item ? index : std::nullopt);
    dialog->show();
    return dialog;
  }

  // The portfolio to change; on a miss the user is told why in red and nothing is given.
  std::optional<PortfolioLookup> lookUp();
  // Sends the changed copy as an update at the found position.
  void send(const PortfolioEntity& changed, int index);
  // Deletes the shown item at index from the holder's copy of the list, matched by id so that the right one goes
  // even when that copy changed after the section last refilled, and sends the change. False when the index is
  // off the shown list or the portfolio is not found.
  template <typename Item>
  bool deleteShownItem(const std::vector<Item>& shown, int index, SharedList<Item> PortfolioEntity::*list,
                       std::optional<SharedList<Item>> PortfolioEntity::Changes::*change) {
    if (index < 0 || std::size_t(index) >= shown.size()) return false;
    const std::optional<PortfolioLookup> found = lookUp();
    if (!found) return false;
    const QString id = shown[std::size_t(index)].id;
    std::vector<Item> items = ((*found->portfolio).*list).items();
    std::erase_if(items, [&](const Item& item) { return item.id == id; });
    PortfolioEntity::Changes changes{.updatedAt = DateTime::now()};
    changes.*change = SharedList<Item>(std::move(items));
    send(found->portfolio->copyWith(changes), found->index);
    return true;
  }
  // Puts the item in the found portfolio's list, in place of the one with its id when editing (the list may have
  // moved on since the item was shown), else at the end, and sends the change. False, and the user told `gone`
  // (which names the item), when the edited item is no longer in the portfolio.
  template <typename Item>
  bool sendItem(const PortfolioLookup& found, const Item& item, bool editing, SharedList<Item> PortfolioEntity::*list,
                std::optional<SharedList<Item>> PortfolioEntity::Changes::*change, const QString& gone) {
    std::vector<Item> items = ((*found.portfolio).*list).items();
    if (editing) {
      auto at = std::find_if(items.begin(), items.end(), [&](const Item& listed) { return listed.id == item.id; });
      if (at == items.end()) {
        tell(gone);
        return false;
      }
      *at = item;
    } else {
      items.push_back(item);
    }
    PortfolioEntity::Changes changes{.updatedAt = DateTime::now()};
    changes.*change = SharedList<Item>(std::move(items));
    send(found.portfolio->copyWith(changes), found.index);
    return true;
  }
  // The holder stored this section's portfolio.
  virtual void onStored(const PortfolioEntity& stored) = 0;

  std::shared_ptr<PortfolioManagementBloc> bloc_;

 private:
  // Tells the user in red why a change found nothing to change.
  void tell(PortfolioLookup::Miss miss);
  void tell(const QString& why);

  QString portfolioId_;
  ScopedSubscription subscription_;
};

}  // namespace tarnovella
