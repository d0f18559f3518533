#pragma once

#include <memory>

#include "core/bloc/bloc.h"
#include "features/photo_selection/domain/usecases/create_raw_file_references_usecase.h"
#include "features/photo_selection/domain/usecases/delete_raw_file_references_usecase.h"
#include "features/photo_selection/domain/usecases/get_photo_selection_project_usecase.h"
#include "features/photo_selection/domain/usecases/upload_raw_file_usecase.h"
#include "features/photo_selection/domain/usecases/create_remote_files_usecase.h"
#include "features/photo_selection/domain/usecases/delete_remote_files_usecase.h"

namespace tarnovella {

// Stand-in until the feature's own state holder is written: it takes its constructor arguments and keeps
// its initial state.
struct PhotoSelectionBlocStubEvent {
  bool operator==(const PhotoSelectionBlocStubEvent&) const = default;
};
struct PhotoSelectionBlocStubState {
  bool operator==(const PhotoSelectionBlocStubState&) const = default;
};

class PhotoSelectionBloc final : public Bloc<PhotoSelectionBlocStubEvent, PhotoSelectionBlocStubState> {
 public:
  using State = PhotoSelectionBlocStubState;
  PhotoSelectionBloc(std::shared_ptr<CreateRawFileReferencesUsecase> createRawFileReferencesUsecase,
                     std::shared_ptr<DeleteRawFileReferencesUsecase> deleteRawFileReferencesUsecase,
                     std::shared_ptr<GetPhotoSelectionProjectUsecase> getPhotoSelectionProjectUsecase,
                     std::shared_ptr<UploadRawFileUsecase> uploadRawFileUsecase,
                     std::shared_ptr<CreateRemoteFilesUsecase> createRemoteFilesUsecase,
                     std::shared_ptr<DeleteRemoteFilesUsecase> deleteRemoteFilesUsecase)
      : Bloc(State{}),
        createRawFileReferencesUsecase(std::move(createRawFileReferencesUsecase)),
        deleteRawFileReferencesUsecase(std::move(deleteRawFileReferencesUsecase)),
        getPhotoSelectionProjectUsecase(std::move(getPhotoSelectionProjectUsecase)),
        uploadRawFileUsecase(std::move(uploadRawFileUsecase)),
        createRemoteFilesUsecase(std::move(createRemoteFilesUsecase)),
        deleteRemoteFilesUsecase(std::move(deleteRemoteFilesUsecase)) {}

 protected:
  QCoro::Task<> onEvent(PhotoSelectionBlocStubEvent) override { co_return; }

 private:
  std::shared_ptr<CreateRawFileReferencesUsecase> createRawFileReferencesUsecase;
  std::shared_ptr<DeleteRawFileReferencesUsecase> deleteRawFileReferencesUsecase;
  std::shared_ptr<GetPhotoSelectionProjectUsecase> getPhotoSelectionProjectUsecase;
  std::shared_ptr<UploadRawFileUsecase> uploadRawFileUsecase;
  std::shared_ptr<CreateRemoteFilesUsecase> createRemoteFilesUsecase;
  std::shared_ptr<DeleteRemoteFilesUsecase> deleteRemoteFilesUsecase;
};

}  // namespace tarnovella
