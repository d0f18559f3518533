/*
 * Keeps a JSON file for an upload whose record is still to be written, beside the same note in
 * held_, the map that decides what gets settled. A change is made in the map first and then sent
 * to the disk as a worker step, chained per note so that a removal cannot overtake an earlier
 * write. Settling groups notes by kind, hands each group to that kind's settler and drops the
 * notes reported as recorded or removed. Kept notes become left over, and settleLeftOver picks
 * them up together with the files of earlier processes.
 */
#include "core/services/unrecorded_uploads.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <exception>
#include <utility>

#include "core/async/clock.h"
#include "core/async/run_in_worker.h"
#include "core/async/wait.h"
#include "core/bloc/dev_log.h"
#include "core/storage/local_file_writer.h"

namespace tarnovella {
namespace {

constexpr const char* kSuffix = ".json";

QString fileOf(const QString& folder, const QString& id) { return folder + u'/' + id + QLatin1String(kSuffix); }

QByteArray encode(const UnrecordedUpload& upload) {
  nlohmann::ordered_json json;
  json["id"] = upload.id.toStdString();
  json["kind"] = upload.kind.toStdString();
  json["projectId"] = upload.projectId.toStdString();
  json["objects"] = nlohmann::ordered_json::array();
  for (const QString& object : upload.objects) json["objects"].push_back(object.toStdString());
  json["details"] = toJson(CloudValue(upload.details));
  json["notedAtMs"] = upload.notedAtMs;
  return QByteArray::fromStdString(json.dump());
}

// None for a file that is not a note (damaged, or another program's).
std::optional<UnrecordedUpload> decode(const QByteArray& bytes) {
  // Damaged text, a missing key and a value of the wrong type all throw, and the catch turns them
  // into no note.
  try {
    const auto json = nlohmann::ordered_json::parse(bytes.toStdString());
    UnrecordedUpload upload;
    upload.id = QString::fromStdString(json.at("id").get<std::string>());
    upload.kind = QString::fromStdString(json.at("kind").get<std::string>());
    upload.projectId = QString::fromStdString(json.at("projectId").get<std::string>());
    for (const auto& object : json.at("objects")) upload.objects << QString::fromStdString(object.get<std::string>());
    const CloudValue details = fromJson(json.at("details"));
    if (const auto* map = details.getIf<CloudMap>()) upload.details = *map;
    // A note without a time is still accepted; its 0 puts it first in noted.
    upload.notedAtMs = json.value("notedAtMs", qint64(0));
    // Without a kind no settler could be chosen, and without an id the note's file could not be
    // named for its removal.
    if (upload.id.isEmpty() || upload.kind.isEmpty()) return std::nullopt;
    return upload;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

QString UnrecordedUpload::detailText(const char* key) const {
  const CloudValue* value = details.lookup(key);
  const std::string* text = value ? value->asString() : nullptr;
  return text ? QString::fromStdString(*text) : QString();
}

const SettledUpload* UploadSettlement::find(const QString& id) const {
  for (const SettledUpload& upload : uploads)
    if (upload.id == id) return &upload;
  return nullptr;
}

UnrecordedUploads& UnrecordedUploads::instance() {
  // Never destroyed: a note written at the very end of a run must not meet a folder already gone.
  static auto* uploads = new UnrecordedUploads(defaultFolder());
  return *uploads;
}

QString UnrecordedUploads::defaultFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/Tarnovella/Tarnovella/unrecorded_uploads");
}

UnrecordedUploads::UnrecordedUploads(QString folder) : folder_(std::move(folder)) {}

// Coroutines still suspended hold their own copy of this shared flag and read it before they touch
// a member again.
UnrecordedUploads::~UnrecordedUploads() { *alive_ = false; }

void UnrecordedUploads::resetForTesting(QString folder) {
  spinEventLoopUntil([this] { return diskTails_.empty(); }, std::chrono::seconds(30));
  held_.clear();
  loaded_ = false;
  folder_ = std::move(folder);
}

void UnrecordedUploads::setSettler(const QString& kind, Settler settler) { settlers_[kind] = std::move(settler); }

Completer<> UnrecordedUploads::onDisk(const QString& id, std::function<void()> work) {
  // A note's steps reach the disk in the order they were asked for (its writes, then its removal), each after
  // the one before it; the steps of different notes run side by side, so that no upload waits for the disk
  // to take other files' notes, amends and removals first.
  Completer<> done;
  const quint64 step = ++diskSteps_;
  std::optional<Completer<>> previous;
  // The previous step is read before the entry is replaced; the other way round, the new step
  // would wait for itself.
  if (const auto tail = diskTails_.find(id); tail != diskTails_.end()) previous = tail->second.done;
  diskTails_[id] = DiskTail{done, step};
  // The coroutine starts at once and the task is let go, so nothing here waits for it. Its
  // parameters are taken by value because it outlives this call.
  auto stepping = diskStep(std::move(previous), std::move(work), id, step, done);
  (void)std::move(stepping);
  return done;
}

QCoro::Task<> UnrecordedUploads::diskStep(std::optional<Completer<>> previous, std::function<void()> work, QString id,
                                          quint64 step, Completer<> done) {
  auto alive = alive_;
  if (previous) co_await *previous;
  try {
    auto running = runInWorker(std::move(work));
    co_await std::move(running);
  } catch (...) {
    devLog(QStringLiteral("⚠️ A note of an unrecorded upload: ") + errorText(std::current_exception()));
  }
  if (*alive) {
    // Only the note's last step may remove the entry. With a write as step 1 and a removal as step
    // 2, the entry names 2 when step 1 ends, so it stays and a third step still waits for step 2.
    const auto tail = diskTails_.find(id);
    if (tail != diskTails_.end() && tail->second.step == step) diskTails_.erase(tail);
  }
  // Reached after a failure and after the object's end too, or the note's next step and idle would
  // wait forever.
  done.complete();
}

Completer<> UnrecordedUploads::write(const UnrecordedUpload& upload) {
  // The folder, id and encoded text are captured as they are now, so the worker reads no member
  // and a later amend cannot change what this step writes.
  return onDisk(upload.id, [folder = folder_, id = upload.id, bytes = encode(upload)] {
    QDir().mkpath(folder);
    // Done on each write, so that a folder which already existed is narrowed to its owner as well.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    LocalFileWriter file(fileOf(folder, id));
    if (!file.open(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || !file.write(bytes) || !file.commit())
      devLog(QStringLiteral("⚠️ The note of an unrecorded upload could not be written (%1): %2")
                 .arg(file.path(), file.errorString()));
  });
}

void UnrecordedUploads::erase(const QString& id) {
  onDisk(id, [file = fileOf(folder_, id)] { QFile::remove(file); });
}

QCoro::Task<QString> UnrecordedUploads::note(QString kind, QString projectId, QStringList objects, CloudMap details) {
  UnrecordedUpload upload;
  upload.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  upload.kind = std::move(kind);
  upload.projectId = std::move(projectId);
  upload.objects = std::move(objects);
  upload.details = std::move(details);
  upload.notedAtMs = Clock::instance().nowMs();
  // Held before the file exists: loadFolder then recognizes the id and does not take the file for
  // a left-over, and a failed write still leaves the note to be settled.
  held_[upload.id] = Held{upload};
  // On disk before the upload begins.
  const Completer<> written = write(upload);
  co_await written;
  co_return upload.id;
}

void UnrecordedUploads::amend(const QString& id, CloudMap details) {
  const auto it = held_.find(id);
  // Writing for a note already dropped would bring its file back after the removal.
  if (it == held_.end()) return;
  it->second.upload.details = std::move(details);
  write(it->second.upload);
}

void UnrecordedUploads::forget(const QString& id) {
  if (held_.erase(id) == 0) return;
  erase(id);
}

QCoro::Task<> UnrecordedUploads::idle() {
  // The completers are copied because steps remove their entries from diskTails_ while this waits.
  // The last step of a note is enough, since it follows the earlier ones; steps asked for after
  // this point are not waited for.
  std::vector<Completer<>> steps;
  for (const auto& [id, tail] : diskTails_) steps.push_back(tail.done);
  for (const Completer<>& step : steps) co_await step;
}

std::vector<UnrecordedUpload> UnrecordedUploads::noted() const {
  std::vector<UnrecordedUpload> uploads;
  for (const auto& [id, held] : held_) uploads.push_back(held.upload);
  // The map is ordered by random ids, so the order of noting has to be restored.
  std::ranges::sort(uploads, {}, &UnrecordedUpload::notedAtMs);
  return uploads;
}

void UnrecordedUploads::loadFolder() {
  // Two calls of settleLeftOver can both be waiting in idle; the second to get here finds the
  // folder already read.
  if (loaded_) return;
  loaded_ = true;
  const QDir dir(folder_);
  for (const QString& name : dir.entryList({QStringLiteral("*") + QLatin1String(kSuffix)}, QDir::Files)) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) continue;
    std::optional<UnrecordedUpload> upload = decode(file.readAll());
    // For a note this process already holds, the copy in memory wins over the file.
    if (!upload || held_.contains(upload->id)) continue;
    const QString id = upload->id;
    // Not being settled, and left over: the note came from the disk, so no run here holds it.
    held_[id] = Held{std::move(*upload), false, true};
  }
}

QCoro::Task<UploadSettlement> UnrecordedUploads::settleLeftOver(QString kind, QString projectId) {
  // Read once per process, in a worker: the notes of earlier processes are few, but the disk may be slow.
  if (!loaded_) {
    // forget drops a note from the map at once but its file only later; reading the folder before
    // those removals are done would bring the note back as a left-over.
    auto waiting = idle();
    co_await std::move(waiting);
    loadFolder();
  }
  std::vector<QString> ids;
  for (const auto& [id, held] : held_) {
    if (!held.leftOver || held.settling) continue;
    if (!kind.isEmpty() && held.upload.kind != kind) continue;
    if (!projectId.isEmpty() && held.upload.projectId != projectId) continue;
    ids.push_back(id);
  }
  auto settling = settleHeld(std::move(ids), Settle::recordWherePossible);
  co_return co_await std::move(settling);
}

QCoro::Task<UploadSettlement> UnrecordedUploads::settle(std::vector<QString> ids, Settle how) {
  auto settling = settleHeld(std::move(ids), how);
  co_return co_await std::move(settling);
}

QCoro::Task<UploadSettlement> UnrecordedUploads::settleHeld(std::vector<QString> ids, Settle how) {
  auto alive = alive_;
  std::map<QString, std::vector<UnrecordedUpload>> byKind;
  std::vector<QString> order;
  for (const QString& id : ids) {
    const auto it = held_.find(id);
    if (it == held_.end() || it->second.settling) continue;
    // Marked before the first wait, so that a second call meanwhile, or the same id twice in the
    // list, does not hand the note to a settler again.
    it->second.settling = true;
    // The settler gets copies, since held_ may change while it works.
    byKind[it->second.upload.kind].push_back(it->second.upload);
    order.push_back(id);
  }
  std::map<QString, SettledUpload> outcomes;
  for (auto& [kind, uploads] : byKind) {
    const auto settler = settlers_.find(kind);
    if (settler == settlers_.end()) {
      for (const UnrecordedUpload& upload : uploads)
        outcomes[upload.id] = SettledUpload{upload.id, SettledUpload::Outcome::kept, QStringLiteral("No settler")};
      continue;
    }
    std::vector<SettledUpload> settled;
    try {
      auto settling = settler->second(uploads, how);
      settled = co_await std::move(settling);
    } catch (...) {
      // A settler that throws keeps all notes of its kind for the next try, and the other kinds
      // are still settled.
      const QString error = errorText(std::current_exception());
      for (const UnrecordedUpload& upload : uploads)
        outcomes[upload.id] = SettledUpload{upload.id, SettledUpload::Outcome::kept, error};
    }
    // If the object went away during the wait, its members must not be touched any more, so the
    // result is empty.
    if (!*alive) co_return UploadSettlement{};
    for (SettledUpload& one : settled) outcomes[one.id] = std::move(one);
  }

  UploadSettlement settlement;
  for (const QString& id : order) {
    // A note the settler did not mention gets the default outcome, kept. Outcomes for ids that
    // were not asked about are never looked at.
    SettledUpload outcome = outcomes.contains(id) ? outcomes[id] : SettledUpload{id};
    outcome.id = id;
    // Looked up anew, because forget may have dropped the note while its settler was at work.
    const auto it = held_.find(id);
    switch (outcome.outcome) {
      case SettledUpload::Outcome::recorded: ++settlement.recorded; break;
      case SettledUpload::Outcome::removed: ++settlement.removed; break;
      case SettledUpload::Outcome::kept: ++settlement.kept; break;
    }
    if (outcome.outcome == SettledUpload::Outcome::kept) {
      if (it != held_.end()) {
        it->second.settling = false;
        // From here on settleLeftOver finds the note, even if a run held it before.
        it->second.leftOver = true;
      }
      devLog(QStringLiteral("⏸️ An unrecorded upload stays noted for the next try: %1").arg(outcome.reason));
    } else if (it != held_.end()) {
      held_.erase(it);
      // id refers to the entry in order, not to the map's key, so it is still valid after the
      // erase above.
      erase(id);
    }
    settlement.uploads.push_back(std::move(outcome));
  }
  co_return settlement;
}

}  // namespace tarnovella
