/*
 * Defines the closed set of requests that the screens send to PhotoSelectionBloc, as one union
 * value with a small struct for each request. The structs hold only ids, paths, flags or nodes.
 * Where a request names no folder or project, the handler takes it from the bloc's working state,
 * so the result depends on what is open when it runs.
 */
#pragma once

#include <QString>

#include <cstddef>
#include <functional>

#include "core/bloc/union.h"
#include "core/utils/read_only_list.h"
#include "features/photo_selection/data/models/local_object_model.h"

namespace tarnovella {

// What the photo-selection screens ask of the state holder. List fields show the creator's list read-only.
struct PhotoSelectionEvent {
  struct Started {
    QString projectId;
    TV_CASE(Started, projectId)
  };
  struct SetIsDropZoneEntered {
    bool isDropzoneEntered = false;
    TV_CASE(SetIsDropZoneEntered, isDropzoneEntered)
  };
  // Names no destination: the import lands in the raw folder open when its handler starts, even if
  // another is opened while files are copied.
  struct AddObjectsToRaw {
    ReadOnlyList<LocalObjectEntity> files;
    TV_CASE(AddObjectsToRaw, files)
  };
  struct RemoveFilesFromRaw {
    ReadOnlyList<QString> fileIds;
    TV_CASE(RemoveFilesFromRaw, fileIds)
  };
  struct SelectRawFiles {
    ReadOnlyList<QString> fileIds;
    TV_CASE(SelectRawFiles, fileIds)
  };
  struct AddtoSelectedRawFiles {
    ReadOnlyList<QString> fileIds;
    TV_CASE_NAMED(AddtoSelectedRawFiles, "addToSelectedRawFiles", fileIds)
  };
  struct OpenRawFolder {
    QString folderId;
    TV_CASE(OpenRawFolder, folderId)
  };
  struct OpenCpFolder {
    QString folderId;
    TV_CASE(OpenCpFolder, folderId)
  };
  struct backToParentRawFolder {
    TV_CASE(backToParentRawFolder)
  };
  struct backToParentCpFolder {
    TV_CASE(backToParentCpFolder)
  };
  struct SyncAllFiles {
    TV_CASE(SyncAllFiles)
  };
  struct SyncSelectedFiles {
    ReadOnlyList<QString> fileIds;
    TV_CASE(SyncSelectedFiles, fileIds)
  };
  // The running sync ends now: no further file starts, what is uploaded and not yet recorded is kept.
  struct StopSync {
    TV_CASE(StopSync)
  };
  struct UnSyncSelectedFiles {
    ReadOnlyList<QString> fileIds;
    TV_CASE(UnSyncSelectedFiles, fileIds)
  };
  struct UnSyncAllFiles {
    TV_CASE(UnSyncAllFiles)
  };
  struct SetExportPath {
    QString path;
    TV_CASE(SetExportPath, path)
  };
  // Carries no path: the handler reads the record's export folder as it starts, so SetExportPath
  // has to come first.
  struct Export {
    TV_CASE(Export)
  };
  // Publishes a fresh data state; the last export's outcome was set only on the state emitted
  // then, not kept in the bloc.
  struct ExportAgain {
    TV_CASE(ExportAgain)
  };

  // A new request struct must be listed here too.
  TV_UNION(PhotoSelectionEvent, Started, SetIsDropZoneEntered, AddObjectsToRaw, RemoveFilesFromRaw, SelectRawFiles,
           AddtoSelectedRawFiles, OpenRawFolder, OpenCpFolder, backToParentRawFolder, backToParentCpFolder,
           SyncAllFiles, SyncSelectedFiles, StopSync, UnSyncSelectedFiles, UnSyncAllFiles, SetExportPath, Export,
           ExportAgain)
};

}  // namespace tarnovella

template <>
struct std::hash<tarnovella::PhotoSelectionEvent> {
  std::size_t operator()(const tarnovella::PhotoSelectionEvent& event) const noexcept { return event.hashCode(); }
};
