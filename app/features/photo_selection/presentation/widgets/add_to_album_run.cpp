/*
 * Adds a customer's picked photos to a digital album as pages and tells the outcome in a single
 * bar. run() splits the picks by page name into new and left-out ones, asks the album's rules, and
 * takes the new ones in batches whose files go through processFile() side by side: check,
 * compress, upload, store the page. Counts and failed names are gathered in members after each
 * batch, while progress goes out through a channel to the dialog. sortLeftOut() has to finish
 * before the closing message is put together, since that message reads what it gathered. The
 * section and the dialogs may disappear during a wait, so they are tested again before use.
 */
#include "features/photo_selection/presentation/widgets/add_to_album_run.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

#include "core/async/run_in_worker.h"
#include "core/async/sleep.h"
#include "core/async/timeout.h"
#include "core/async/worker_pools.h"
#include "core/bloc/dev_log.h"
#include "core/sanitizer/input_sanitizer.h"
#include "core/services/file_copy.h"
#include "core/services/files_on_disk.h"
#include "core/services/image_helper.h"
#include "core/services/image_upload_service.h"
#include "core/services/picture_check.h"
#include "core/services/performance_settings_service.h"
#include "core/services/run_temp_dir.h"
#include "core/services/running_work.h"
#include "core/services/service_error.h"
#include "core/services/unrecorded_uploads.h"
#include "core/storage/local_file_writer.h"
#include "core/theme/app_theme.h"
#include "core/widgets/snack_bars.h"
#include "features/digital_album/domain/services/album_page_order.h"
#include "features/digital_album/domain/services/album_validation_service.h"
#include "features/digital_album/presentation/bloc/album_page_unrecorded.h"
#include "features/photo_selection/presentation/widgets/add_to_album_dialog.h"
#include "features/photo_selection/presentation/widgets/customer_picks.h"

