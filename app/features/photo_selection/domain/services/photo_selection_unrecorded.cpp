/*
 * Decides what becomes of uploads whose record write is not known to have happened. Notes are
 * grouped by project, and each project's record is read once and compared with its notes: a file
 * the record holds is done, one that may still be recorded goes to a write, and the rest go to a
 * delete. The write comes before the delete because a write refused for the record's size hands
 * its files over to the removals. Each note gets one outcome; what could not be done now is
 * reported as kept, with the reason.
 */
#include "features/photo_selection/domain/services/photo_selection_unrecorded.h"

#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/bloc/dev_log.h"
#include "features/photo_selection/domain/usecases/create_remote_files_usecase.h"
#include "features/photo_selection/domain/usecases/delete_remote_files_usecase.h"
#include "features/photo_selection/domain/usecases/get_photo_selection_project_usecase.h"
#include "features/photo_selection/domain/services/photo_selection_sync_rules.h"
#include "features/photo_selection/domain/services/photo_selection_upserts.h"

namespace tarnovella::photo_selection {
namespace {

using Outcome = SettledUpload::Outcome;

// Enters a node only if it has a non-empty address, so a file that stands in the record without
// one does not count as recorded. Where an id occurs twice, the first met, depth first, stays.
void indexAddresses(const std::vector<RemoteObjectEntity>& nodes, std::unordered_map<QString, QString>& urls) {
  for (const RemoteObjectEntity& node : nodes) {
    if (node.url && !node.url->isEmpty()) urls.try_emplace(node.id, *node.url);
    if (node.children) indexAddresses(*node.children, urls);
  }
}

// Folder ids go in as well as file ids; the set is asked only about the id of an uploaded file.
void indexIds(const std::vector<LocalObjectEntity>& nodes, std::set<QString>& ids) {
  for (const LocalObjectEntity& node : nodes) {
    ids.insert(node.id);
    if (node.children) indexIds(*node.children, ids);
  }
}

}  // namespace

// The key must stay the one unrecordedChain looks up: a note whose chain is not found there is
// settled as damaged.
CloudMap unrecordedDetails(const RemoteNodeForm& form, const RemoteObjectEntity& chain) {
  return CloudMap{{"chain", form.toStored(chain)}};
}

// A missing key and a value that is no map both give none; reading the nodes themselves is left to
// the form.
std::optional<RemoteObjectEntity> unrecordedChain(const RemoteNodeForm& form, const UnrecordedUpload& upload) {
  const CloudValue* chain = upload.details.lookup("chain");
  const CloudMap* map = chain ? chain->getIf<CloudMap>() : nullptr;
  if (!map) return std::nullopt;
  return form.fromStored(*map);
}

UnrecordedRawUploads::UnrecordedRawUploads(std::shared_ptr<GetPhotoSelectionProjectUsecase> getProject,
                                           std::shared_ptr<CreateRemoteFilesUsecase> createRemoteFiles,
                                           std::shared_ptr<DeleteRemoteFilesUsecase> deleteRemoteFiles)
    : getProject_(std::move(getProject)),
      createRemoteFiles_(std::move(createRemoteFiles)),
      deleteRemoteFiles_(std::move(deleteRemoteFiles)) {}

void UnrecordedRawUploads::install(std::shared_ptr<UnrecordedRawUploads> settler) {
  UnrecordedUploads::instance().setSettler(QString::fromLatin1(kUnrecordedKind), std::move(settler));
}

QCoro::Task<std::vector<SettledUpload>> UnrecordedRawUploads::settle(std::vector<UnrecordedUpload> uploads,
                                                                     UnrecordedUploads::Settle how) {
  std::map<QString, std::vector<UnrecordedUpload>> byProject;
  // The map sorts by project id, so the outcomes do not come back in the order of the notes: notes
  // of projects B, A, B return as A, B, B. A caller has to match them by note id.
  for (UnrecordedUpload& upload : uploads) byProject[upload.projectId].push_back(std::move(upload));
  std::vector<SettledUpload> settled;
  for (auto& [projectId, notes] : byProject) {
    auto settling = settleProject(projectId, std::move(notes), how);
    std::vector<SettledUpload> project = co_await std::move(settling);
    settled.insert(settled.end(), project.begin(), project.end());
  }
  co_return settled;
}

QCoro::Task<std::vector<SettledUpload>> UnrecordedRawUploads::settleProject(QString projectId,
                                                                            std::vector<UnrecordedUpload> uploads,
                                                                            UnrecordedUploads::Settle how) {
  std::vector<SettledUpload> settled;
  const auto all = [&](Outcome outcome, const QString& reason) {
    for (const UnrecordedUpload& upload : uploads) settled.push_back(SettledUpload{upload.id, outcome, reason});
  };
  auto reading = getProject_->call(projectId);
  const auto record = co_await std::move(reading);
  // Without the record nobody can tell which objects it points to, and deleting one of those would
  // break a synced file. So nothing is judged here and all notes are kept.
  if (record.isLeft()) {
    all(Outcome::kept, record.left().message());
    co_return settled;
  }
  std::unordered_map<QString, QString> recorded;
  indexAddresses(*record.right().remoteFiles, recorded);
  std::set<QString> rawIds;
  indexIds(*record.right().rawFiles, rawIds);

  // By note: the chain to record, or the file node whose object goes.
  std::vector<std::pair<QString, RemoteObjectEntity>> toRecord;
  std::vector<std::pair<QString, RemoteObjectEntity>> toRemove;
  for (const UnrecordedUpload& upload : uploads) {
    const std::optional<RemoteObjectEntity> chain = unrecordedChain(*createRemoteFiles_->remoteNodeForm(), upload);
    if (!chain) {
      // Nothing of it can be known: the note goes, as a damaged one would stay for ever.
      settled.push_back(SettledUpload{upload.id, Outcome::removed, QStringLiteral("The note is damaged")});
      continue;
    }
    const RemoteObjectEntity& file = chainFile(*chain);
    // Asked first and whatever `how` says, so that the object of a recorded file never reaches the
    // removals. A file is written late only with a known address and while its raw file still
    // stands in the record; otherwise a photo deleted since its upload would come back.
    if (recorded.contains(file.id)) {
      settled.push_back(SettledUpload{upload.id, Outcome::recorded, {}});
    } else if (how == UnrecordedUploads::Settle::recordWherePossible && file.url && !file.url->isEmpty() &&
               rawIds.contains(file.id)) {
      toRecord.emplace_back(upload.id, *chain);
    } else {
      // The file node goes in alone, without the folders around it, since those may hold other
      // files.
      toRemove.emplace_back(upload.id, file);
    }
  }

  // All chains of the project go in one write and so share its result.
  if (!toRecord.empty()) {
    std::vector<RemoteObjectEntity> chains;
    for (const auto& [id, chain] : toRecord) chains.push_back(chain);
    auto writing = createRemoteFiles_->call(projectId, std::move(chains));
    const Result<bool> written = co_await std::move(writing);
    if (written.isRight()) {
      for (const auto& [id, chain] : toRecord) settled.push_back(SettledUpload{id, Outcome::recorded, {}});
    } else if (written.left().code() == Failure::Code::documentFull) {
      // The record cannot take them, now or later: their objects go.
      for (const auto& [id, chain] : toRecord) toRemove.emplace_back(id, chainFile(chain));
    } else {
      // Any other failure may pass, so the objects stay and the notes are kept for a later try.
      for (const auto& [id, chain] : toRecord)
        settled.push_back(SettledUpload{id, Outcome::kept, written.left().message()});
    }
  }

  // Runs after the write, as the list may have grown by the files the record had no room for.
  if (!toRemove.empty()) {
    std::vector<RemoteObjectEntity> files;
    for (const auto& [id, file] : toRemove) files.push_back(file);
    auto deleting = deleteRemoteFiles_->call(projectId, std::move(files));
    const Result<RemoteFilesDeletion> deleted = co_await std::move(deleting);
    for (const auto& [id, file] : toRemove) {
      if (deleted.isLeft()) {
        settled.push_back(SettledUpload{id, Outcome::kept, deleted.left().message()});
        continue;
      }
      // The closing slash keeps ids apart that begin alike: for file "a1" the prefix ends in
      // "/a1/", which an object below "/a12/" does not match. One object left under the prefix is
      // enough to keep the note.
      const QString own = QStringLiteral("projects/%1/%2/").arg(projectId, file.id);
      bool left = false;
      for (const QString& object : deleted.right().undeletedObjects) left = left || object.startsWith(own);
      settled.push_back(left ? SettledUpload{id, Outcome::kept, QStringLiteral("Its object could not be deleted")}
                             : SettledUpload{id, Outcome::removed, {}});
    }
    // The count is of the files whose removal was asked for, including those that end as kept.
    devLog(QStringLiteral("🧹 Unrecorded uploads of %1 settled: %2 to remove").arg(projectId).arg(toRemove.size()));
  }
  co_return settled;
}

}  // namespace tarnovella::photo_selection
