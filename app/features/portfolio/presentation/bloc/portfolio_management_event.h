#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "core/bloc/union.h"
#include "features/authentication/presentation/bloc/authentication_event.h"
#include "features/portfolio/domain/entities/portfolio_entity.h"
#include "core/utils/read_only_list.h"

namespace tarnovella {

using GalleryItemList = ReadOnlyList<PortfolioGalleryItem>;

// Requests to the portfolio state holder. `context` is the sending screen part: through it the holder finds
// the signed-in user. It compares by identity and may be gone by the time a request ends. `index` is the
// portfolio's place in the list of the latest state (portfolio events) or the photo's place in the
// portfolio's gallery (gallery events).
struct PortfolioManagementEvent {
  struct LoadPortfolios {
    QPointer<QWidget> context;
    TV_CASE_NAMED(LoadPortfolios, "getPortfolios", context)
  };
  struct CreatePortfolio {
    QPointer<QWidget> context;
    PortfolioEntity portfolio;
    TV_CASE(CreatePortfolio, context, portfolio)
  };
  struct UpdatePortfolio {
    QPointer<QWidget> context;
    PortfolioEntity portfolio;
    int index = 0;
    TV_CASE(UpdatePortfolio, context, portfolio, index)
  };
  struct DeletePortfolio {
    QPointer<QWidget> context;
    QString portfolioId;
    int index = 0;
    TV_CASE(DeletePortfolio, context, portfolioId, index)
  };
  struct PublishPortfolio {
    QPointer<QWidget> context;
    QString portfolioId;
    int index = 0;
    TV_CASE(PublishPortfolio, context, portfolioId, index)
  };
  struct ArchivePortfolio {
    QPointer<QWidget> context;
    QString portfolioId;
    int index = 0;
    TV_CASE(ArchivePortfolio, context, portfolioId, index)
  };
  // Not sent by any screen yet: copying a portfolio is not offered, the request only reports so.
  struct DuplicatePortfolio {
    QPointer<QWidget> context;
    QString portfolioId;
    TV_CASE(DuplicatePortfolio, context, portfolioId)
  };
  // Not sent by any screen: changes nothing.
  struct RefreshPortfolios {
    QPointer<QWidget> context;
    TV_CASE(RefreshPortfolios, context)
  };
  // Not sent by any screen: back from a failure to the list, without a call.
  struct ClearError {
    TV_CASE(ClearError)
  };
  struct AddGalleryItem {
    QPointer<QWidget> context;
    QString portfolioId;
    GalleryItemList galleryItems;
    TV_CASE(AddGalleryItem, context, portfolioId, galleryItems)
  };
  struct UpdateGalleryItem {
    QPointer<QWidget> context;
    QString portfolioId;
    PortfolioGalleryItem galleryItem;
    int index = 0;
    TV_CASE(UpdateGalleryItem, context, portfolioId, galleryItem, index)
  };
  struct DeleteGalleryItem {
    QPointer<QWidget> context;
    QString portfolioId;
    int index = 0;
    TV_CASE(DeleteGalleryItem, context, portfolioId, index)
  };

  TV_UNION(PortfolioManagementEvent, LoadPortfolios, CreatePortfolio, UpdatePortfolio, DeletePortfolio,
           PublishPortfolio, ArchivePortfolio, DuplicatePortfolio, RefreshPortfolios, ClearError, AddGalleryItem,
           UpdateGalleryItem, DeleteGalleryItem)
};

}  // namespace tarnovella
