#pragma once

#include <QString>

#include <cstddef>
#include <functional>
#include <optional>

#include "core/bloc/union.h"
#include "core/cloud/cloud_status.h"
#include "core/failures/failures.h"
#include "core/services/files_on_disk.h"
#include "core/utils/read_only_list.h"
#include "features/photo_selection/data/models/local_object_model.h"
#include "features/photo_selection/data/models/photo_selection_project_model.h"

namespace tarnovella {

// What the photo-selection screens draw. A data state shows the state holder's selection list itself, so two
// data states that share it stay equal after it changed in place.
struct PhotoSelectionState {
  struct Initial {
    TV_CASE(Initial)
  };
  struct LoadInProgress {
    TV_CASE(LoadInProgress)
  };
  struct Data {
    bool isDropZoneEntered = false;
    PhotoSelectionProjectModel project;
    ReadOnlyList<QString> selectedFileIds;
    bool isLoading = false;
    std::optional<QString> loadingLabel;
    bool clearExportFolder = false;
    bool exporting = false;
    std::optional<bool> exportSuccess;
    std::optional<double> progress;
    std::optional<LocalObjectEntity> rawData;
    std::optional<LocalObjectEntity> cpData;
    std::optional<QString> estimatedTimeRemaining;
    int totalFilesToCompress = 0;
    int compressedFiles = 0;
    int totalFilesToUpload = 0;
    int uploadedFiles = 0;
    int skippedFiles = 0;
    std::optional<QString> currentFileBeingProcessed;
    // While a sync waits on a cloud service that does not answer: which, the attempt and the next try.
    std::optional<CloudOutage> cloudOutage;
    // With exportSuccess: the files the export copied, the picks it left out ("<path inside the export
    // folder>: <why>"), and why it stopped early, if the export folder itself failed, with how many files of the
    // picks it had not tried by then, so that a failed export can say what is missing and that the rest is there.
    int exportedFiles = 0;
    ReadOnlyList<QString> exportLeftOut;
    std::optional<QString> exportError;
    int exportNotTried = 0;
    // What the disk held of the project when the holder last looked (at its start, after an import or a
    // removal): its folder's path when that folder is missing, how many files of the raw tree are missing, and
    // what was found at the path of every node of the raw tree. The record's sizes are those of the import; the
    // tiles show the files as found.
    std::optional<QString> missingProjectFolder;
    int missingFiles = 0;
    FilesOnDisk onDisk;
    TV_CASE(Data, isDropZoneEntered, project, selectedFileIds, isLoading, loadingLabel, clearExportFolder, exporting,
            exportSuccess, progress, rawData, cpData, estimatedTimeRemaining, totalFilesToCompress, compressedFiles,
            totalFilesToUpload, uploadedFiles, skippedFiles, currentFileBeingProcessed, cloudOutage, exportedFiles,
            exportLeftOut, exportError, exportNotTried, missingProjectFolder, missingFiles, onDisk)
  };
  struct Failed {
    Failure failure;  // compared by identity: another failure with the same message is another state
    TV_CASE(Failed, failure)
  };

  TV_UNION(PhotoSelectionState, Initial, LoadInProgress, Data, Failed)
};

}  // namespace tarnovella

template <>
struct std::hash<tarnovella::PhotoSelectionState> {
  std::size_t operator()(const tarnovella::PhotoSelectionState& state) const noexcept { return state.hashCode(); }
};
