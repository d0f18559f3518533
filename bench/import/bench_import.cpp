// bench_import [files] : the photo-selection state holder imports files into a project's folder and removes
// them again, for 5,000 files (or the given count) in one folder and spread over a 20-level tree; prints copies
// and deletes per second against a plain copy and delete loop on the UI thread (the anchor, same run), and the
// longest stall of the UI thread meanwhile against an idle loop's. The cloud is left out: a repository in
// memory records what the holder sends, so the figures are the file work's.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include "core/async/timeout.h"
#include "core/async/wait.h"
#include "core/services/app_functions.h"
#include "core/services/local_storage_service.h"
#include "features/photo_selection/data/models/stored_record_measure.h"
#include "features/photo_selection/data/models/stored_remote_node_form.h"
#include "features/photo_selection/presentation/bloc/photo_selection_bloc.h"
#include "support/stall_probe.h"

using namespace tarnovella;

namespace {

class MemoryRepo final : public PhotoSelectionRepo {
 public:
  QCoro::Task<Result<bool>> createRawFileReferences(QString, std::vector<LocalObjectEntity>, QString) override {
    co_return true;
  }
  QCoro::Task<Result<QStringList>> uploadRawFiles(QString, std::vector<RawFileUpload>) override {
    co_return QStringList();
  }
  QCoro::Task<Result<bool>> createRemoteFiles(QString, std::vector<RemoteObjectEntity>, std::stop_token) override {
    co_return true;
  }
  QCoro::Task<Result<RemoteFilesDeletion>> deleteRemoteFiles(QString, std::vector<RemoteObjectEntity>) override {
    co_return RemoteFilesDeletion{};
  }
  QCoro::Task<Result<PhotoSelectionProjectModel>> getPhotoSelectionProject(QString projectId) override {
    PhotoSelectionProjectModel record;
    record.id = projectId;
    co_return record;
  }
  QCoro::Task<Result<bool>> deleteRawFileReferences(QString, std::vector<LocalObjectEntity>) override {
    co_return true;
  }
  std::shared_ptr<const RecordMeasure> recordMeasure() const override { return StoredRecordMeasure::instance(); }
  std::shared_ptr<const RemoteNodeForm> remoteNodeForm() const override { return StoredRemoteNodeForm::instance(); }
};

void spinUntil(const std::function<bool()>& done) { spinEventLoopUntil(done, std::chrono::minutes(10)); }

// `files` small photo files under `root`, in one folder or `levels` deep (the same number at every level).
QStringList makeSources(const QString& root, int files, int levels) {
  QStringList paths;
  const QByteArray bytes(16 * 1024, 'p');
  QString folder = root;
  for (int i = 0; i < files; ++i) {
    if (levels > 1 && i % ((files + levels - 1) / levels) == 0 && i > 0) folder += QStringLiteral("/level");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/IMG_%1.jpg").arg(i, 5, 10, QChar('0'));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    paths << path;
  }
  return paths;
}

void run(const char* label, int files, int levels, const QString& work, const tarnovella::bench::StallProbe& idle) {
  const QString sources = work + QStringLiteral("/sources-") + QString::number(levels);
  const QStringList paths = makeSources(sources + QStringLiteral("/Shoot"), files, levels);

  // The anchor: one plain copy after another, then one delete after another, on the UI thread.
  const QString plain = work + QStringLiteral("/plain-") + QString::number(levels);
  QDir().mkpath(plain);
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < paths.size(); ++i) QFile::copy(paths[i], plain + QStringLiteral("/%1.jpg").arg(i));
  const double plainCopies = paths.size() / (timer.nsecsElapsed() / 1e9);
  timer.restart();
  for (int i = 0; i < paths.size(); ++i) QFile::remove(plain + QStringLiteral("/%1.jpg").arg(i));
  const double plainDeletes = paths.size() / (timer.nsecsElapsed() / 1e9);

  auto repo = std::make_shared<MemoryRepo>();
  auto bloc = std::make_shared<PhotoSelectionBloc>(
      std::make_shared<CreateRawFileReferencesUsecase>(repo), std::make_shared<DeleteRawFileReferencesUsecase>(repo),
      std::make_shared<GetPhotoSelectionProjectUsecase>(repo), std::make_shared<UploadRawFileUsecase>(repo),
      std::make_shared<CreateRemoteFilesUsecase>(repo), std::make_shared<DeleteRemoteFilesUsecase>(repo));
  const QString projectId = QStringLiteral("bench-") + QString::number(levels);
  bloc->add(PhotoSelectionEvent::Started{projectId});
  spinUntil([&] { return bloc->state().is<PhotoSelectionState::Data>(); });
  std::vector<LocalObjectEntity> nodes;
  auto parsing = AppFunctions::parseDroppedItems({sources + QStringLiteral("/Shoot")});
  nodes = runUntilDone(std::move(parsing), std::chrono::minutes(5));

  tarnovella::bench::StallProbe importing;
  importing.start();
  timer.restart();
  bloc->add(PhotoSelectionEvent::AddObjectsToRaw{nodes});
  spinUntil([&] { return bloc->eventsInFlight() == 0; });
  const double copies = files / (timer.nsecsElapsed() / 1e9);
  importing.stop();

  tarnovella::bench::StallProbe removing;
  removing.start();
  timer.restart();
  bloc->add(PhotoSelectionEvent::RemoveFilesFromRaw{{nodes.at(0).id}});
  spinUntil([&] { return bloc->eventsInFlight() == 0; });
  const double deletes = files / (timer.nsecsElapsed() / 1e9);
  removing.stop();
  bloc->close();

  const QString copied =
      LocalStorageService::projectFolderPath(projectId).value_or(QString()) + QStringLiteral("Shoot");
  std::printf("\n%s: %d files\n", label, files);
  std::printf("  import   %8.0f copies/s  (%.2fx the plain loop's %.0f/s)\n", copies, copies / plainCopies,
              plainCopies);
  importing.print("  UI thread during the import", idle);
  std::printf("  removal  %8.0f deletes/s (%.2fx the plain loop's %.0f/s)%s\n", deletes, deletes / plainDeletes,
              plainDeletes, QDir(copied).exists() ? "  (copies left behind!)" : "");
  removing.print("  UI thread during the removal", idle);
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir work;
  // The project folders go below a home of the run's own.
  qputenv("HOME", work.path().toUtf8());
  QApplication app(argc, argv);
  const int files = argc > 1 ? std::max(1, atoi(argv[1])) : 5000;

  tarnovella::bench::StallProbe idle;
  idle.start();
  try {
    spinEventLoopUntil([] { return false; }, std::chrono::milliseconds(300));
  } catch (const TimeoutError&) {
  }
  idle.stop();
  std::printf("idle loop: longest gap %.1f ms\n", idle.longestGapMs());

  run("one folder", files, 1, work.path(), idle);
  run("a 20-level tree", files, 20, work.path(), idle);
  return 0;
}
