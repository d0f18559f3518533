#pragma once

// The sync's part in the application's notes of unrecorded uploads (core/services/unrecorded_uploads.h). The
// note of a raw file's upload names its object and holds the file's remote chain, with the download address
// once the upload gave it. Its settler keeps what the record holds; a next try records the chain where the
// record still holds the raw file and the address is known; the object of any other goes. What it cannot do
// now (the record unreadable, a write or a delete failing) stays noted.
#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

#include "core/models/remote_object.h"
#include "core/services/unrecorded_uploads.h"
#include "features/photo_selection/domain/repositories/remote_node_form.h"

namespace tarnovella {

class GetPhotoSelectionProjectUsecase;
class CreateRemoteFilesUsecase;
class DeleteRemoteFilesUsecase;

namespace photo_selection {

inline constexpr const char* kUnrecordedKind = "photo_selection";

// A note's details: the chain its upload is to write, in the repository's stored form.
CloudMap unrecordedDetails(const RemoteNodeForm& form, const RemoteObjectEntity& chain);
// The chain a note holds; none for a note that holds none (damaged).
std::optional<RemoteObjectEntity> unrecordedChain(const RemoteNodeForm& form, const UnrecordedUpload& upload);

class UnrecordedRawUploads final {
 public:
  UnrecordedRawUploads(std::shared_ptr<GetPhotoSelectionProjectUsecase> getProject,
                       std::shared_ptr<CreateRemoteFilesUsecase> createRemoteFiles,
                       std::shared_ptr<DeleteRemoteFilesUsecase> deleteRemoteFiles);

  // The settler of kUnrecordedKind: one project's record read and written once for all its notes.
  QCoro::Task<std::vector<SettledUpload>> settle(std::vector<UnrecordedUpload> uploads, UnrecordedUploads::Settle how);
  // Sets it as the settler of the application's notes.
  static void install(std::shared_ptr<UnrecordedRawUploads> settler);

 private:
  QCoro::Task<std::vector<SettledUpload>> settleProject(QString projectId, std::vector<UnrecordedUpload> uploads,
                                                        UnrecordedUploads::Settle how);

  std::shared_ptr<GetPhotoSelectionProjectUsecase> getProject_;
  std::shared_ptr<CreateRemoteFilesUsecase> createRemoteFiles_;
  std::shared_ptr<DeleteRemoteFilesUsecase> deleteRemoteFiles_;
};

}  // namespace photo_selection
}  // namespace tarnovella
