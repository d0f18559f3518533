#include "features/portfolio/presentation/widgets/portfolio_section.h"

#include <QVBoxLayout>

#include "core/widgets/bloc_scope.h"
#include "features/portfolio/presentation/bloc/portfolio_management_bloc.h"
#include "features/portfolio/presentation/widgets/portfolio_ui.h"

namespace tarnovella {

using State = PortfolioManagementState;

const PortfolioEntity* carriedPortfolio(const State& state) {
  if (const auto* s = state.as<State::PortfolioCreated>()) return &s->portfolio;
  if (const auto* s = state.as<State::PortfolioUpdated>()) return &s->portfolio;
  if (const auto* s = state.as<State::PortfolioPublished>()) return &s->portfolio;
  if (const auto* s = state.as<State::PortfolioArchived>()) return &s->portfolio;
  if (const auto* s = state.as<State::PortfolioDuplicated>()) return &s->portfolio;
  return nullptr;
}

PortfolioLookup PortfolioLookup::find(const State& state, const QString& portfolioId) {
  PortfolioLookup result;
  if (portfolioId.isEmpty()) {
    result.miss = Miss::notCreated;
    return result;
  }
  const PortfolioList* list = state.portfolios();
  if (!list) {
    // The holder's first state and a failed load carry no list because nothing is loaded; every other
    // state without one is an operation under way.
    result.miss = state.is<State::Initial>() || state.is<State::LoadPortfoliosFailed>() ? Miss::notListed : Miss::busy;
    return result;
  }
  for (int i = 0; i < int(list->size()); ++i) {
    if ((*list)[std::size_t(i)].id == portfolioId) {
      result.index = i;
      break;
    }
  }
  const PortfolioEntity* carried = carriedPortfolio(state);
  if (carried && carried->id == portfolioId) {
    result.portfolio = *carried;
  } else if (result.index >= 0) {
    result.portfolio = (*list)[std::size_t(result.index)];
  }
  result.miss = Miss::notListed;
  return result;
}

QString PortfolioLookup::textOf(Miss miss) {
  switch (miss) {
    case Miss::notCreated: return QStringLiteral("Save the portfolio first, then add to this section.");
    case Miss::busy: return QStringLiteral("The portfolio is being saved. Please try again in a moment.");
    case Miss::notListed: break;
  }
  return QStringLiteral("This portfolio is not in your loaded portfolios. Reload them and try again.");
}

PortfolioSection::PortfolioSection(QString portfolioId, QWidget* parent)
    : QFrame(parent), portfolioId_(std::move(portfolioId)) {
  setObjectName(QStringLiteral("panel"));
  bloc_ = findBlocOrNull<PortfolioManagementBloc>(parent);
  if (!bloc_) return;
  subscription_ = bloc_->listen(this, [this](const State& state) {
    const auto* updated = state.as<State::PortfolioUpdated>();
    if (updated && !portfolioId_.isEmpty() && updated->portfolio.id == portfolioId_) onStored(updated->portfolio);
  });
}

std::optional<PortfolioLookup> PortfolioSection::lookUp() {
  PortfolioLookup lookup = bloc_ ? PortfolioLookup::find(bloc_->state(), portfolioId_) : PortfolioLookup{};
  if (!lookup.found()) {
    tell(lookup.miss);
    return std::nullopt;
  }
  return lookup;
}

void PortfolioSection::tell(PortfolioLookup::Miss miss) { tell(PortfolioLookup::textOf(miss)); }

void PortfolioSection::tell(const QString& why) { portfolio_ui::showFailure(this, why); }

QVBoxLayout* PortfolioSection::sectionColumn(const QString& name) {
  setObjectName(name);
  setStyleSheet(QStringLiteral("QFrame#") + name + QStringLiteral(" { background: transparent; border: none; }"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  return column;
}

QVBoxLayout* PortfolioSection::cardColumn(const QString& name, const QString& title, const QString& addLabel,
                                          std::function<void()> onAdd) {
  QVBoxLayout* column = sectionColumn(name);
  column->addWidget(portfolio_ui::sectionHeader(title, addLabel, std::move(onAdd), this));
  auto* cards = new QVBoxLayout;
  cards->setSpacing(10);
  column->addLayout(cards);
  return cards;
}

void PortfolioSection::send(const PortfolioEntity& changed, int index) {
  if (bloc_) bloc_->add(PortfolioManagementEvent::UpdatePortfolio{this, changed, index});
}

}  // namespace tarnovella
