// bench_sync : the photo-selection sync. Prints (1) the processor time of a Sync All over 1,000, 10,000 and
// 100,000 files that are all synced already (a record built in memory, 10,000 do not fit one document; the cloud
// left out, so the figures are the sync's own), beside a plain walk of the same tree (the anchor, same run);
// (2) for a 1,000-file sync on the cloud stand-in (the host's cloud plug-ins over the embedded document and file
// store, the real data layer), the longest UI-thread stall beside an idle loop's, and files per second beside
// the compression pool's own bound (the same compressions through a pool of the same size, measured before and
// after each sync, same run), both up to the last upload and for the whole run with its last record write, and
// the bound during the run's own time: the share of it the compression workers were at work (by tenths of the
// run), how long a compression kept a worker there and in the bound's pool, and the threads' processor time;
// (3) peak memory of each stage. With --screen, only (2), with the photo-selection page shown over the 1,000
// files (one grid of tiles) while the run publishes its states, and the stall of opening that page first, after
// the fonts, icons and picture decoders were made ready as the application's start makes them (that step
// measured on its own), in a window already shown, with when the page settled (its window's last repaint that
// drew anything: the tiles in view and their pictures) and when the tiles out of view were all made. With
// --trace, the events of the heaviest ticks of each stage (bench/support/tick_trace.h) are listed under its
// figures, and for the page's opening every event of over 0.1 ms by when it began. With --screen --openings N, the
// page is also opened N times more before the sync, each over a project of its own, and each settle time printed.
// With --files N, (2) syncs N files instead of 1,000 (the page's openings stay at 1,000 tiles). With --screen
// --page-only, only the page's openings: the fonts' step, the N openings and the opening over the --files tiles,
// without the bound and the sync.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "core/async/task_pool.h"
#include "core/async/worker_pools.h"
#include "core/async/wait.h"
#include "core/services/app_functions.h"
#include "core/services/device_info.h"
#include "core/services/local_storage_service.h"
#include "core/services/performance_settings_service.h"
#include "core/services/picture_request.h"
#include "core/theme/app_theme.h"
#include "core/theme/text_warm_up.h"
#include "core/widgets/bloc_scope.h"
#include "features/photo_selection/data/models/stored_record_measure.h"
#include "features/photo_selection/data/models/stored_remote_node_form.h"
#include "features/home/domain/entities/project_entity.h"
#include "features/photo_selection/presentation/bloc/photo_selection_bloc.h"
#include "core/cloud/cloud_app.h"
#include "core/cloud/cloud_firestore.h"
#include "core/config/cloud_options.h"
#include "features/photo_selection/data/datasources/photo_selection_remote_datasource.h"
#include "features/photo_selection/data/repositories/photo_selection_repo_impl.h"
#include "features/photo_selection/presentation/pages/photo_selection_page.h"
#include "support/bench_support.h"
#include "support/cloud_stand_in.h"
#include "support/pool_occupancy.h"
#include "support/stall_probe.h"
#include "support/tick_trace.h"

using namespace tarnovella;

namespace {

class MemoryRepo final : public PhotoSelectionRepo {
 public:
  PhotoSelectionProjectModel record;
  int uploads = 0;
  int writes = 0;
  // When the latest upload came, on a clock the bench starts.
  QElapsedTimer since;
  qint64 lastUploadMs = 0;

  QCoro::Task<Result<bool>> createRawFileReferences(QString, std::vector<LocalObjectEntity>, QString) override {
    co_return true;
  }
  QCoro::Task<Result<QStringList>> uploadRawFiles(QString, std::vector<RawFileUpload> files) override {
    ++uploads;
    if (since.isValid()) lastUploadMs = since.elapsed();
    co_return QStringList{QStringLiteral("http://127.0.0.1/") + files.front().nodeId};
  }
  QCoro::Task<Result<bool>> createRemoteFiles(QString, std::vector<RemoteObjectEntity>, std::stop_token) override {
    ++writes;
    co_return true;
  }
  QCoro::Task<Result<RemoteFilesDeletion>> deleteRemoteFiles(QString, std::vector<RemoteObjectEntity>) override {
    co_return RemoteFilesDeletion{};
  }
  QCoro::Task<Result<PhotoSelectionProjectModel>> getPhotoSelectionProject(QString) override {
    PhotoSelectionProjectModel copy = record;
    copy.rawFiles = makeNodeList(*record.rawFiles);
    copy.remoteFiles = makeNodeList(*record.remoteFiles);
    co_return copy;
  }
  QCoro::Task<Result<bool>> deleteRawFileReferences(QString, std::vector<LocalObjectEntity>) override {
    co_return true;
  }
  std::shared_ptr<const RecordMeasure> recordMeasure() const override { return StoredRecordMeasure::instance(); }
  std::shared_ptr<const RemoteNodeForm> remoteNodeForm() const override { return StoredRemoteNodeForm::instance(); }
};

// The real repository on the cloud stand-in, counted: uploads, record writes and when the latest upload came.
class CountingRepo final : public PhotoSelectionRepo {
 public:
  explicit CountingRepo(std::shared_ptr<PhotoSelectionRepo> inner) : inner_(std::move(inner)) {}
  int uploads = 0;
  int writes = 0;
  QElapsedTimer since;
  qint64 lastUploadMs = 0;

