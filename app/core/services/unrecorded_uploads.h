#pragma once

// Uploads whose record is not written yet, noted on disk, so that no way a run ends loses track of them: a run
// that finishes, one stopped by a quit, one that gives up (the cloud out of reach for too long), and one ended
// by a kill. What a run leaves noted is settled by the feature that uploaded it: recorded where the record can
// take it, else its objects are removed, so that the record and the file store agree; a note that can be
// neither (the cloud out of reach again) stays for the next try.
//
// How a run hands over its unrecorded uploads:
//   1. Before an upload starts, the run notes it (`note`): the kind (whose settler settles it), the project, the
//      objects the upload stores, and the details its record needs. The note is on disk once the task has
//      ended, so from then on a kill leaves it behind. The run is the note's holder until it settles it.
//   2. What the run learns later that the record needs (the download address) it adds with `amend`.
//   3. Once the record that names the upload has committed, the run drops the note (`forget`).
//   4. When the run ends, finished, stopped or given up, it settles the notes it still holds (`settle` with
//      their ids). Their record writes were just tried, so their kind's settler keeps only what the record
//      holds after all and removes the rest; a note it can do neither for (the cloud out of reach) is kept,
//      loses its holder and waits for the next try.
//   5. A next try settles the notes without a holder and records what the record can take (removing the
//      rest): the application's start (`settleLeftOver`, for what earlier processes left too), and a
//      feature's next run of a project (`settleLeftOver` with its kind and project) before it uploads.
// A quit waits for the disk (`idle`) once the runs it stopped have settled.
//
// Each feature sets one settler per kind at the application's start (`setSettler`). Use on the UI thread.
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/async/completer.h"
#include "core/cloud/cloud_values.h"

namespace tarnovella {

struct UnrecordedUpload {
  QString id;  // the note's own
  QString kind;
  QString projectId;
  QStringList objects;  // the object names in the file store
  CloudMap details;     // what the kind's settler needs to write the record
  qint64 notedAtMs = 0;

  // The text of the details' top-level `key`; empty when it is missing or no text.
  QString detailText(const char* key) const;
};

struct SettledUpload {
  enum class Outcome { recorded, removed, kept };
  QString id;
  Outcome outcome = Outcome::kept;
  QString reason;  // why a note was kept, or why its upload could not be recorded
};

struct UploadSettlement {
  int recorded = 0;
  int removed = 0;
  int kept = 0;
  std::vector<SettledUpload> uploads;  // one per note settled, in the order of the notes
  const SettledUpload* find(const QString& id) const;
};

class UnrecordedUploads final {
 public:
  enum class Settle {
    removeUnlessRecorded,  // a run's end: its record writes were just tried
    recordWherePossible,   // a next try
  };
  // Settles a kind's notes, of any projects: one outcome per note (a note it leaves out is kept).
  using Settler = std::function<QCoro::Task<std::vector<SettledUpload>>(std::vector<UnrecordedUpload>, Settle)>;

  // The application's notes: <data folder>/Tarnovella/Tarnovella/unrecorded_uploads.
  static UnrecordedUploads& instance();
  static QString defaultFolder();

  explicit UnrecordedUploads(QString folder);
  ~UnrecordedUploads();
  UnrecordedUploads(const UnrecordedUploads&) = delete;
  UnrecordedUploads& operator=(const UnrecordedUploads&) = delete;

  void setSettler(const QString& kind, Settler settler);
  // Sets `settler->settle(uploads, how)` as the kind's settler.
  template <class S>
  void setSettler(const QString& kind, std::shared_ptr<S> settler) {
    setSettler(kind, Settler([settler](std::vector<UnrecordedUpload> uploads, Settle how) {
                 return settleWith(settler, std::move(uploads), how);
               }));
  }
  // Settles with `settler`, which lives in this frame until it is done, whatever replaces it meanwhile.
  template <class S>
  static QCoro::Task<std::vector<SettledUpload>> settleWith(std::shared_ptr<S> settler,
                                                            std::vector<UnrecordedUpload> uploads, Settle how) {
    auto settling = settler->settle(std::move(uploads), how);
    co_return co_await std::move(settling);
  }

  // Notes an upload about to start and gives the note's id once the note is on disk. A note that cannot be
  // written (a failing disk) is held in memory all the same: this process still settles it, only a kill would
  // lose it (said in the log).
  QCoro::Task<QString> note(QString kind, QString projectId, QStringList objects, CloudMap details);
  // Replaces the details of a note still held.
  void amend(const QString& id, CloudMap details);
  void forget(const QString& id);

  // Settles the notes of these ids that are still noted and not being settled; the others are left out.
  QCoro::Task<UploadSettlement> settle(std::vector<QString> ids, Settle how = Settle::removeUnlessRecorded);
  // Settles the notes without a holder (read from the folder: earlier processes' too), only those of `kind`
  // and `projectId` when given.
  QCoro::Task<UploadSettlement> settleLeftOver(QString kind = {}, QString projectId = {});

  // The notes held now (tests and the quit's question).
  std::vector<UnrecordedUpload> noted() const;
  // Ends once every note written, amended or dropped so far is on disk.
  QCoro::Task<> idle();

  const QString& folder() const { return folder_; }
  // Tests: waits for the disk, forgets every note held and reads `folder` from then on (the settlers stay).
  void resetForTesting(QString folder);

 private:
  struct Held {
    UnrecordedUpload upload;
    bool settling = false;
    bool leftOver = false;  // no run holds it
  };

  struct DiskTail {
    Completer<> done;
    quint64 step = 0;
  };
  // Runs `work` on a worker after the steps asked before for the note `id`; the completer ends once it has.
  Completer<> onDisk(const QString& id, std::function<void()> work);
  QCoro::Task<> diskStep(std::optional<Completer<>> previous, std::function<void()> work, QString id, quint64 step,
                         Completer<> done);
  Completer<> write(const UnrecordedUpload& upload);
  void erase(const QString& id);
  void loadFolder();
  QCoro::Task<UploadSettlement> settleHeld(std::vector<QString> ids, Settle how);

  QString folder_;
  bool loaded_ = false;
  std::map<QString, Held> held_;
  std::map<QString, Settler> settlers_;
  // By note, only while a step of its file is under way: the last step asked of the disk for it.
  std::map<QString, DiskTail> diskTails_;
  quint64 diskSteps_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarnovella
