#pragma once

#include <memory>

#include "core/bloc/bloc.h"
#include "features/digital_album/domain/repositories/digital_album_repository.h"
#include "features/digital_album/domain/usecases/create_digital_album_usecase.h"
#include "features/digital_album/domain/usecases/get_digital_album_usecase.h"
#include "features/digital_album/domain/usecases/add_page_to_album_usecase.h"
#include "features/digital_album/domain/usecases/generate_digital_album_usecase.h"
#include "features/digital_album/domain/usecases/share_digital_album_usecase.h"

namespace tarnovella {

// Stand-in until the feature's own state holder is written: it takes its constructor arguments and keeps
// its initial state.
struct DigitalAlbumBlocStubEvent {
  bool operator==(const DigitalAlbumBlocStubEvent&) const = default;
};
struct DigitalAlbumBlocStubState {
  bool operator==(const DigitalAlbumBlocStubState&) const = default;
};

class DigitalAlbumBloc final : public Bloc<DigitalAlbumBlocStubEvent, DigitalAlbumBlocStubState> {
 public:
  using State = DigitalAlbumBlocStubState;
  DigitalAlbumBloc(std::shared_ptr<DigitalAlbumRepository> repository,
                   std::shared_ptr<CreateDigitalAlbumUsecase> createDigitalAlbumUsecase,
                   std::shared_ptr<GetDigitalAlbumUsecase> getDigitalAlbumUsecase,
                   std::shared_ptr<AddPageToAlbumUsecase> addPageToAlbumUsecase,
                   std::shared_ptr<GenerateDigitalAlbumUsecase> generateDigitalAlbumUsecase,
                   std::shared_ptr<ShareDigitalAlbumUsecase> shareDigitalAlbumUsecase)
      : Bloc(State{}),
        repository(std::move(repository)),
        createDigitalAlbumUsecase(std::move(createDigitalAlbumUsecase)),
        getDigitalAlbumUsecase(std::move(getDigitalAlbumUsecase)),
        addPageToAlbumUsecase(std::move(addPageToAlbumUsecase)),
        generateDigitalAlbumUsecase(std::move(generateDigitalAlbumUsecase)),
        shareDigitalAlbumUsecase(std::move(shareDigitalAlbumUsecase)) {}

 protected:
  QCoro::Task<> onEvent(DigitalAlbumBlocStubEvent) override { co_return; }

 private:
  std::shared_ptr<DigitalAlbumRepository> repository;
  std::shared_ptr<CreateDigitalAlbumUsecase> createDigitalAlbumUsecase;
  std::shared_ptr<GetDigitalAlbumUsecase> getDigitalAlbumUsecase;
  std::shared_ptr<AddPageToAlbumUsecase> addPageToAlbumUsecase;
  std::shared_ptr<GenerateDigitalAlbumUsecase> generateDigitalAlbumUsecase;
  std::shared_ptr<ShareDigitalAlbumUsecase> shareDigitalAlbumUsecase;
};

}  // namespace tarnovella