  QCoro::Task<Result<bool>> createRawFileReferences(QString projectId, std::vector<LocalObjectEntity> files,
                                                    QString parent) override {
    return inner_->createRawFileReferences(std::move(projectId), std::move(files), std::move(parent));
  }
  QCoro::Task<Result<QStringList>> uploadRawFiles(QString projectId, std::vector<RawFileUpload> files) override {
    auto uploading = inner_->uploadRawFiles(std::move(projectId), std::move(files));
    Result<QStringList> uploaded = co_await std::move(uploading);
    ++uploads;
    if (since.isValid()) lastUploadMs = since.elapsed();
    co_return uploaded;
  }
  QCoro::Task<Result<bool>> createRemoteFiles(QString projectId, std::vector<RemoteObjectEntity> nodes,
                                              std::stop_token stop) override {
    ++writes;
    return inner_->createRemoteFiles(std::move(projectId), std::move(nodes), std::move(stop));
  }
  QCoro::Task<Result<RemoteFilesDeletion>> deleteRemoteFiles(QString projectId,
                                                             std::vector<RemoteObjectEntity> nodes) override {
    return inner_->deleteRemoteFiles(std::move(projectId), std::move(nodes));
  }
  QCoro::Task<Result<PhotoSelectionProjectModel>> getPhotoSelectionProject(QString projectId) override {
    return inner_->getPhotoSelectionProject(std::move(projectId));
  }
  QCoro::Task<Result<bool>> deleteRawFileReferences(QString projectId, std::vector<LocalObjectEntity> files) override {
    return inner_->deleteRawFileReferences(std::move(projectId), std::move(files));
  }
  std::shared_ptr<const RecordMeasure> recordMeasure() const override { return inner_->recordMeasure(); }
  std::shared_ptr<const RemoteNodeForm> remoteNodeForm() const override { return inner_->remoteNodeForm(); }