namespace tarnovella {
namespace {

using namespace std::chrono_literals;

// Compared with the longer side in pixels, not with a byte count: a picture up to this size is
// uploaded with its bytes unchanged.
constexpr int kKeepBytesUpTo = 1024;
// Changing this limit or the quality below changes the uploaded bytes, so sortLeftOut() would no
// longer recognise pictures stored under the former values.
constexpr int kLongestSide = 2048;
constexpr int kJpegQuality = 75;
// Limits the wait for reading one file; when it runs out, compressImage() falls back to the
// original file.
constexpr auto kReadLimit = 60s;
constexpr auto kBatchPause = 100ms;
const QColor kOrange(0xFF, 0x98, 0x00);

// Also the threshold in outcomeDetails(), so that a list cut short in the bar is given whole in
// the details.
constexpr int kNamesTold = 5;

// "a.jpg, b.jpg" and, past the first few, how many more.
QString someNames(const QStringList& names) {
  // With 7 names this gives the first five and " and 2 more"; with five or fewer the whole list.
  QString text = names.mid(0, kNamesTold).join(QStringLiteral(", "));
  if (names.size() > kNamesTold) text += QStringLiteral(" and %1 more").arg(names.size() - kNamesTold);
  return text;
}

// Gives the complete content or throws a ServiceError; the content of an empty file is an empty
// array, not a failure.
QByteArray readWholeFile(const QString& file) {
  QFile input;
  if (const auto error = detail::openRegularFileForReading(input, file)) throw ServiceError(*error);
  QByteArray bytes = input.readAll();
  // readAll() returns what it managed to read and does not itself tell of a failure, so a broken
  // read would pass for a short file without this test.
  if (input.error() != QFileDevice::NoError) throw ServiceError(input.errorString());
  return bytes;
}

// The upload a pick makes (compressImage), told by its length and digest: its compressed bytes, or the file itself
// when these cannot be made; nothing when the file cannot be read.
struct UploadPrint {
  // A negative size means that no print could be made. sortLeftOut() matches sizes from 0 upwards,
  // so such a pick matches no page.
  qint64 size = -1;
  QString md5;
};
// Follows the same path as compressImage(), including the fallback to the original bytes, because
// the result stands for what that upload would contain. A change to one of them has to be made in
// the other.
UploadPrint uploadPrintOf(const QString& path) {
  try {
    const QByteArray bytes = readWholeFile(path);
    const CompressionResult compressed = compressPickedImage(CompressionData{bytes});
    const QByteArray& upload = compressed.success ? compressed.bytes : bytes;
    // The digest is written in base64, the form in which sortLeftOut() compares it with the stored
    // one.
    return {upload.size(), QString::fromLatin1(QCryptographicHash::hash(upload, QCryptographicHash::Md5).toBase64())};
  } catch (...) {
    // A failure is not passed on: the pick then counts as another picture and does not end the
    // whole comparison.
    return {};
  }
}

QString writeCompressedCopy(const QString& name, const QByteArray& bytes) {
  const QString target = RunTempDir::claimFile(name);
  LocalFileWriter output(target);
  // The three steps run in order and the first failure stops them. The target is then removed, so
  // no partial copy stays behind, and the exception makes compressImage() choose the original.
  if (!output.open() || !output.write(bytes) || !output.commit()) {
    QFile::remove(target);
    throw ServiceError(QStringLiteral("Cannot write '%1': %2").arg(target, output.errorString()));
  }
  return target;
}

QString stateLine(const DigitalAlbumState& state) {
  return state.when(
      [](const DigitalAlbumState::Initial&) { return QStringLiteral("initial"); },
      [](const DigitalAlbumState::Loading&) { return QStringLiteral("loading"); },
      [](const DigitalAlbumState::Loaded& s) { return QStringLiteral("loaded: %1 albums").arg(s.albums.size()); },
      [](const DigitalAlbumState::AlbumCreated& s) { return QStringLiteral("albumCreated: ") + s.album.name; },
      [](const DigitalAlbumState::AlbumUpdated& s) {
        return QStringLiteral("albumUpdated: %1 (%2 pages)").arg(s.album.name).arg(s.album.pages.size());
      },
      [](const DigitalAlbumState::AlbumGenerated& s) { return QStringLiteral("albumGenerated: ") + s.album.name; },
      [](const DigitalAlbumState::AlbumShared& s) {
        return QStringLiteral("albumShared: %1 albums").arg(s.albums.size());
      },
      [](const DigitalAlbumState::Failed& s) { return QStringLiteral("failed: ") + s.message; });
}

}  // namespace

// Gives the name under which a pick becomes a page, and which later runs compare with the album's
// pages. It must therefore give the same result for the same file name each time. Folders do not
// count: two picks called a.jpg in different folders share one page name.
QString albumPageName(const QString& path) {
  const QString picked = lastPathSegment(path);
  const QString cleaned = InputSanitizer::sanitizeFileName(picked);
  // The validator answers with a message when it refuses a name and with nothing when it accepts,
  // so "not" here means accepted.
  if (!AlbumValidationService::validateImageFile(cleaned, std::nullopt)) return cleaned;
  const qsizetype dot = cleaned.lastIndexOf(u'.');
  const QString extension = dot >= 0 ? cleaned.mid(dot + 1).toLower() : QString();
  const QString stand =
      QStringLiteral("page_") +
      QString::fromLatin1(QCryptographicHash::hash(picked.toUtf8(), QCryptographicHash::Sha1).toHex().left(8)) + u'.' +
      extension;
  // A name that is no picture's (no image extension) stays as it is, and the album refuses it.
  return AlbumValidationService::validateImageFile(stand, std::nullopt) ? cleaned : stand;
}

// Reports failure in the result instead of throwing for standard exceptions, so callers must test
// success before they use the bytes. The outcome depends on the input bytes and the constants
// above, which the comparison in sortLeftOut() relies on.
CompressionResult compressPickedImage(const CompressionData& data) {
  CompressionResult result;
  try {
    QBuffer buffer;
    buffer.setData(data.bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    ImageHelper::prepare(reader);
    const PictureCheck picture = PictureCheck::of(reader);
    if (!picture.canOpen()) {
      result.error = QStringLiteral("Could not decode image");
      return result;
    }
    const QSize upright = picture.size;
    // 1024 x 768 keeps its bytes. 1500 x 1000 is within the 2048 limit and is encoded again, and
    // 4000 x 3000 comes down to 2048 x 1536.
    if (std::max(upright.width(), upright.height()) <= kKeepBytesUpTo) {
      result.success = true;
      result.bytes = data.bytes;
      return result;
    }
    const auto shrunk =
        ImageHelper::shrinkToLongestSide(data.bytes, kLongestSide, kJpegQuality, ImageHelper::WithinLimit::reencode);
    if (!shrunk) {
      result.error = QStringLiteral("Could not decode image");
      return result;
    }
    result.success = true;
    result.bytes = shrunk->bytes;
  } catch (const std::exception& e) {
    // Starts from an empty result, so an error does not travel together with success or bytes set
    // earlier.
    result = {};
    result.error = errorText(e);
  }
  return result;
}

// Gives the path to upload: a compressed copy, or the file itself when a step fails. The path is
// taken by value because the coroutine uses it again after its waits, when a caller's reference
// might be gone.
QCoro::Task<QString> compressImage(QString file) {
  std::optional<QString> compressed;
  try {
    auto read = [file] { return readWholeFile(file); };
    // The read is not cancelled when its time is up; its late bytes are dropped.
    auto reading = runInWorker(std::move(read));
    auto limited = timeout(std::move(reading), kReadLimit);
    std::optional<QByteArray> bytes = co_await limited;
    // An empty optional means the time ran out; a failed read arrives as an exception from the
    // wait above. Both end in the catch below.
    if (!bytes) throw ServiceError(QStringLiteral("File read timeout - file may be too large"));
    auto work = [data = CompressionData{std::move(*bytes)}] { return compressPickedImage(data); };
    // Decoding and encoding go to the compression pool, while the read and the write use the
    // default one.
    auto compressing = runInWorker(std::move(work), &WorkerPools::compression());
    CompressionResult result = co_await compressing;
    if (!result.success) throw ServiceError(result.error);
    auto write = [name = QStringLiteral("compressed_") + lastPathSegment(file), out = std::move(result.bytes)] {
      return writeCompressedCopy(name, out);
    };
    auto writing = runInWorker(std::move(write));
    compressed = co_await writing;
  } catch (...) {
    devLog(QStringLiteral("Compression failed, uploading the original: ") + exceptionText(std::current_exception()));
  }
  // Empty unless the copy was written completely, so the fallback covers failures of reading,
  // compressing and writing alike.
  co_return compressed.value_or(file);
}

// --- the run ---

AddToAlbumRun::AddToAlbumRun(QWidget* section, QDialog* albumDialog, PhotoSelectionState photoSelection,
                             std::shared_ptr<DigitalAlbumBloc> albumBloc, DigitalAlbumEntity album)
    : section_(section),
      albumDialog_(albumDialog),
      photoSelection_(std::move(photoSelection)),
      albumBloc_(std::move(albumBloc)),
      album_(std::move(album)) {}

// The caller gives the position and the text; the totals and counts come from the members. During
// a batch they are those of the batches already finished.
void AddToAlbumRun::push(int current, const QString& status) {
  progressController_.push({current, total_, totalFiles_, existingFiles_, status, successCount_, failCount_});
}

void AddToAlbumRun::logAlbumState(const DigitalAlbumState& state) {
  devLog(QStringLiteral("Album state during upload: ") + stateLine(state));
}

// Closing the album dialog also closes its state holder, after which processFile() can add no
// page, so this belongs after the last file.
void AddToAlbumRun::closeDialogs() {
  try {
    progressController_.close();
    if (progressDialog_) progressDialog_->close();
    if (albumDialog_) albumDialog_->close();
  } catch (...) {
    devLog(QStringLiteral("Error closing dialogs: ") + exceptionText(std::current_exception()));
  }
}

QCoro::Task<> AddToAlbumRun::run() {
  const auto self = shared_from_this();  // the run outlives the dialog that started it
  // Sets the flag on each way out of the coroutine, the early returns included. It is declared
  // after self and so destroyed before it, while the member it refers to still exists.
  struct Finish {
    bool& finished;
    ~Finish() { finished = true; }
  } finish{finished_};
  // The callback uses this run, so the subscription is declared after self and ends before self
  // lets go of the run.
  ScopedSubscription states;
  if (albumBloc_) {
    auto log = [this](const DigitalAlbumState& state) { logAlbumState(state); };
    states = albumBloc_->listen(std::move(log));
  }

  const CustomerPicks picks = customerPicksOf(photoSelection_);
  projectId_ = picks.projectId;
  QSet<QString> existing;
  // A page without a file name cannot be compared and leaves no pick out.
  for (const AlbumPageEntity& page : album_.pages)
    if (page.fileName) existing.insert(*page.fileName);
  QStringList pending;
  QStringList leftOut;
  // The split goes by name alone. With a page a.jpg in the album, a pick a.jpg is left out and
  // b.jpg is pending; whether the left-out one is the same picture is settled later by
  // sortLeftOut().
  for (const QString& path : picks.paths) (existing.contains(albumPageName(path)) ? leftOut : pending) << path;
  totalFiles_ = int(picks.paths.size());
  existingFiles_ = int(existing.size());
  total_ = int(pending.size());
  devLog(QStringLiteral("Total customer picked files: %1").arg(totalFiles_));
  devLog(QStringLiteral("Files already in album: %1").arg(existingFiles_));
  devLog(QStringLiteral("Files to add (pending): %1").arg(total_));

  // The endings before the upload close no dialog, so the album list stays open for another
  // choice.
  if (total_ == 0) {
    if (totalFiles_ == 0) {
      if (sectionShown()) SnackBars::showFailure(section_, QStringLiteral("No customer picked files to add"));
      co_return;
    }
    auto sorting = sortLeftOut(leftOut);
    co_await sorting;
    // Tested again, because the section may have gone while the digests were being fetched.
    if (!sectionShown()) co_return;
    if (otherPictures_.isEmpty())
      SnackBars::show(section_,
                      totalFiles_ == 1 ? QStringLiteral("1 file is already in the album")
                                       : QStringLiteral("All %1 files are already in the album").arg(totalFiles_),
                      kOrange);
    else
      SnackBars::show(section_, leftOutParts().join(QStringLiteral(". ")), kOrange, SnackBar::kDefaultDuration, {},
                      outcomeDetails());
    co_return;
  }
  // The album's own rules first (its status, its room for pages): a run it would refuse page by page uploads
  // nothing.
  QStringList refusals;
  // The messages for the different fields are gathered first, so the user reads the reasons
  // together and not one at a time.
  for (const auto& [field, message] : AlbumValidationService::validatePagesAddition(album_, std::size_t(total_)))
    refusals << message;
  if (!refusals.isEmpty()) {
    devLog(QStringLiteral("Album refuses %1 new pages: %2").arg(total_).arg(refusals.join(u' ')));
    if (sectionShown())
      SnackBars::showFailure(
          section_, QStringLiteral("Cannot add files to ") + album_.name + QStringLiteral(": ") + refusals.join(u' '));
    co_return;
  }

  // Without a shown section the run goes on, just without a progress dialog.
  if (sectionShown()) {
    auto* dialog = new AlbumUploadProgressDialog(
        AlbumUploadProgress{0, total_, totalFiles_, existingFiles_, QStringLiteral("Starting upload..."), 0, 0},
        section_->window());
    // The channel is followed before the first push; what the dialog shows until then is the
    // record passed to its constructor.
    dialog->follow(progressController_);
    progressDialog_ = dialog;
    dialog->open();
  }
  successCount_ = 0;
  failCount_ = 0;
  // A quit asks about the run; stopped, it starts no further file, and those under way end as usual.
  const RunningWork::Registration working = RunningWork::instance().begin(
      RunningWork::Kind::upload,
      [weak = weak_from_this()] {
        // The weak pointer keeps these callbacks from holding the run alive; a run that has ended
        // reports an empty progress.
        const auto counted = weak.lock();
        return counted ? RunningWork::Progress{counted->successCount_ + counted->failCount_, counted->total_}
                       : RunningWork::Progress{};
      },
      [weak = weak_from_this()] {
        // Sets a flag and cancels nothing. processFile() reads it before compressing, so files
        // already past that point carry on.
        if (const auto stopped = weak.lock()) stopped->stopped_ = true;
      });

  std::exception_ptr failure;
  try {
    // What earlier runs left uploaded but on no page goes first; its settler settles this run's notes too.
    if (albumBloc_) {
      auto settlingLeftOver = digital_album::UnrecordedPageUploads::settleLeftOver(albumBloc_->repository());
      co_await std::move(settlingLeftOver);
    }
    devLog(QStringLiteral("Starting upload of %1 items to album: %2").arg(total_).arg(album_.name));
    devLog(QStringLiteral("Album initial page count: %1, highest page order: %2")
               .arg(album_.pages.size())
               .arg(newAlbumPageOrder(album_) - 1));
    // Holds the default from the start, so a setting that cannot be read leaves a usable size and
    // does not end the run.
    int batchSize = kDefaultBatchSize;
    try {
      auto reading =
          PerformanceSettingsService::instance().getSetting<int>(QStringLiteral("batchSize"), kDefaultBatchSize);
      batchSize = co_await reading;
    } catch (...) {
      devLog(QStringLiteral("Batch size unreadable, using %1").arg(kDefaultBatchSize));
    }
    batchSize = std::max(1, batchSize);  // a stored 0 would never end
    // Rounds up: 7 files in batches of 3 give (7 + 2) / 3 = 3 batches, covering positions 0 to 2,
    // 3 to 5 and 6.
    const int batches = (total_ + batchSize - 1) / batchSize;
    push(0, QStringLiteral("Preparing files for upload..."));

    for (int i = 0; i < batches; ++i) {
      const int start = i * batchSize;
      // Cuts the last batch to the files that are left; end is one past its last position.
      const int end = std::min(start + batchSize, total_);
      devLog(QStringLiteral("Processing batch %1/%2 with %3 files").arg(i + 1).arg(batches).arg(end - start));
      push(start, QStringLiteral("Processing batch %1 of %2...").arg(i + 1).arg(batches));
      std::vector<QCoro::Task<AlbumFileResult>> steps;
      steps.reserve(end - start);
      // A QCoro task starts as soon as it is made, so this loop sets the whole batch going and the
      // next one collects the results.
      for (int g = start; g < end; ++g) steps.push_back(processFile(pending[g], g));  // all at once
      int batchSuccesses = 0;
      int batchFailures = 0;
      for (int g = start; g < end; ++g) {
        // The results are taken in list order whichever file ends first, so the failed names keep
        // the order of the picks.
        const AlbumFileResult result = co_await steps[std::size_t(g - start)];
        if (result.success) {
          ++batchSuccesses;
        } else {
          ++batchFailures;
          // A file that is no picture is named with its reason, and so is one moved or removed outside the
          // program.
          const QString name = lastPathSegment(pending[g]);
          // For not_a_picture the error text already contains the file's name and is used alone. A
          // missing file gets its reason added, and other failures give just the name, their
          // reason being in the log.
          failedNames_ << (result.reason == u"not_a_picture" ? *result.error
                           : result.reason == u"file_not_found"
                               ? QStringLiteral("%1 (%2)").arg(name, fileMissingReason())
                               : name);
        }
      }
      // The totals change here, once the batch is through, so the progress shown for a quit moves
      // on batch by batch.
      successCount_ += batchSuccesses;
      failCount_ += batchFailures;
      // This line tells the totals of the run so far; the log line after it tells those of the
      // batch.
      push(end, QStringLiteral("Batch %1 completed. %2 successful, %3 failed.")
                    .arg(i + 1)
                    .arg(successCount_)
                    .arg(failCount_));
      devLog(QStringLiteral("Batch %1 completed: %2 successful, %3 failed")
                 .arg(i + 1)
                 .arg(batchSuccesses)
                 .arg(batchFailures));
      // No pause follows the last batch.
      if (i + 1 < batches) {
        auto pause = sleep(kBatchPause);
        co_await pause;
      }
    }

    if (!leftOut.isEmpty()) push(total_, QStringLiteral("Checking the files already in the album..."));
    // Has to end before showOutcome(), which reads the counts it fills. An empty list passes
    // through without any comparison.
    auto sorting = sortLeftOut(leftOut);
    co_await sorting;
    push(total_, QStringLiteral("Upload completed! %1 successful, %2 failed.").arg(successCount_).arg(failCount_));
    devLog(QStringLiteral("Upload completed: %1 successful, %2 failed out of %3 total files")
               .arg(successCount_)
               .arg(failCount_)
               .arg(total_));
    states.cancel();
    if (sectionShown()) {
      closeDialogs();
      showOutcome();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Failures in compressing, uploading or storing a single file do not come here, since
  // processFile() turns them into results. Pages stored before the failure stay in the album.
  if (failure) {
    const QString text = exceptionText(failure);
    devLog(QStringLiteral("error adding files to album: ") + text);
    states.cancel();
    progressController_.close();
    if (sectionShown()) {
      if (progressDialog_) progressDialog_->close();
      if (albumDialog_) albumDialog_->close();
      SnackBars::showFailure(section_, QStringLiteral("Error adding files to album: ") + text);
    }
  }
}

// Joins the parts that apply, for example "Successfully added 8 files to Trip. Failed to add 2
// files: a.jpg, b.jpg".
void AddToAlbumRun::showOutcome() {
  // One bar for the whole outcome: a second would replace the first before it could be read.
  QStringList parts;
  if (successCount_ > 0)
    parts << QStringLiteral("Successfully added %1 files to %2").arg(successCount_).arg(album_.name);
  if (failCount_ > 0)
    parts << QStringLiteral("Failed to add %1 files: %2").arg(failCount_).arg(someNames(failedNames_));
  parts << leftOutParts();
  const QString text = parts.join(QStringLiteral(". "));
  // A single failed file is enough for the failure colour, even when the others were added.
  const QColor colour = failCount_ > 0 ? AppColors::snackFailure : AppColors::snackSuccess;
  SnackBars::show(section_, text, colour, SnackBar::kDefaultDuration, {}, outcomeDetails());
}

QStringList AddToAlbumRun::leftOutParts() const {
  QStringList parts;
  if (samePictures_ == 1) parts << QStringLiteral("1 file already in the album was left out");
  if (samePictures_ > 1) parts << QStringLiteral("%1 files already in the album were left out").arg(samePictures_);
  // The names lose their duplicates but the count does not. Three picks called a.jpg from
  // different folders read as "Left out 3 files: a page named a.jpg is already in the album".
  QStringList names = otherPictures_;
  names.removeDuplicates();
  const qsizetype count = otherPictures_.size();
  // One file is tested before one name, because a single file also has a single name. With nothing
  // left out, none of the three branches applies.
  if (count == 1)
    parts << QStringLiteral("Left out: a page named %1 is already in the album").arg(names[0]);
  else if (names.size() == 1)
    parts << QStringLiteral("Left out %1 files: a page named %2 is already in the album").arg(count).arg(names[0]);
  else if (count > 1)
    parts << QStringLiteral("Left out %1 files: pages named %2 are already in the album")
                 .arg(count)
                 .arg(someNames(names));
  return parts;
}

QStringList AddToAlbumRun::outcomeDetails() const {
  // The whole lists, when the bar names only their first few.
  QStringList details;
  // The limit matches someNames(): six failures name five in the bar and list the six here, while
  // five need no details.
  if (failedNames_.size() > kNamesTold)
    for (const QString& name : failedNames_) details << QStringLiteral("Failed to add: ") + name;
  QStringList names = otherPictures_;
  names.removeDuplicates();
  if (names.size() > kNamesTold)
    for (const QString& name : names)
      details << QStringLiteral("Left out, a page of this name holds another picture: ") + name;
  return details;
}

// Adds to samePictures_ and otherPictures_ without clearing them, so one run may call it once. The
// list is taken by value because it is used again after the waits.
QCoro::Task<> AddToAlbumRun::sortLeftOut(QStringList leftOut) {
  const auto self = shared_from_this();
  // A pick is the picture of a page of its name when its upload would be the page's stored object: the same
  // length (the page's record holds it) and the same digest (the file store holds it). The bytes are made the same
  // way in every run; anything else, or what cannot be told, is another picture under the page's name.
  QHash<QString, std::vector<const AlbumPageEntity*>> pagesNamed;
  // The map points into album_.pages, so the album must not change while this coroutine waits.
  // Several pages may carry the same name, hence a list for each.
  for (const AlbumPageEntity& page : album_.pages)
    if (page.fileName) pagesNamed[*page.fileName].push_back(&page);
  std::vector<QCoro::Task<UploadPrint>> prints;
  for (const QString& path : leftOut) {
    auto print = [path] { return uploadPrintOf(path); };
    prints.push_back(runInWorker(std::move(print), &WorkerPools::compression()));  // all at once
  }
  // The stored digests of the pages that match in length, asked for all at once.
  struct Candidate {
    qsizetype pick;
    QString md5;
    QCoro::Task<QString> stored;
  };
  std::vector<Candidate> candidates;
  for (qsizetype i = 0; i < leftOut.size(); ++i) {
    const UploadPrint print = co_await prints[std::size_t(i)];
    // The stored digest is asked for just when the length fits, so a pick of another length costs
    // no request. An unreadable pick has size -1 and is passed over.
    for (const AlbumPageEntity* page : pagesNamed.value(albumPageName(leftOut[i])))
      if (print.size >= 0 && page->fileSizeBytes == print.size)
        candidates.push_back({i, print.md5, ImageUploadService::storedDigest(page->imageUrl)});
  }
  std::vector<bool> same(std::size_t(leftOut.size()), false);
  for (Candidate& candidate : candidates) {
    try {
      // One match is enough: with two pages of the same name, a pick equal to either counts as the
      // same picture, and a digest that cannot be read leaves the other candidate its chance.
      if (co_await candidate.stored == candidate.md5) same[std::size_t(candidate.pick)] = true;
    } catch (...) {
      devLog(QStringLiteral("The stored image of a page named %1 could not be read: %2")
                 .arg(albumPageName(leftOut[candidate.pick]), exceptionText(std::current_exception())));
    }
  }
  for (qsizetype i = 0; i < leftOut.size(); ++i) {
    // Each left-out pick lands in one of the two groups. One with no matching digest is reported
    // by its page name, as the name of a page holding another picture.
    if (same[std::size_t(i)])
      ++samePictures_;
    else
      otherPictures_ << albumPageName(leftOut[i]);
  }
  devLog(QStringLiteral("Left out: %1 files already in the album, %2 under the name of a page of another picture")
             .arg(samePictures_)
             .arg(otherPictures_.size()));
}

// Works on one pending file and gives its outcome. The position counts from 0 over the pending
// list and sets the page's place; the messages use n, which counts from 1. run() tests the reasons
// "not_a_picture" and "file_not_found" by their text, so those strings must match there.
QCoro::Task<AlbumFileResult> AddToAlbumRun::processFile(QString path, int position) {
  // Keeps the run alive while this file is under way, even if run() has already left its loop
  // through an exception.
  const auto self = shared_from_this();
  const int n = position + 1;
  devLog(QStringLiteral("=== PROCESSING FILE %1/%2 ===").arg(n).arg(total_));
  devLog(QStringLiteral("File path: ") + path);
  const QFileInfo info(path);
  if (info.isDir()) co_return AlbumFileResult{false, QStringLiteral("directory"), std::nullopt};
  if (!info.exists()) co_return AlbumFileResult{false, QStringLiteral("file_not_found"), fileMissingReason()};

  const QString pageName = albumPageName(path);
  // A name the album would refuse is told before anything is uploaded.
  if (const auto refused = AlbumValidationService::validateImageFile(pageName, std::nullopt)) {
    devLog(QStringLiteral("File %1 refused by the album: %2").arg(n).arg(*refused));
    co_return AlbumFileResult{false, QStringLiteral("refused"), refused};
  }

  // A file that is no picture we can open would be a broken page: refused by name, with its reason.
  auto checking = [path] { return PictureCheck::ofFile(path); };
  const PictureCheck picture = co_await runInWorker(std::move(checking));
  if (!picture.canOpen()) {
    devLog(QStringLiteral("File %1 is no picture that can be opened: %2").arg(n).arg(*picture.refusal));
    co_return AlbumFileResult{false, QStringLiteral("not_a_picture"), picture.named(lastPathSegment(path))};
  }

  std::optional<QString> error;
  // Stands for failures without a more exact reason; the places that know better set it before
  // they throw.
  QString reason = QStringLiteral("error");
  // The page's image is noted from before its upload until the page is stored; a page not stored has it
  // removed, so that nothing is left in the album's folder for nobody.
  std::optional<QString> noted;
  try {
    // After a stop, run() still goes through the remaining batches, and the files that get this
    // far end here and count as failed.
    if (stopped_) throw ServiceError(QStringLiteral("The upload was stopped"));
    push(position, QStringLiteral("Compressing file %1 of %2...").arg(n).arg(total_));
    auto compressing = compressImage(path);
    const QString upload = co_await compressing;
    push(position, QStringLiteral("Uploading file %1 of %2...").arg(n).arg(total_));
    // The name is chosen before the upload so that the object's path can be noted first. If the
    // program ends in between, the note is there for a later run to settle.
    const QString imageName = ImageUploadService::newPageName(upload);
    auto noting = digital_album::notePageUpload(
        album_.id, album_.projectId, {ImageUploadService::pageObject(album_.id, album_.projectId, imageName)});
    noted = co_await noting;
    auto uploading = ImageUploadService::uploadImage(album_.id, upload, album_.projectId, imageName);
    const QString imageUrl = co_await uploading;
    // The dialog may have closed during the upload. The exception leaves noted set, so the
    // uploaded image goes to the clean-up below.
    if (!albumBloc_ || albumBloc_->isClosed()) {
      devLog(QStringLiteral("File %1 uploaded after the album dialog closed; no page added").arg(n));
      reason = QStringLiteral("album_closed");
      throw ServiceError(QStringLiteral("The album dialog was closed"));
    }
    // The order comes from the position in the list, so pages follow the picks even when uploads
    // end out of turn. The size is that of the uploaded file, not of the pick, because
    // sortLeftOut() compares it with the size of a new upload.
    DigitalAlbumEvent::AddPage page{.albumId = album_.id,
                                    .imageUrl = imageUrl,
                                    .thumbnailUrl = imageUrl,
                                    .order = newAlbumPageOrder(album_, position),
                                    .fileName = pageName,
                                    .fileSizeBytes = QFileInfo(upload).size()};
    auto adding = albumBloc_->addPageAndWait(std::move(page));
    const DigitalAlbumBloc::PageOutcome outcome = co_await adding;
    // An upload is not yet a success: a page the album did not store fails here with its reason,
    // and its image is cleaned up.
    if (!outcome.stored) {
      reason = QStringLiteral("refused");
      throw ServiceError(outcome.reason);
    }
    devLog(QStringLiteral("SUCCESS: File %1 added to album").arg(n));
    // Empties noted while handing its value over. Were it still set, the block below would settle
    // the image of a page that has just been stored.
    UnrecordedUploads::instance().forget(*std::exchange(noted, std::nullopt));
  } catch (...) {
    error = exceptionText(std::current_exception());
  }
  // Placed after the handler because C++ does not allow co_await inside a catch block. It also
  // runs when the upload itself failed, and is skipped when nothing was noted.
  if (noted) {
    auto settling = UnrecordedUploads::instance().settle({*noted});
    const UploadSettlement settled = co_await std::move(settling);
    if (settled.kept > 0) devLog(QStringLiteral("The image of file %1 could not be deleted yet").arg(n));
  }
  // The error decides the outcome; an image that could not be deleted is logged and changes
  // nothing in the result.
  if (!error) co_return AlbumFileResult{true, QStringLiteral("uploaded"), std::nullopt};
  devLog(QStringLiteral("Error processing file %1: %2").arg(n).arg(*error));
  co_return AlbumFileResult{false, reason, error};
}

}  // namespace tarnovella
