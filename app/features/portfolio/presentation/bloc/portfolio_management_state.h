/*
 * Lists the states that tell the portfolio screens what to draw. A state is either a waiting case
 * without data, a result that brings the list (and, where one portfolio was stored, that portfolio
 * too), or a failure that brings a message. A screen asks for a case by its type, or calls
 * portfolios() when it wants the list and does not care which case carries it. Failures can carry
 * a list as well, so a reader that treats the two differently has to test for the failure first.
 */
#pragma once

#include <QString>

#include "core/bloc/union.h"
#include "features/portfolio/domain/entities/portfolio_entity.h"
#include "core/utils/read_only_list.h"

namespace tarnovella {

// The state holder's cached list as the states show it: the very list object, not a copy.
using PortfolioList = ReadOnlyList<PortfolioEntity>;

// What the portfolio screens draw. Every state that carries `portfolios` carries the state holder's
// cached list of the signed-in user's portfolios.
struct PortfolioManagementState {
  // The dashboard draws this like a running load, so a page opened before the first load shows a
  // spinner and not an empty list.
  struct Initial {
    TV_CASE(Initial)
  };
  // The waiting cases, from here to DeletingGalleryItem, carry no list: portfolios() gives nothing
  // for them, and a screen that needs the entries meanwhile must keep the list from an earlier
  // state.
  struct LoadingPortfolios {
    TV_CASE(LoadingPortfolios)
  };
  struct CreatingPortfolio {
    TV_CASE(CreatingPortfolio)
  };
  struct UpdatingPortfolio {
    TV_CASE(UpdatingPortfolio)
  };
  struct DeletingPortfolio {
    TV_CASE(DeletingPortfolio)
  };
  struct PublishingPortfolio {
    TV_CASE(PublishingPortfolio)
  };
  struct ArchivingPortfolio {
    TV_CASE(ArchivingPortfolio)
  };
  struct DuplicatingPortfolio {
    TV_CASE(DuplicatingPortfolio)
  };
  // The gallery changes have waiting cases of their own but no result case of their own in the
  // union.
  struct AddingGalleryItems {
    TV_CASE(AddingGalleryItems)
  };
  struct UpdatingGalleryItem {
    TV_CASE(UpdatingGalleryItem)
  };
  struct DeletingGalleryItem {
    TV_CASE(DeletingGalleryItem)
  };
  // An empty list is a valid result, not a failure.
  struct PortfoliosLoaded {
    PortfolioList portfolios;
    TV_CASE(PortfoliosLoaded, portfolios)
  };
  struct PortfolioCreated {
    PortfolioEntity portfolio;
    PortfolioList portfolios;
    TV_CASE(PortfolioCreated, portfolio, portfolios)
  };
  struct PortfolioUpdated {
    PortfolioEntity portfolio;
    PortfolioList portfolios;
    TV_CASE(PortfolioUpdated, portfolio, portfolios)
  };
  // The removed portfolio is not part of the state, so a screen that wants to name it must
  // remember it itself.
  struct PortfolioDeleted {
    PortfolioList portfolios;
    TV_CASE(PortfolioDeleted, portfolios)
  };
  struct PortfolioPublished {
    PortfolioEntity portfolio;
    PortfolioList portfolios;
    TV_CASE(PortfolioPublished, portfolio, portfolios)
  };
  struct PortfolioArchived {
    PortfolioEntity portfolio;
    PortfolioList portfolios;
    TV_CASE(PortfolioArchived, portfolio, portfolios)
  };
  // Never emitted: copying is not offered.
  struct PortfolioDuplicated {
    PortfolioEntity portfolio;
    PortfolioList portfolios;
    TV_CASE(PortfolioDuplicated, portfolio, portfolios)
  };
  struct Failed {
    QString message;
    PortfolioList portfolios;
    TV_CASE(Failed, message, portfolios)
  };
  // The one failure without a list, so its readers cannot count on portfolios() giving one.
  struct LoadPortfoliosFailed {
    QString message;
    TV_CASE(LoadPortfoliosFailed, message)
  };
  struct CreatePortfolioFailed {
    QString message;
    PortfolioList portfolios;
    TV_CASE(CreatePortfolioFailed, message, portfolios)
  };
  struct UpdatePortfolioFailed {
    QString message;
    PortfolioList portfolios;
    TV_CASE(UpdatePortfolioFailed, message, portfolios)
  };
  struct DeletePortfolioFailed {
    QString message;
    PortfolioList portfolios;
    TV_CASE(DeletePortfolioFailed, message, portfolios)
  };
  struct PublishPortfolioFailed {
    QString message;
    PortfolioList portfolios;
    TV_CASE(PublishPortfolioFailed, message, portfolios)
  };
  struct ArchivePortfolioFailed {
    QString message;
    PortfolioList portfolios;
    TV_CASE(ArchivePortfolioFailed, message, portfolios)
  };
  struct DuplicatePortfolioFailed {
    QString message;
    PortfolioList portfolios;
    TV_CASE(DuplicatePortfolioFailed, message, portfolios)
  };
  // `field` names the input that was refused, so a form can place the message there; the dashboard
  // shows the message alone.
  struct ValidationError {
    QString field;
    QString message;
    PortfolioList portfolios;
    TV_CASE(ValidationError, field, message, portfolios)
  };

  // A new case must be entered here too. The dashboard's failureMessage() names its cases one by
  // one: a failure missing there would be drawn as a list if it carries one, otherwise as a
  // spinner.
  TV_UNION(PortfolioManagementState, Initial, LoadingPortfolios, CreatingPortfolio, UpdatingPortfolio,
           DeletingPortfolio, PublishingPortfolio, ArchivingPortfolio, DuplicatingPortfolio, AddingGalleryItems,
           UpdatingGalleryItem, DeletingGalleryItem, PortfoliosLoaded, PortfolioCreated, PortfolioUpdated,
           PortfolioDeleted, PortfolioPublished, PortfolioArchived, PortfolioDuplicated, Failed, LoadPortfoliosFailed,
           CreatePortfolioFailed, UpdatePortfolioFailed, DeletePortfolioFailed, PublishPortfolioFailed,
           ArchivePortfolioFailed, DuplicatePortfolioFailed, ValidationError)

  // The list the state carries; nothing for the states without one.
  const PortfolioList* portfolios() const;
};

}  // namespace tarnovella
