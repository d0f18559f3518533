/*
 * Measures the room left in a photo-selection record and cuts imports to it. planFittedImport ties
 * the steps together: it plans the copies, measures the record with a RecordRoom, charges the
 * growth that unsynced raw files still need, then has fitPlan charge the arriving nodes in order.
 * RecordRoom keeps a running total and a set of remote ids, so its answers depend on the order of
 * calls: remoteCost only reads, and countFolders has to follow for each file taken. importMessage
 * and roomMessage turn the outcome into text for the user.
 */
#include "features/photo_selection/domain/services/photo_selection_capacity.h"

#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <map>

namespace tarnovella::photo_selection {
namespace {

const QString kFolder = QStringLiteral("folder");

// Beyond the escaped object name, while no real address is known: the origin, the bucket's path and the
// token of the cloud service's own addresses, with some to spare. A guess too short costs nothing: the sync
// checks every real address against the room before it records it.
constexpr qint64 kUnknownUrlOverhead = 130;

// Builds the remote node a raw node would become, only to measure it. It keeps the raw node's id,
// which is why raw ids can be looked up among the remote ones. A folder gets an empty child list,
// so its size is that of the node alone.
RemoteObjectEntity remoteFor(const LocalObjectEntity& node, std::optional<QString> url) {
  RemoteObjectEntity remote;
  remote.id = node.id;
  remote.name = node.name;
  remote.type = node.isFolder() ? kFolder : node.type;
  remote.url = std::move(url);
  remote.createdAt = node.createdAt;
  remote.status = QStringLiteral("NS");
  if (node.isFolder()) remote.children = makeNodeList<RemoteObjectEntity>();
  return remote;
}

}  // namespace

// A plain copy of the record still holds the same two lists, so each tree is rebuilt into a new
// one. Both lists are read unchecked and must not be null.
PhotoSelectionProjectEnity detachedRecord(const PhotoSelectionProjectEnity& record) {
  PhotoSelectionProjectEnity copy = record;
  std::vector<LocalObjectEntity> raw;
  raw.reserve(record.rawFiles->size());
  for (const LocalObjectEntity& node : *record.rawFiles) raw.push_back(node.toEntity());
  copy.rawFiles = makeNodeList(std::move(raw));
  std::vector<RemoteObjectEntity> remote;
  remote.reserve(record.remoteFiles->size());
  for (const RemoteObjectEntity& node : *record.remoteFiles) remote.push_back(node.toEntity());
  copy.remoteFiles = makeNodeList(std::move(remote));
  return copy;
}

RecordRoom::RecordRoom(const PhotoSelectionProjectEnity& record, std::shared_ptr<const RecordMeasure> measure)
    : measure_(std::move(measure)), projectId_(record.id) {
  used_ = measure_->recordBytes(record);
  urlOverhead_ = 0;
  bool anyUrl = false;
  const std::function<void(const std::vector<RemoteObjectEntity>&)> walk = [&](const auto& nodes) {
    for (const RemoteObjectEntity& node : nodes) {
      remoteIds_.insert(node.id);
      if (node.url && !node.url->isEmpty() && node.type != kFolder) {
        LocalObjectEntity file;
        file.id = node.id;
        file.name = node.name;
        // The longest overhead wins, so that expected addresses err on the long side. With
        // addresses of 210 and 225 characters whose escaped object names take 60 and 70, the
        // overheads are 150 and 155, and 155 is kept.
        urlOverhead_ = std::max<qint64>(urlOverhead_, node.url->size() - objectPart(file).size());
        anyUrl = true;
      }
      if (node.children) walk(*node.children);
    }
  };
  walk(*record.remoteFiles);
  guessed_ = !anyUrl;
  if (guessed_) urlOverhead_ = kUnknownUrlOverhead;
}

// The reserve is taken off here, so `fits` already honours it: a document limit of 1,048,576 bytes
// leaves 1,044,480 to fill.
qint64 RecordRoom::limit() const { return measure_->documentLimit() - kRecordReserve; }

qint64 RecordRoom::rawFileBytes(const LocalObjectEntity& file) const { return measure_->rawNodeBytes(file); }

qint64 RecordRoom::rawFolderBytes(const LocalObjectEntity& folder) const {
  // The copy gets a new empty list instead of having its list cleared, because that list is shared
  // with the caller's folder.
  LocalObjectEntity alone = folder;
  alone.children = makeNodeList<LocalObjectEntity>();
  return measure_->rawNodeBytes(alone);
}

qint64 RecordRoom::remoteFileBytes(const LocalObjectEntity& file, const QString& url) const {
  return measure_->remoteNodeBytes(remoteFor(file, url));
}

// Escaping turns each "/" into "%2F" and each byte of a non-ASCII letter into three characters, so
// "é" counts as six. The result is plain ASCII, which makes the Latin-1 conversion lossless.
QString RecordRoom::objectPart(const LocalObjectEntity& file) const {
  return QString::fromLatin1(
      QUrl::toPercentEncoding(QStringLiteral("projects/%1/%2/%3").arg(projectId_, file.id, file.name)));
}

// Only the length matters: the padding makes the text measure like an address, but it leads
// nowhere.
QString RecordRoom::expectedUrl(const LocalObjectEntity& file) const {
  return objectPart(file) + QString(urlOverhead_, u'x');
}

void RecordRoom::learnUrl(const LocalObjectEntity& file, const QString& url) {
  const qint64 overhead = url.size() - objectPart(file).size();
  // The first real address replaces the guess; later ones only raise it.
  urlOverhead_ = guessed_ ? overhead : std::max(urlOverhead_, overhead);
  guessed_ = false;
  // From here on pendingSyncBytes passes over this file, as its remote node is no longer to come.
  remoteIds_.insert(file.id);
}

// Changes nothing in the room. Two files in one new folder show why countFolders must follow a
// taken file: the first pays for its node and the folder, the second for its node only, but
// without the call the folder would be paid twice.
qint64 RecordRoom::remoteCost(const LocalObjectEntity& file, const std::vector<LocalObjectEntity>& path) const {
  return remoteFileBytes(file, expectedUrl(file)) + folderCost(path);
}

qint64 RecordRoom::folderCost(const std::vector<LocalObjectEntity>& path) const {
  qint64 cost = 0;
  for (const LocalObjectEntity& folder : path) {
    if (!remoteIds_.contains(folder.id)) cost += measure_->remoteNodeBytes(remoteFor(folder, std::nullopt));
  }
  return cost;
}

void RecordRoom::countFolders(const std::vector<LocalObjectEntity>& path) {
  for (const LocalObjectEntity& folder : path) remoteIds_.insert(folder.id);
}

// Gives the sum without adding it to `used_`; the caller does that. It does mark the folders of
// the pending files as recorded, so a second call on the same room would leave their cost out.
qint64 RecordRoom::pendingSyncBytes(const std::vector<LocalObjectEntity>& rawFiles) {
  qint64 pending = 0;
  std::vector<LocalObjectEntity> path;
  const std::function<void(const std::vector<LocalObjectEntity>&)> walk = [&](const auto& nodes) {
    for (const LocalObjectEntity& node : nodes) {
      if (node.isFolder()) {
        // A remote folder is paid for by the first file below it, so a folder without children
        // adds nothing.
        if (!node.children) continue;
        path.push_back(node);
        walk(*node.children);
        path.pop_back();
      } else if (!remoteIds_.contains(node.id)) {
        pending += remoteCost(node, path);
        countFolders(path);
      }
    }
  };
  walk(rawFiles);
  return pending;
}

QStringList fitPlan(ImportPlan& plan, RecordRoom& room, const std::vector<LocalObjectEntity>& above,
                    std::vector<FolderTake>* takes) {
  QStringList leftOut;
  std::set<QString> kept;
  bool full = false;
  // Starts with the folders above the target, since the first file synced below them may have to
  // record those as well. `relative` leaves them out, so reports begin at the import's own top.
  std::vector<LocalObjectEntity> path = above;
  QStringList relative;  // the folders from the import's top down to the node's
  std::map<QString, std::size_t> takeOf;
  // The count of the folder the walk stands in, made when its first file is met (the tree's order).
  const auto take = [&]() -> FolderTake* {
    if (!takes) return nullptr;
    const QString key = relative.join(u'/');
    auto [at, made] = takeOf.try_emplace(key, takes->size());
    if (made) takes->push_back(FolderTake{key});
    // The map holds indexes because `takes` may move its elements as it grows; the pointer given
    // here is good only until the next folder is added.
    return &(*takes)[at->second];
  };
  const auto leaveOut = [&](const LocalObjectEntity& file) {
    leftOut << file.name;
    if (FolderTake* count = take()) ++count->files;
  };
  // Gives whether the node stays, taking its cost.
  const std::function<bool(LocalObjectEntity&)> fit = [&](LocalObjectEntity& node) -> bool {
    if (!node.isFolder()) {
      const qint64 cost = room.rawFileBytes(node) + room.remoteCost(node, path);
      if (full || !room.fits(cost)) {
        // Stays set for the rest of the plan, so a smaller file further on is refused even if it
        // would fit.
        full = true;
        leaveOut(node);
        return false;
      }
      room.add(cost);
      room.countFolders(path);
      kept.insert(node.id);
      if (FolderTake* count = take()) {
        ++count->files;
        ++count->taken;
      }
      return true;
    }
    // The folder's own raw node is charged before its children, so they are measured against what
    // is left after it.
    const qint64 own = room.rawFolderBytes(node);
    const bool empty = !node.children || node.children->empty();
    if (full || !room.fits(own)) {
      full = true;
      // Its files are told folder by folder, as those of a folder that was taken.
      const std::function<void(const LocalObjectEntity&)> walkOut = [&](const LocalObjectEntity& folder) {
        relative << folder.name;
        if (folder.children)
          for (const LocalObjectEntity& child : *folder.children) child.isFolder() ? walkOut(child) : leaveOut(child);
        relative.removeLast();
      };
      walkOut(node);
      return false;
    }
    room.add(own);
    if (empty) return true;
    path.push_back(node);
    relative << node.name;
    std::vector<LocalObjectEntity> children;
    // Children are fitted as copies and gathered in a new list, because the node shares its
    // present list with the plan.
    for (LocalObjectEntity child : *node.children)
      if (fit(child)) children.push_back(std::move(child));
    relative.removeLast();
    path.pop_back();
    if (children.empty()) {
      // Gives back what the folder was charged. With 900 used of 1,000, a folder of 50 brings 950;
      // a first file of 80 would make 1,030 and is refused, so the folder goes and 900 is used
      // again. Its remote cost was never charged, as no file below it was taken.
      room.add(-own);
      return false;
    }
    node.children = makeNodeList(std::move(children));
    return true;
  };
  std::vector<LocalObjectEntity> nodes;
  for (LocalObjectEntity node : plan.nodes)
    if (fit(node)) nodes.push_back(std::move(node));
  if (leftOut.isEmpty()) return leftOut;
  plan.nodes = std::move(nodes);
  // Nodes and copies are matched by id, so a file cut from the tree is not copied to disk either.
  std::erase_if(plan.copies, [&](const ImportPlan::Copy& copy) { return !kept.contains(copy.id); });
  QStringList folders;
  for (const ImportPlan::Copy& copy : plan.copies)
    if (!folders.contains(copy.folder)) folders << copy.folder;
  plan.folders = folders;
  plan.destinations.clear();
  for (const LocalObjectEntity& node : plan.nodes) plan.destinations << node.localFilePath;
  return leftOut;
}

FittedImport planFittedImport(const std::vector<LocalObjectEntity>& arriving, const QString& targetFolder,
                              const std::set<QString>& takenElsewhere, int targetLevel,
                              const PhotoSelectionProjectEnity& record, const std::vector<LocalObjectEntity>& above,
                              std::shared_ptr<const RecordMeasure> measure) {
  const std::set<QString> existing = entryNames(targetFolder);
  const auto taken = [&](const QString& name) {
    // Names are compared in lower case, so "A.JPG" collides with "a.jpg". The folder's entries are
    // looked up by bare name, the destinations of other imports by full path.
    return existing.contains(name.toLower()) || takenElsewhere.contains(joinPath(targetFolder, name).toLower());
  };
  FittedImport fitted;
  fitted.plan = planImport(arriving, targetFolder, taken, targetLevel);
  RecordRoom room(record, std::move(measure));
  // Has to come before the cut: otherwise the import could take room that files already in the raw
  // tree need for their sync.
  room.add(room.pendingSyncBytes(*record.rawFiles));
  fitted.planned = int(fitted.plan.copies.size());
  fitted.noRoom = fitPlan(fitted.plan, room, above, &fitted.folders);
  fitted.used = room.used();
  fitted.limit = room.limit();
  return fitted;
}

namespace {

// "1,888": counts as the studio reads them.
QString grouped(int n) { return QLocale(QLocale::English).toString(n); }

QString folderLabel(const QString& path) { return path.isEmpty() ? QStringLiteral("chosen files") : path; }

QString hiddenMessage(const std::vector<ImportPlan::LeftOutFolder>& hidden) {
  if (hidden.empty()) return {};
  QStringList named;
  for (const ImportPlan::LeftOutFolder& folder : hidden)
    named << QStringLiteral("%1 (%2)").arg(folder.path, grouped(folder.files));
  return QStringLiteral("Hidden folders are not imported: %1.").arg(named.join(QStringLiteral(", ")));
}

}  // namespace

QString importMessage(const FittedImport& fitted, QStringList* details) {
  QStringList parts;
  if (!fitted.noRoom.isEmpty()) {
    int imported = 0;
    QStringList taken;
    QStringList notTaken;
    for (const FolderTake& folder : fitted.folders) {
      imported += folder.taken;
      const QString label = folderLabel(folder.path);
      if (folder.taken > 0) taken << QStringLiteral("%1 (%2)").arg(label, grouped(folder.taken));
      // A folder cut in the middle is named on both sides: with 170 of 625 files taken it reads
      // "Day2 (170)" among the imported and "Day2 (455 of 625)" among the rest.
      if (folder.taken == 0)
        notTaken << QStringLiteral("%1 (all %2)").arg(label, grouped(folder.files));
      else if (folder.taken < folder.files)
        notTaken
            << QStringLiteral("%1 (%2 of %3)").arg(label, grouped(folder.files - folder.taken), grouped(folder.files));
      if (details)
        *details << QStringLiteral("%1: %2 of %3 imported").arg(label, grouped(folder.taken), grouped(folder.files));
    }
    const QString notPart = notTaken.join(QStringLiteral(", "));
    parts << (imported > 0 ? QStringLiteral("Imported %1: %2; not imported: %3. The project is full.")
                                 .arg(grouped(imported), taken.join(QStringLiteral(", ")), notPart)
                           : QStringLiteral("Nothing was imported: %1. The project is full.").arg(notPart));
  }
  parts << tooDeepMessage(fitted.plan.tooDeep) << hiddenMessage(fitted.plan.hidden);
  // Drops the empty messages, which would otherwise leave stray spaces in the joined text.
  parts.removeAll(QString());
  if (details) {
    for (const ImportPlan::LeftOutFolder& folder : fitted.plan.tooDeep)
      *details << QStringLiteral("%1: %2 not imported, nested too deep").arg(folder.path, grouped(folder.files));
    for (const ImportPlan::LeftOutFolder& folder : fitted.plan.hidden)
      *details << QStringLiteral("%1: %2 not imported, a hidden folder").arg(folder.path, grouped(folder.files));
  }
  return parts.join(u' ');
}

QString roomMessage(int fitted, const QStringList& leftOut, const QString& verb) {
  const qsizetype shown = std::min<qsizetype>(leftOut.size(), 3);
  QString text = QStringLiteral("This project can take about %1 more photos; %2 %3 not %4: %5")
                     .arg(fitted)
                     .arg(leftOut.size())
                     .arg(leftOut.size() == 1 ? QStringLiteral("was") : QStringLiteral("were"), verb,
                          leftOut.mid(0, shown).join(QStringLiteral(", ")));
  if (leftOut.size() > shown) text += QStringLiteral(" and %1 more").arg(leftOut.size() - shown);
  return text + u'.';
}

}  // namespace tarnovella::photo_selection
