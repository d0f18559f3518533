#pragma once

#include <memory>

#include "core/bloc/bloc.h"
#include "features/distribution/domain/repositories/distribution_repository.h"

namespace tarnovella {

// Stand-in until the feature's own state holder is written: it takes its constructor arguments and keeps
// its initial state.
struct DistributionBlocStubEvent {
  bool operator==(const DistributionBlocStubEvent&) const = default;
};
struct DistributionBlocStubState {
  bool operator==(const DistributionBlocStubState&) const = default;
};

class DistributionBloc final : public Bloc<DistributionBlocStubEvent, DistributionBlocStubState> {
 public:
  using State = DistributionBlocStubState;
  explicit DistributionBloc(std::shared_ptr<DistributionRepository> repository)
      : Bloc(State{}), repository(std::move(repository)) {}

 protected:
  QCoro::Task<> onEvent(DistributionBlocStubEvent) override { co_return; }

 private:
  std::shared_ptr<DistributionRepository> repository;
};

}  // namespace tarnovella