 private:
  std::shared_ptr<PhotoSelectionRepo> inner_;
};

double processCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

QCoro::Task<> compressCounted(QString path, int& done) {
  const QStringList files{path};
  auto compressing = AppFunctions::compressFiles(files);
  co_await std::move(compressing);
  ++done;
}

void spinUntil(const std::function<bool()>& done) { spinEventLoopUntil(done, std::chrono::minutes(10)); }

// The page's opening should have settled by then.
constexpr double kSettleGoalMs = 200;

// `count` files in folders of 100; synced: each with a remote twin holding an address.
// Files in folders of 100, or with `flat` all in the root folder (one grid of `count` tiles on the screen).
// With `linkFrom`, each file is a hard link to the one of its name there: the same picture under another path, which
// the picture loader has not decoded yet.
void buildRecord(PhotoSelectionProjectModel& record, int count, bool synced, const QString& folder,
                 const QByteArray& bytes = {}, bool flat = false, const QString& linkFrom = {}) {
  record.rawFiles = makeNodeList<LocalObjectEntity>();
  record.remoteFiles = makeNodeList<RemoteObjectEntity>();
  for (int f = 0; f * 100 < count; ++f) {
    LocalObjectEntity local;
    local.id = QStringLiteral("folder%1").arg(f);
    local.name = local.id;
    local.type = QStringLiteral("folder");
    local.children = makeNodeList<LocalObjectEntity>();
    RemoteObjectEntity remote;
    remote.id = local.id;
    remote.name = local.id;
    remote.type = local.type;
    remote.status = QStringLiteral("NS");
    remote.children = makeNodeList<RemoteObjectEntity>();
    for (int i = f * 100; i < std::min(count, (f + 1) * 100); ++i) {
      LocalObjectEntity file;
      file.id = QStringLiteral("file%1").arg(i);
      file.name = file.id + QStringLiteral(".jpg");
      file.type = QStringLiteral(".jpg");
      file.localFilePath = folder + QStringLiteral("/") + file.name;
      if (!linkFrom.isEmpty()) {
        ::link(QFile::encodeName(linkFrom + QStringLiteral("/") + file.name).constData(),
               QFile::encodeName(file.localFilePath).constData());
      } else if (!folder.isEmpty()) {
        QFile out(file.localFilePath);
        if (out.open(QIODevice::WriteOnly)) out.write(bytes);
      }
      local.children->push_back(file);
      RemoteObjectEntity twin;
      twin.id = file.id;
      twin.name = file.name;
      twin.type = file.type;
      twin.url = QStringLiteral("http://127.0.0.1/") + file.id;
      twin.status = QStringLiteral("NS");
      remote.children->push_back(twin);
    }
    if (flat) {
      for (const LocalObjectEntity& file : *local.children) record.rawFiles->push_back(file);
      if (synced)
        for (const RemoteObjectEntity& twin : *remote.children) record.remoteFiles->push_back(twin);
      continue;
    }
    record.rawFiles->push_back(local);
    if (synced) record.remoteFiles->push_back(remote);
  }
}

std::shared_ptr<PhotoSelectionBloc> makeBloc(const std::shared_ptr<PhotoSelectionRepo>& repo) {
  return std::make_shared<PhotoSelectionBloc>(
      std::make_shared<CreateRawFileReferencesUsecase>(repo), std::make_shared<DeleteRawFileReferencesUsecase>(repo),
      std::make_shared<GetPhotoSelectionProjectUsecase>(repo), std::make_shared<UploadRawFileUsecase>(repo),
      std::make_shared<CreateRemoteFilesUsecase>(repo), std::make_shared<DeleteRemoteFilesUsecase>(repo));
}

int walkCount(const std::vector<LocalObjectEntity>& nodes, const std::vector<RemoteObjectEntity>& remote) {
  // The anchor: one walk of both trees, as any whole-tree step must do.
  int count = 0;
  for (const LocalObjectEntity& node : nodes)
    if (node.children)
      count += walkCount(*node.children, {});
    else
      ++count;
  for (const RemoteObjectEntity& node : remote)
    if (node.children) count += int(node.children->size());
  return count;
}

// A window of the application's size, shown, with the photo-selection page of `projectId` opened in it over the
// holder's record: the opening measured from the page's making (the stall, when it settled, when the tiles out of
// view were made). `always`: its events listed with --trace; otherwise only when it settled later than the goal.
// Returns the settle time in ms through `settledMs` and the window, which keeps the page.
std::unique_ptr<QWidget> openPage(bench::TracingApplication& app, const std::shared_ptr<PhotoSelectionBloc>& bloc,
                                  const QString& projectId, const bench::StallProbe& idle, bool trace,
                                  const char* label, bool always, double* settledMs = nullptr) {
  auto window = std::make_unique<QWidget>();
  window->resize(1280, 800);
  auto* scope = new BlocScope(window.get());
  scope->provideValue<PhotoSelectionBloc>(bloc);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  ProjectEntity project;
  project.id = projectId;
  project.name = QStringLiteral("Bench");
  // The page opens in a window that is shown already, as the application's does: making and first drawing a
  // window of its own is not the page's work.
  window->show();
  QElapsedTimer shown;
  shown.start();
  spinUntil([&] { return shown.elapsed() > 300; });
  bench::StallProbe opening;
  app.clearTrace();
  app.tracing = trace;
  opening.start();
  const qint64 openedNs = bench::StallProbe::monotonicNs();
  layout->addWidget(new PhotoSelectionPage(project, window.get()));
  QElapsedTimer settle;
  settle.start();
  spinUntil([&] { return settle.elapsed() > 2000 && bloc->eventsInFlight() == 0; });
  opening.stop();
  app.tracing = false;
  const double settled = double(app.lastDrawnNs() - openedNs) / 1e6;
  if (settledMs) *settledMs = settled;
  opening.print(label, idle);
  std::printf(
      "  %-40s settled %.0f ms after it was made (the window's last repaint that painted a widget); the tiles out "
      "of view made by %.0f ms (its last tick of over %.0f ms of work)\n",
      "", settled, opening.lastWorkAtMs(), bench::StallProbe::kSettledMs);
  if (trace && (always || settled > kSettleGoalMs)) {
    app.printHeavyTicks(opening);
    app.printTimeline(openedNs, 0.1);
    app.printLastDrawn(openedNs);
  }
  app.clearTrace();
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir work;
  qputenv("HOME", work.path().toUtf8());
  bench::TracingApplication app(argc, argv);
  const bool screen = app.arguments().contains(QStringLiteral("--screen"));
  // With --trace, the events of the heaviest ticks of each stage are listed under its figures.
  const bool trace = app.arguments().contains(QStringLiteral("--trace"));
  const qsizetype openingsAt = app.arguments().indexOf(QStringLiteral("--openings"));
  const int openings = openingsAt >= 0 ? app.arguments().value(openingsAt + 1).toInt() : 0;
  const qsizetype filesAt = app.arguments().indexOf(QStringLiteral("--files"));
  const int files = filesAt >= 0 ? std::max(1, app.arguments().value(filesAt + 1).toInt()) : 1000;
  const QByteArray filesText = QLocale(QLocale::English).toString(files).toUtf8();
  const bool pageOnly = screen && app.arguments().contains(QStringLiteral("--page-only"));
  std::printf("bench_sync%s (cores %d)\n", screen ? " --screen" : "", DeviceInfo::cpuCores());

  std::printf("1. Sync All with every file synced already (processor time)\n");
  for (const int count : screen ? std::vector<int>{} : std::vector<int>{1000, 10000, 100000}) {
    auto repo = std::make_shared<MemoryRepo>();
    repo->record.id = QStringLiteral("bench");
    QDir().mkpath(LocalStorageService::projectFolderPath(repo->record.id).value_or(QString()));
    buildRecord(repo->record, count, true, {});
    auto bloc = makeBloc(repo);
    bloc->add(PhotoSelectionEvent::Started{QStringLiteral("bench")});
    spinUntil([&] { return bloc->eventsInFlight() == 0; });
    bench::resetMaxRss();
    const long before = bench::currentRssKb();
    const double anchorStart = processCpuMs();
    const int walked = walkCount(*repo->record.rawFiles, *repo->record.remoteFiles);
    const double anchorMs = processCpuMs() - anchorStart;
    const double start = processCpuMs();
    bloc->add(PhotoSelectionEvent::SyncAllFiles{});
    spinUntil([&] { return bloc->eventsInFlight() == 0; });
    const double ms = processCpuMs() - start;
    std::printf("  %6d files: %8.1f ms (%.2f us a file; a plain walk %.1f ms, %.0fx), %d uploads, peak +%ld kB\n",
                count, ms, ms * 1000 / count, anchorMs, ms / std::max(anchorMs, 0.001), repo->uploads,
                bench::maxRssKb() - before);
    (void)walked;
    bloc->close();
  }

  std::printf("2. Sync All of %s unsynced files\n", filesText.constData());
  {
    // As the application's start does before any screen: the fonts and icons made ready a step a turn, the
    // picture decoders' threads made beside. Its own phase, so that the idle loop below measures an idle loop.
    bench::StallProbe preparing;
    if (screen) {
      // The application's look first, as its start applies it: the style sheet decides what polishing the
      // screen's widgets costs.
      AppTheme::apply(app);
      bool prepared = false;
      preparing.start();
      TextWarmUp::start([&prepared] { prepared = true; });
      preparePictureWorkers();
      spinUntil([&] { return prepared; });
      preparing.stop();
    }
    bench::StallProbe idle;
    idle.start();
    QElapsedTimer idleTime;
    idleTime.start();
    spinUntil([&] { return idleTime.elapsed() > 500; });
    idle.stop();
    if (screen) preparing.print("fonts and icons made ready at the start", idle);

    bench::CloudStandIn backend;
    backend.start();
    if (::testing::Test::HasFailure()) {
      std::fprintf(stderr, "the cloud stand-in did not start\n");
      return 1;
    }
    // The cloud app initialised as the application's start does it, which opens the document and file stores
    // before any screen is shown: not the first upload's work.
    {
      CloudProjectOptions options;
      options.projectId = QStringLiteral("bench");
      options.storageBucket = QStringLiteral("bench.appspot.com");
      runUntilDone(CloudApp::initializeApp(std::move(options)));
    }
    const QString folder = work.filePath("files");
    QDir().mkpath(folder);
    PhotoSelectionProjectModel record;
    record.id = QStringLiteral("bench");
    record.name = QStringLiteral("Bench");
    record.pin = QStringLiteral("123456");
    // Camera-like frames, so that the compressions are the real work.
    QByteArray jpeg;
    {
      QBuffer buffer(&jpeg);
      buffer.open(QIODevice::WriteOnly);
      bench::photoLikeFrame(1600, 1200, 1).save(&buffer, "JPEG", 90);
    }
    buildRecord(record, files, false, folder, jpeg, screen);
    auto repo = std::make_shared<CountingRepo>(
        std::make_shared<PhotoSelectionRepoImpl>(std::make_shared<PhotoSelectionRemoteDatasource>()));
    // Each run starts from the record with nothing synced.
    auto putRecord = [&record] {
      auto writing =
          CloudFirestore::instance().collection(QStringLiteral("photo_selection")).doc(record.id).set(record.toMap());
      runUntilDone(std::move(writing));
    };
    QStringList paths;
    for (const LocalObjectEntity& f : *record.rawFiles) {
      if (!f.children)
        paths << f.localFilePath;
      else
        for (const LocalObjectEntity& file : *f.children) paths << file.localFilePath;
    }

    // The bound: the same compressions through a pool as large as the sync's, measured before and after each
    // sync so that a change of the machine's load between the stages counts on both sides.
    const int poolSize = std::max(1, runUntilDone(DeviceInfo::getRecommendedCompressPool()));
    // Also how long a compression kept a worker there, for the same figure of the sync's own compressions.
    double boundWorkerMs = 0;
    auto measureBound = [&] {
      bench::PoolOccupancy busy(WorkerPools::compression(), poolSize);
      busy.start();
      QElapsedTimer boundTime;
      boundTime.start();
      TaskPool pool(poolSize);
      int done = 0;
      for (const QString& path : paths) {
        auto task = [&done, path]() { return compressCounted(path, done); };
        pool.add(std::move(task));
      }
      spinUntil([&] { return done == int(paths.size()); });
      const qint64 elapsed = std::max<qint64>(1, boundTime.elapsed());
      busy.stop();
      boundWorkerMs = busy.share() * poolSize * double(elapsed) / double(paths.size());
      return paths.size() * 1000.0 / double(elapsed);
    };
    double boundBefore = pageOnly ? 0 : measureBound();

    // With --openings N, the page is opened N times more before the sync, each time over a project of its own
    // whose files no opening has drawn yet: how the settle time spreads, and with --trace the events of every
    // opening that settled later than the goal.
    if (screen && openings > 0) {
      std::vector<double> settled;
      for (int n = 1; n <= openings; ++n) {
        PhotoSelectionProjectModel opened = record;
        opened.id = QStringLiteral("bench-open-%1").arg(n);
        const QString links = work.filePath(QStringLiteral("files-%1").arg(n));
        QDir().mkpath(links);
        buildRecord(opened, 1000, false, links, {}, true, folder);
        QDir().mkpath(LocalStorageService::projectFolderPath(opened.id).value_or(QString()));
        auto writing =
            CloudFirestore::instance().collection(QStringLiteral("photo_selection")).doc(opened.id).set(opened.toMap());
        runUntilDone(std::move(writing));
        auto bloc = makeBloc(repo);
        double ms = 0;
        const QByteArray label = QByteArray("opening ") + QByteArray::number(n) + " over 1,000 tiles";
        std::unique_ptr<QWidget> window = openPage(app, bloc, opened.id, idle, trace, label.constData(), false, &ms);
        settled.push_back(ms);
        bloc->close();
        window.reset();
        QElapsedTimer rest;
        rest.start();
        spinUntil([&] { return rest.elapsed() > 300; });
      }
      std::printf("  %d openings settled (ms, in their order):", openings);
      for (const double ms : settled) std::printf(" %.0f", ms);
      std::printf("; %d of them over %.0f ms\n",
                  int(std::ranges::count_if(settled, [](double ms) { return ms > kSettleGoalMs; })), kSettleGoalMs);
    }

    for (const bool throttling : screen ? std::vector<bool>{true} : std::vector<bool>{true, false}) {
      PerformanceSettings settings = runUntilDone(PerformanceSettingsService::instance().getEffectiveSettings());
      settings.enableThrottling = throttling;
      runUntilDone(PerformanceSettingsService::instance().saveSettings(settings));
      runUntilDone(PerformanceSettingsService::instance().savePerformanceMode(PerformanceMode::custom));
      repo->uploads = 0;
      repo->writes = 0;
      // A project of its own for each run, so that no upload finds the object of an earlier run.
      record.id = throttling ? QStringLiteral("bench-throttled") : QStringLiteral("bench-unthrottled");
      // The project's folder, as its import made it: a sync refuses a project whose folder is gone.
      QDir().mkpath(LocalStorageService::projectFolderPath(record.id).value_or(QString()));
      putRecord();
      std::printf("  throttling %s:\n", throttling ? "on (the settings' own)" : "off");
      auto bloc = makeBloc(repo);
      // With --screen the photo-selection page draws every state of the run over its tiles; it sends the
      // start itself.
      std::unique_ptr<QWidget> window;
      if (screen) {
        const QByteArray label = "page opened over " + filesText + " tiles";
        window = openPage(app, bloc, record.id, idle, trace, label.constData(), true);
        if (pageOnly) {
          bloc->close();
          continue;
        }
      } else {
        bloc->add(PhotoSelectionEvent::Started{record.id});
      }
      spinUntil([&] { return bloc->eventsInFlight() == 0; });
      bench::resetMaxRss();
      const long before = bench::currentRssKb();
      bench::StallProbe probe;
      app.tracing = trace;
      probe.start();
      bench::PoolOccupancy busy(WorkerPools::compression(), poolSize);
      busy.start();
      const std::map<QByteArray, double> threadsBefore = bench::threadCpuMsByName();
      QElapsedTimer syncTime;
      syncTime.start();
      repo->since.start();
      repo->lastUploadMs = 0;
      bloc->add(PhotoSelectionEvent::SyncAllFiles{});
      spinUntil([&] { return bloc->eventsInFlight() == 0; });
      const qint64 syncMs = syncTime.elapsed();
      busy.stop();
      const std::map<QByteArray, double> threadsAfter = bench::threadCpuMsByName();
      probe.stop();
      const double boundAfter = measureBound();
      const double boundPerSecond = (boundBefore + boundAfter) / 2;
      const double perSecond = files * 1000.0 / std::max<qint64>(1, syncMs);
      const double pipelinePerSecond = files * 1000.0 / std::max<qint64>(1, repo->lastUploadMs);
      const QByteArray label = filesText + (screen ? "-file sync, page shown" : "-file sync");
      probe.print(label.constData(), idle);
      if (trace) app.printHeavyTicks(probe, 0.05, 12);
      app.tracing = false;
      std::printf(
          "  compression pool's bound %.0f files/s (pool of %d; %.0f before the sync, %.0f after)\n"
          "  up to the last upload %.0f files/s: %.0f %% of the bound\n"
          "  whole run, its last record write included %.0f files/s: %.0f %%\n",
          boundPerSecond, poolSize, boundBefore, boundAfter, pipelinePerSecond,
          pipelinePerSecond * 100 / boundPerSecond, perSecond, perSecond * 100 / boundPerSecond);
      // The bound during the run's own time: the share of it the compression workers were at work, so a
      // change of the machine's load during the run counts on both sides.
      std::printf("  compression workers at work %.0f %% of the whole run (the bound during the run); by tenths:",
                  busy.share() * 100);
      for (const double tenth : busy.tenths()) std::printf(" %.0f", tenth * 100);
      std::printf("\n  a compression kept a worker %.1f ms in the run, %.1f ms in the bound's pool after it\n",
                  busy.share() * poolSize * double(syncMs) / 1000.0, boundWorkerMs);
      std::printf("  processor time by thread: %s\n", bench::busiestThreads(threadsBefore, threadsAfter).constData());
      boundBefore = boundAfter;
      std::printf("  %d uploads, %d record writes, peak +%ld kB, synced %d\n", repo->uploads, repo->writes,
                  bench::maxRssKb() - before,
                  bloc->lastSyncResult() ? bloc->lastSyncResult()->count(SyncFileOutcome::Kind::synced) : -1);
      bloc->close();
    }
    backend.stop();
  }
  return 0;
}
