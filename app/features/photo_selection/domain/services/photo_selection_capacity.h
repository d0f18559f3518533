#pragma once

// How much a project's photo selection can still take. The record is one document (the web app's form), and
// the database stores a document of at most 1 MiB: every imported file adds its raw node, every synced one its
// remote node (with its download address) and the folders of its path. An import or a sync measures with the
// stored-size measure before it copies or uploads anything, and takes only what the record can hold.
#include <QString>
#include <QStringList>

#include <memory>
#include <set>
#include <vector>

#include "core/models/local_object.h"
#include "core/models/remote_object.h"
#include "features/photo_selection/domain/entities/photo_selection_project_entity.h"
#include "features/photo_selection/domain/repositories/record_measure.h"
#include "features/photo_selection/domain/services/photo_selection_file_work.h"

namespace tarnovella::photo_selection {

// Room the record keeps free: for the web app's own writes (the customer's picks, the export folder) and the
// error of a download address's length guessed before the upload. About eight photos.
inline constexpr qint64 kRecordReserve = 4096;

// The record with trees of its own, for a worker to read while the UI thread changes the record's trees.
PhotoSelectionProjectEnity detachedRecord(const PhotoSelectionProjectEnity& record);

// The record's room, measured once from the record in memory with the repository's measure, then kept by what
// is added to it.
class RecordRoom {
 public:
  RecordRoom(const PhotoSelectionProjectEnity& record, std::shared_ptr<const RecordMeasure> measure);

  qint64 used() const { return used_; }
  qint64 limit() const;
  bool fits(qint64 bytes) const { return used_ + bytes <= limit(); }
  void add(qint64 bytes) { used_ += bytes; }

  // The stored size of a raw file's node, and of a raw folder's node without its children.
  qint64 rawFileBytes(const LocalObjectEntity& file) const;
  qint64 rawFolderBytes(const LocalObjectEntity& folder) const;
  // The stored size of a file's remote node with this address.
  qint64 remoteFileBytes(const LocalObjectEntity& file, const QString& url) const;
  // What recording the file in the remote tree will add: its node with an address of the length expected for
  // it, and each folder of its path that the remote tree does not hold yet (nor an earlier file counted with
  // `countFolders`).
  qint64 remoteCost(const LocalObjectEntity& file, const std::vector<LocalObjectEntity>& path) const;
  // The part of remoteCost that the path's folders not recorded yet add.
  qint64 folderCost(const std::vector<LocalObjectEntity>& path) const;
  // Marks the path's folders as recorded: the next file of one of them does not pay for it again.
  void countFolders(const std::vector<LocalObjectEntity>& path);

  // The download address expected for the file's object: as long as the record's own addresses are for
  // their objects' names, or a generous guess while it has none. Learned again from every real address.
  QString expectedUrl(const LocalObjectEntity& file) const;
  void learnUrl(const LocalObjectEntity& file, const QString& url);

  // Files the sync still has to record: their expected remote growth is room already promised.
  qint64 pendingSyncBytes(const std::vector<LocalObjectEntity>& rawFiles);

 private:
  QString objectPart(const LocalObjectEntity& file) const;

  std::shared_ptr<const RecordMeasure> measure_;
  QString projectId_;
  qint64 used_ = 0;
  qint64 urlOverhead_ = 0;  // an address's length beyond its object's name, escaped
  bool guessed_ = true;     // no real address seen yet
  std::set<QString> remoteIds_;
};

// How much of one folder of an import its cut took: the folder's path from the import's top ("Day1/Morning"; empty
// for the files chosen on their own) and its files.
struct FolderTake {
  QString path;
  int files = 0;
  int taken = 0;
  bool operator==(const FolderTake&) const = default;
};

// Cuts an import's plan to what the record can hold, in the plan's order, which is the tree's (the importers
// list a folder as the desktop shows it): each file with its raw node and the remote growth its sync will
// need, each folder with its own node; once a file does not fit, no later one is taken (folders left without a
// file go too, those empty from the start stay while they fit). So whole folders are taken from the top down,
// and only the last one taken may be cut. `above` are the raw folders the import lands below. Gives the names
// of the files left out, and in `takes`, when given, each folder that holds files with what was taken of it, in
// the tree's order; the copies and folders to make follow the cut.
QStringList fitPlan(ImportPlan& plan, RecordRoom& room, const std::vector<LocalObjectEntity>& above,
                    std::vector<FolderTake>* takes = nullptr);

// An import's plan cut to the record's room, with what the cut took.
struct FittedImport {
  ImportPlan plan;
  QStringList noRoom;               // the files the record has no room for
  std::vector<FolderTake> folders;  // what the cut took of each folder, when it left something out
  int planned = 0;                  // the copies planned before the cut
  qint64 used = 0;                  // the record's room used after the cut, and its bound
  qint64 limit = 0;
};

// The whole plan of an import from plain data, for a worker step: lists the target folder, plans around its
// names and `takenElsewhere` (the lower-cased destinations that other imports hold), then cuts the plan to what
// `record` can hold with the room its sync will need. `record`, `arriving` and `above` must share no list that
// the UI thread changes meanwhile. Disk work.
FittedImport planFittedImport(const std::vector<LocalObjectEntity>& arriving, const QString& targetFolder,
                              const std::set<QString>& takenElsewhere, int targetLevel,
                              const PhotoSelectionProjectEnity& record, const std::vector<LocalObjectEntity>& above,
                              std::shared_ptr<const RecordMeasure> measure);

// What an import says of what it could not take, in one message: the folders taken and not taken when the
// record's room cut it ("Imported 1,888: Day1/Prep (625), ...; not imported: Day2 (455 of 625), Day3 (all 625).
// The project is full."), the folders too deep for the record, and the hidden folders with pictures that
// imports leave out. Empty when nothing was left out; `details` gets a line for each folder named.
QString importMessage(const FittedImport& fitted, QStringList* details = nullptr);

// What a cut sync says: "This project can take about <fitted> more photos; <n> were not <verb>: a.jpg,
// b.jpg, c.jpg and <m> more."
QString roomMessage(int fitted, const QStringList& leftOut, const QString& verb);

}  // namespace tarnovella::photo_selection
