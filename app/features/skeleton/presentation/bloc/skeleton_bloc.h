#pragma once

#include "core/bloc/bloc.h"
#include "core/bloc/union.h"

namespace tarnovella {

// The application shell's state holder: one state, no behaviour.
struct SkeletonEvent {
  bool operator==(const SkeletonEvent&) const = default;
  QString toString() const { return QStringLiteral("SkeletonEvent()"); }
};

struct SkeletonState {
  struct Initial {
    TV_CASE(Initial)
  };
  TV_UNION(SkeletonState, Initial)
};

class SkeletonBloc final : public Bloc<SkeletonEvent, SkeletonState> {
 public:
  using State = SkeletonState;
  SkeletonBloc() : Bloc(State::Initial{}) {}

 protected:
  QCoro::Task<> onEvent(SkeletonEvent) override { co_return; }
};

}  // namespace tarnovella
