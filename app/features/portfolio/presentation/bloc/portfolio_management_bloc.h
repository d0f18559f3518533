#pragma once

#include <memory>

#include "core/bloc/bloc.h"
#include "features/portfolio/domain/usecases/get_portfolios_usecase.h"
#include "features/portfolio/domain/usecases/create_portfolio_usecase.h"
#include "features/portfolio/domain/usecases/update_portfolio_usecase.h"
#include "features/portfolio/domain/usecases/delete_portfolio_usecase.h"
#include "features/portfolio/domain/usecases/publish_portfolio_usecase.h"
#include "features/portfolio/domain/usecases/archive_portfolio_usecase.h"
#include "features/portfolio/domain/usecases/duplicate_portfolio_usecase.h"

namespace tarnovella {

// Stand-in until the feature's own state holder is written: it takes its constructor arguments and keeps
// its initial state.
struct PortfolioManagementBlocStubEvent {
  bool operator==(const PortfolioManagementBlocStubEvent&) const = default;
};
struct PortfolioManagementBlocStubState {
  bool operator==(const PortfolioManagementBlocStubState&) const = default;
};

class PortfolioManagementBloc final : public Bloc<PortfolioManagementBlocStubEvent, PortfolioManagementBlocStubState> {
 public:
  using State = PortfolioManagementBlocStubState;
  PortfolioManagementBloc(std::shared_ptr<GetPortfoliosUseCase> getPortfoliosUseCase,
                          std::shared_ptr<CreatePortfolioUseCase> createPortfolioUseCase,
                          std::shared_ptr<UpdatePortfolioUseCase> updatePortfolioUseCase,
                          std::shared_ptr<DeletePortfolioUseCase> deletePortfolioUseCase,
                          std::shared_ptr<PublishPortfolioUseCase> publishPortfolioUseCase,
                          std::shared_ptr<ArchivePortfolioUseCase> archivePortfolioUseCase,
                          std::shared_ptr<DuplicatePortfolioUseCase> duplicatePortfolioUseCase)
      : Bloc(State{}),
        getPortfoliosUseCase(std::move(getPortfoliosUseCase)),
        createPortfolioUseCase(std::move(createPortfolioUseCase)),
        updatePortfolioUseCase(std::move(updatePortfolioUseCase)),
        deletePortfolioUseCase(std::move(deletePortfolioUseCase)),
        publishPortfolioUseCase(std::move(publishPortfolioUseCase)),
        archivePortfolioUseCase(std::move(archivePortfolioUseCase)),
        duplicatePortfolioUseCase(std::move(duplicatePortfolioUseCase)) {}

 protected:
  QCoro::Task<> onEvent(PortfolioManagementBlocStubEvent) override { co_return; }

 private:
  std::shared_ptr<GetPortfoliosUseCase> getPortfoliosUseCase;
  std::shared_ptr<CreatePortfolioUseCase> createPortfolioUseCase;
  std::shared_ptr<UpdatePortfolioUseCase> updatePortfolioUseCase;
  std::shared_ptr<DeletePortfolioUseCase> deletePortfolioUseCase;
  std::shared_ptr<PublishPortfolioUseCase> publishPortfolioUseCase;
  std::shared_ptr<ArchivePortfolioUseCase> archivePortfolioUseCase;
  std::shared_ptr<DuplicatePortfolioUseCase> duplicatePortfolioUseCase;
};

}  // namespace tarnovella
