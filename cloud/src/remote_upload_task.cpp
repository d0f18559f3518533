// The remote file store's uploads: one multipart request for a small one, else a resumable session sent in chunks
// that grow while they go through, queried and resumed after a failure (cloud/src/remote_object_store_impl.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "remote_object_store_impl.h"

namespace tarnovella::cloud {

// Callers hold this task on any thread through snapshot() and cancel(), which touch only what
// mutex_ guards. The rest of the work runs on the network thread: setUp() first, then start(),
// after which the answer to each request picks the next one. A small source goes through
// sendMultipart(); a larger one through sendStart() and then sendChunk() over and over, with
// query() finding the place again after a failure. Each way out leads to finish(), which delivers
// the last snapshot once and takes the task off the store's live set.
class RemoteUploadTask final : public UploadTask, public std::enable_shared_from_this<RemoteUploadTask> {
 public:
  RemoteUploadTask(std::weak_ptr<RemoteObjectStore::Impl> store, std::string path, TaskListener listener)
      : store_(std::move(store)), listener_(std::move(listener)) {
    snap_.path = std::move(path);
  }
  ~RemoteUploadTask() override {
    if (fd_ >= 0) ::close(fd_);
  }

  TaskSnapshot snapshot() const override {
    std::lock_guard lock(mutex_);
    return snap_;
  }

  // True means the cancel was accepted, not that the task has ended: onCancel() does that later on
  // the network thread. A second call also answers true but posts nothing more. Once finished or
  // sealed the answer is false, as the result can no longer be withdrawn.
  bool cancel() override {
    {
      std::lock_guard lock(mutex_);
      if (finished_ || sealed_) return false;
      if (cancelRequested_) return true;
      cancelRequested_ = true;
    }
    // The flag is already set here, so report() goes quiet and seal() refuses even before
    // onCancel() gets its turn.
    if (auto impl = store_.lock()) impl->net->post([self = shared_from_this()] { self->onCancel(); });
    return true;
  }

  // ---- on the network thread ----

  using Source = UploadSource;

  void setUp(RemoteObjectStore::Impl* impl, std::shared_ptr<Source> source, SettableMetadata metadata,
             FaultInjector::Action action) {
    impl_ = impl;
    source_ = std::move(source);
    contentType_ = metadata.contentType && !metadata.contentType->empty() ? *metadata.contentType : kDefaultContentType;
    custom_ = std::move(metadata.customMetadata);
    action_ = std::move(action);
    // Only a cut or a stall with a byte count sets a mark; without one, start() or startUpload()
    // deals with the action before any byte is sent.
    if ((action_.kind == FaultInjector::Action::Kind::Fail || action_.kind == FaultInjector::Action::Kind::Hang) &&
        action_.afterBytes)
      mark_ = action_.afterBytes;
    std::lock_guard lock(mutex_);
    // A file's size is not known until openSource(), so its snapshot shows 0 until the first
    // report.
    snap_.totalBytes = source_->isFile ? 0 : static_cast<int64_t>(source_->bytes.size());
  }

  void start() {
    if (ended()) return;
    // Taken before any request goes out, so that the poll in hitMark() can tell a later release
    // from this starting state.
    generationAtStart_ = impl_->faults->releaseGeneration();
    if (auto ok = validateObjectPath(snap_.path); !ok) return finish(TaskState::Error, ok.error());
    if (action_.kind == FaultInjector::Action::Kind::Fail && !mark_) return finish(TaskState::Error, action_.error);
    if (auto ok = openSource(); !ok) return finish(TaskState::Error, ok.error());
    heartbeat_ = new QTimer(impl_->net->context());
    heartbeat_->setInterval(std::max(1, impl_->options.stuckHeartbeatMs));
    QObject::connect(heartbeat_, &QTimer::timeout, [this] { beat(); });
    heartbeat_->start();
    report(0, true);
    if (total_ <= kMultipartLimit) {
      sendMultipart();
    } else {
      sendStart();
    }
  }

  void onCancel() {
    if (ended()) return;
    // The request in flight goes first, so its answer cannot start another one while the session
    // is being given up.
    abortCurrent();
    sendCancelCommand();
    finish(TaskState::Canceled, Error{store_code::kCanceled, store_message::kCanceled});
  }

  // The store is closing: nothing more will be sent or answered.
  void close() {
    // Unlike cancel(), this ignores the seal and sends no cancel command: the task ends as
    // canceled even when its last request is already out.
    if (ended()) return;
    abortCurrent();
    finish(TaskState::Canceled, Error{store_code::kCanceled, kClosed});
  }

  void finishNow(TaskState state, Error error) { finish(state, std::move(error)); }

 private:
  // Names the request that failed, so that retry() knows what to send again.
  enum class Step { Multipart, Start, Chunk, Query };

  bool ended() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  bool cancelRequested() const {
    std::lock_guard lock(mutex_);
    return cancelRequested_;
  }

  Status openSource() {
    if (!source_->isFile) {
      total_ = static_cast<int64_t>(source_->bytes.size());
      return {};
    }
    // Without O_NONBLOCK, opening a named pipe waits for a writer for ever: only a regular file is read.
    fd_ = ::open(source_->file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    // The check is made on the open descriptor, not on the path, so the file checked is the file
    // read, even if the path is replaced in between. O_NONBLOCK was needed only for the opening
    // and is taken off again.
    const bool regular = fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    if (!regular || ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) {
      const bool opened = fd_ >= 0;
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      return fail(store_code::kUnknown, regular || !opened
                                            ? "The file to upload cannot be read: " + source_->file
                                            : "The file to upload is not a regular file: " + source_->file);
    }
    // The size is fixed here for the whole upload: bytes appended later are not sent, and a file
    // that shrinks makes read() fail.
    total_ = st.st_size;
    return {};
  }

  // The bytes [offset, offset + size) of the source.
  Result<QByteArray> read(int64_t offset, int64_t size) {
    if (!source_->isFile)
      return QByteArray(reinterpret_cast<const char*>(source_->bytes.data()) + offset, static_cast<qsizetype>(size));
    QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
    int64_t got = 0;
    // pread may give fewer bytes than asked, so it goes on from offset + got. A signal only
    // repeats the call; the end of the file or an error leaves got short of size. Giving the
    // offset each time lets a retry read any range again.
    while (got < size) {
      const ssize_t r = ::pread(fd_, out.data() + got, static_cast<size_t>(size - got), offset + got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += r;
    }
    if (got != size)
      return fail(store_code::kUnknown, "The file to upload changed while it was read: " + source_->file);
    return out;
  }

  // ---- progress ----

  void deliver(const TaskSnapshot& s) {
    TaskListener spent;  // released after the lock, once the final event is out
    // A lock of its own, taken while mutex_ is free, lets the listener call snapshot() or cancel()
    // from inside its event. It also keeps events in single file, and a progress event that
    // arrives after the final one is dropped.
    std::lock_guard lock(deliverMutex_);
    if (deliveredFinal_) return;
    if (s.state != TaskState::Running) deliveredFinal_ = true;
    if (listener_) listener_(s);
    if (deliveredFinal_) spent = std::move(listener_);
  }

  void report(int64_t bytes, bool always = false) {
    // A cancel silences even the reports marked `always`; the next event is then the final one.
    if (cancelRequested()) return;
    TaskSnapshot copy;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      snap_.totalBytes = total_;
      // Progress never runs backwards here: if the service turns out to hold 700 bytes after 1000
      // were reported, the snapshot stays at 1000 until the upload passes it.
      snap_.bytesTransferred = std::max(snap_.bytesTransferred, std::min(bytes, total_));
      if (!always && snap_.bytesTransferred == lastReported_) return;
      lastReported_ = snap_.bytesTransferred;
      copy = snap_;
    }
    lastEventMs_ = ServiceHealth::nowMs();
    deliver(copy);
  }

  // Bytes moved inside the request in flight.
  void moved(int64_t transferred) {
    if (ended() || cancelRequested()) return;
    // `transferred` counts from the start of the object, not of the request, so it compares
    // directly with the mark.
    if (mark_ && transferred >= *mark_) return hitMark();
    // After a resume from an earlier offset the difference is negative, and nothing is reported
    // until the upload is a full step past the last report.
    if (transferred - lastReported_ >= kProgressStep) report(transferred);
  }

  // A stuck upload still says where it is, as a stalled transfer of the real client does.
  void beat() {
    if (ended()) return;
    // Skips the beat if another event went out within the interval. The 2 ms let a slightly early
    // tick count: at an interval of 1000, an event 998 ms ago gives 1000 and the beat goes out,
    // while one 990 ms ago gives 992 and it does not.
    if (ServiceHealth::nowMs() - lastEventMs_ + 2 < heartbeat_->interval()) return;
    report(lastReported_, true);
  }

  // ---- injected cuts and stalls ----

  bool checkMark(int64_t offset) {
    if (!mark_ || offset < *mark_) return false;
    hitMark();
    return true;
  }

  void hitMark() {
    const int64_t at = *mark_;
    // Cleared first, so the mark is hit once and a released upload can pass the same offset.
    mark_.reset();
    {
      std::lock_guard lock(mutex_);
      // Shows the exact mark even when more has moved: with a mark at 300 and 320 bytes sent, the
      // snapshot says 300.
      snap_.bytesTransferred = at;
    }
    report(at, true);
    abortCurrent();
    if (action_.kind == FaultInjector::Action::Kind::Fail) {
      sendCancelCommand();
      return finish(TaskState::Error, action_.error);
    }
    // Stays put, as a stalled connection does, until released or canceled.
    if (action_.heartbeatMs > 0) heartbeat_->setInterval(action_.heartbeatMs);
    auto* poll = new QTimer(impl_->net->context());
    poll->setInterval(10);
    // The captured self keeps the task alive while the timer polls; deleting the timer lets it go.
    // ended() must be asked first, because finish() sets heartbeat_ to null and the lines below
    // use it.
    QObject::connect(poll, &QTimer::timeout, [this, poll, self = shared_from_this()] {
      if (ended()) {
        poll->deleteLater();
        return;
      }
      if (impl_->faults->releaseGeneration() == generationAtStart_) return;
      poll->deleteLater();
      heartbeat_->setInterval(std::max(1, impl_->options.stuckHeartbeatMs));
      resume();
    });
    poll->start();
  }

  // Goes on from what the service holds.
  void resume() {
    if (ended()) return;
    // Without a session there is no offset to ask for, so the upload begins again from its first
    // request.
    if (session_.isEmpty()) return total_ <= kMultipartLimit ? sendMultipart() : sendStart();
    query();
  }

  // ---- requests ----

  void abortCurrent() {
    if (!reply_) return;
    // reply_ is emptied and the signals are cut before abort(), because abort() emits finished()
    // itself and would otherwise run the answer handler in the middle of this.
    QNetworkReply* r = std::exchange(reply_, nullptr);
    QObject::disconnect(r, nullptr, nullptr, nullptr);
    r->abort();
    r->deleteLater();
  }

  // Best effort: the service forgets the session; nothing more is sent for it.
  void sendCancelCommand() {
    if (session_.isEmpty()) return;
    auto t = impl_->token(false);
    QNetworkRequest r = impl_->request(session_, t ? *t : std::string());
    r.setRawHeader("X-Goog-Upload-Command", "cancel");
    r.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    // This reply is not kept in reply_, so the abortCurrent() in finish() leaves it running; it
    // deletes itself when done. Clearing session_ below makes a second call do nothing.
    QNetworkReply* reply = impl_->issue("POST", r, QByteArray());
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    session_.clear();
  }

  // Sends one request of the upload; `onAnswer` gets the service's answer, `onBytes` the bytes moved so far.
  void sendRequest(QNetworkRequest r, const QByteArray& body, std::function<void(const HttpAnswer&)> onAnswer,
                   std::function<void(int64_t)> onBytes = {}) {
    // Qt takes a POST without a content type for a form, so the chunks and queries, which set
    // none, get a neutral one.
    if (!r.header(QNetworkRequest::ContentTypeHeader).isValid())
      r.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    QNetworkReply* reply = impl_->issue("POST", r, body);
    reply_ = reply;
    if (onBytes)
      QObject::connect(reply, &QNetworkReply::uploadProgress, impl_->net->context(),
                       [onBytes](qint64 sent, qint64) { onBytes(sent); });
    QObject::connect(reply, &QNetworkReply::finished, impl_->net->context(),
                     [this, reply, onAnswer, self = shared_from_this()] {
                       // An answer counts only while its request is the current one. reply_ is
                       // emptied before onAnswer, which may send the next request and set it
                       // again.
                       if (reply_ != reply) return;
                       reply_ = nullptr;
                       const HttpAnswer a = answerOf(reply);
                       reply->deleteLater();
                       if (ended()) return;
                       // Even a refusal shows that the service is up; only answers worth retrying
                       // leave its health alone.
                       if (!a.retryable()) impl_->health->answered();
                       onAnswer(a);
                     });
  }

  // The token is asked for again for each request, so a long upload is not tied to the one it
  // began with.
  Result<QNetworkRequest> authorised(const QByteArray& target) {
    auto t = impl_->token(false);
    if (!t) return std::unexpected(t.error());
    return impl_->request(target, *t);
  }

  // Marks the request that completes the upload: from now on a cancel can no longer keep the object out.
  bool seal() {
    std::lock_guard lock(mutex_);
    if (cancelRequested_) return false;
    sealed_ = true;
    return true;
  }
  void unseal() {
    std::lock_guard lock(mutex_);
    sealed_ = false;
  }

  // Runs `send` now, or after the injected delay.
  void paced(std::function<void()> send) {
    if (action_.kind != FaultInjector::Action::Kind::Slow) return send();
    impl_->net->post(
        [self = shared_from_this(), send] {
          if (!self->ended()) send();
        },
        action_.delayMs);
  }

  QByteArray nameTarget() const {
    return QByteArray::fromStdString(impl_->objectsBase) + "?name=" + encoded(snap_.path);
  }

  void sendMultipart() {
    paced([this] {
      if (ended() || checkMark(0)) return;
      auto bytes = read(0, total_);
      if (!bytes) return finish(TaskState::Error, bytes.error());
      auto r = authorised(nameTarget());
      if (!r) return finish(TaskState::Error, r.error());
      // A new random boundary for each try, so that it will not turn up inside the content.
      const QByteArray boundary = QUuid::createUuid().toString(QUuid::Id128).toLatin1();
      QByteArray body = "--" + boundary + "\r\nContent-Type: application/json; charset=utf-8\r\n\r\n" +
                        uploadMetadata(snap_.path, contentType_, custom_) + "\r\n--" + boundary +
                        "\r\nContent-Type: " + QByteArray::fromStdString(contentType_) + "\r\n\r\n";
      // Progress counts the whole body, so the part before the content is taken off: with a head
      // of 400, 1000 bytes sent mean 600 of the object, and 300 mean 0. The clamp also hides the
      // closing boundary.
      const int64_t head = body.size();
      body += *bytes;
      body += "\r\n--" + boundary + "--";
      r->setRawHeader("X-Goog-Upload-Protocol", "multipart");
      r->setHeader(QNetworkRequest::ContentTypeHeader, "multipart/related; boundary=" + boundary);
      if (!seal()) return;
      sendRequest(
          *r, body,
          [this](const HttpAnswer& a) {
            if (a.ok()) return succeed(a.body);
            // An answer means the service stored nothing; without one it may have.
            if (a.status != 0) unseal();
            failed(a, Step::Multipart);
          },
          [this, head](int64_t sent) { moved(std::clamp<int64_t>(sent - head, 0, total_)); });
    });
  }

  // Needs no seal, as opening a session stores no object. The total length is announced here, and
  // later chunks have to add up to it.
  void sendStart() {
    auto r = authorised(nameTarget());
    if (!r) return finish(TaskState::Error, r.error());
    r->setRawHeader("X-Goog-Upload-Protocol", "resumable");
    r->setRawHeader("X-Goog-Upload-Command", "start");
    r->setRawHeader("X-Goog-Upload-Header-Content-Length", QByteArray::number(static_cast<qint64>(total_)));
    r->setRawHeader("X-Goog-Upload-Header-Content-Type", QByteArray::fromStdString(contentType_));
    r->setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=utf-8");
    sendRequest(*r, uploadMetadata(snap_.path, contentType_, custom_), [this](const HttpAnswer& a) {
      if (!a.ok()) return failed(a, Step::Start);
      // The slash after the origin matters in the check below: without it, an origin ending in
      // port 80 would also match port 8080.
      const QByteArray url = a.header("X-Goog-Upload-URL");
      // The chunks carry the token: they go to this store's own service and nowhere else.
      if (a.header("X-Goog-Upload-Status") != "active" ||
          !url.startsWith(QByteArray::fromStdString(impl_->origin + "/")))
        return finish(TaskState::Error,
                      Error{store_code::kUnknown, "The file store started no upload session on its own address."});
      session_ = url;
      streakStartMs_ = 0;
      sendChunk();
    });
  }

  void sendChunk() {
    paced([this] {
      if (ended() || checkMark(offset_)) return;
      // With 1000 bytes in total, offset_ at 768 and chunk_ at 512, size is 232 and the chunk is
      // the last. If the service already holds all the bytes but has not closed the session, size
      // is 0 and an empty request finalizes it.
      const int64_t size = std::min(chunk_, total_ - offset_);
      const bool last = offset_ + size == total_;
      auto bytes = read(offset_, size);
      if (!bytes) return finish(TaskState::Error, bytes.error());
      auto r = authorised(session_);
      if (!r) return finish(TaskState::Error, r.error());
      r->setRawHeader("X-Goog-Upload-Command", last ? "upload, finalize" : "upload");
      r->setRawHeader("X-Goog-Upload-Offset", QByteArray::number(static_cast<qint64>(offset_)));
      if (last && !seal()) return;
      const int64_t base = offset_;
      sendRequest(
          *r, *bytes,
          [this, size, last](const HttpAnswer& a) {
            const QByteArray status = a.header("X-Goog-Upload-Status");
            if (a.ok() && status == "final") return succeed(a.body);
            if (a.ok() && status == "active" && !last) {
              // offset_ moves only once the service has accepted the chunk, so a failed one leaves
              // it at the last known good place.
              offset_ += size;
              streakStartMs_ = 0;
              // Doubles only while the result stays below the ceiling: with a ceiling of 64 units
              // the chunks grow up to 32 and stay there.
              if (chunk_ * 2 < kChunkCeiling) chunk_ *= 2;
              report(offset_);
              return sendChunk();
            }
            // If the last chunk got no answer the object may be stored, so the seal holds until
            // query() finds out.
            if (last && a.status != 0) unseal();
            if (a.ok())
              return finish(TaskState::Error, Error{store_code::kUnknown, "The upload session answered out of step: " +
                                                                              status.toStdString()});
            failed(a, Step::Chunk);
          },
          [this, base](int64_t sent) { moved(base + sent); });
    });
  }

  void query() {
    auto r = authorised(session_);
    if (!r) return finish(TaskState::Error, r.error());
    r->setRawHeader("X-Goog-Upload-Command", "query");
    sendRequest(*r, QByteArray(), [this](const HttpAnswer& a) {
      const QByteArray status = a.header("X-Goog-Upload-Status");
      if (a.ok() && status == "final") return recoverFinal();
      if (a.ok() && status == "active") {
        // An active session means the object is not complete, so a cancel can work again.
        unseal();
        bool ok = false;
        const qint64 received = a.header("X-Goog-Upload-Size-Received").toLongLong(&ok);
        // If 1000 bytes were accepted and the next chunk broke off with 1300 at the service, the
        // upload goes on from 1300. A missing or impossible count leaves offset_ as it was.
        if (ok && received >= 0 && received <= total_) offset_ = received;
        return sendChunk();
      }
      failed(a, Step::Query);
    });
  }

  // The service finished the upload but its answer was lost: the object's metadata is the result.
  void recoverFinal() {
    impl_->metadataNow(snap_.path, [this, self = shared_from_this()](Result<ObjectMetadata> m, std::string) {
      if (ended()) return;
      if (!m) return finish(TaskState::Error, m.error());
      succeedWith(std::move(*m));
    });
  }

  void failed(const HttpAnswer& a, Step step) {
    if (ended()) return;
    // One refresh for each task, retried at once and outside the backoff. refreshed_ is never
    // reset, so a second 401 is handled like any other answer below.
    if (a.status == 401 && impl_->options.idToken && !refreshed_) {
      refreshed_ = true;
      if (auto fresh = impl_->token(true); !fresh) return finish(TaskState::Error, fresh.error());
      return retry(step);
    }
    if (!a.retryable()) {
      if (!session_.isEmpty() && step != Step::Query) sendCancelCommand();
      return finish(TaskState::Error, errorOf(a, snap_.path, impl_->options.bucket, false));
    }
    // Starts over small, after a pause that doubles while the failures go on.
    chunk_ = kChunkUnit;
    const int64_t now = ServiceHealth::nowMs();
    // Zero means no failures are running. Only an opened session or an accepted chunk resets it,
    // not an answered query, so chunks that fail between good queries still use up one budget.
    if (streakStartMs_ == 0) {
      streakStartMs_ = now;
      backoff_ = Backoff({.initialMs = double(impl_->options.uploadBackoffMs),
                          .multiplier = 2,
                          .maxMs = double(impl_->options.maxBackoffMs)});
    }
    const int wait = backoff_.next();
    // Counts the coming wait too: with the start at 10000, now at 70000, a wait of 8000 and a
    // limit of 65000, 68000 is over and the upload gives up at once instead of waiting. The start
    // may lie before this upload's own first failure if the service was already out.
    const bool givesUp = now - impl_->health->budgetStart(streakStartMs_) + wait >= impl_->options.uploadRetryMs;
    impl_->health->failedTry(answerText(a), givesUp ? -1 : wait);
    if (givesUp) {
      if (step != Step::Query || a.status != 0) sendCancelCommand();
      return finish(TaskState::Error, Error{store_code::kRetryLimitExceeded, kRetryLimit});
    }
    impl_->net->post([self = shared_from_this(), step] { self->retry(step); }, wait);
  }

  void retry(Step step) {
    if (ended()) return;
    switch (step) {
      case Step::Multipart: return sendMultipart();
      case Step::Start: return sendStart();
      // A chunk is not simply sent again, as the service may have kept part of it or all of it:
      // query() asks first.
      case Step::Chunk:
      case Step::Query: return query();
    }
  }

  void succeed(const QByteArray& body) {
    auto m = metadataOf(body);
    // The upload went through even if its answer cannot be read, so the metadata is fetched
    // separately.
    if (!m) return recoverFinal();
    succeedWith(std::move(*m));
  }

  void succeedWith(ObjectMetadata m) {
    {
      std::lock_guard lock(mutex_);
      // The last progress report may lie below the total; this makes the final snapshot complete
      // before finish() copies it.
      snap_.bytesTransferred = total_;
      snap_.metadata = std::move(m);
    }
    finish(TaskState::Success, std::nullopt);
  }

  // The first call decides the outcome and later ones return at once, so callers need not check
  // whether another path has ended the task.
  void finish(TaskState state, std::optional<Error> error) {
    TaskSnapshot copy;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
      snap_.state = state;
      snap_.error = std::move(error);
      if (state != TaskState::Success) snap_.metadata.reset();
      copy = snap_;
    }
    abortCurrent();
    // The timer's handler holds a bare pointer to the task, so it has to stop before the task can
    // go away.
    if (heartbeat_) {
      heartbeat_->stop();
      heartbeat_->deleteLater();
      heartbeat_ = nullptr;
    }
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    source_.reset();
    deliver(copy);
    // Comes last, because the store's reference may be what keeps the task alive. impl_ is null
    // only if setUp() has not run.
    if (impl_) impl_->live.erase(shared_from_this());
  }

  // Weak, so a task kept by a caller does not hold the store, and cancel() can tell when the store
  // is gone.
  std::weak_ptr<RemoteObjectStore::Impl> store_;
  // Guards snap_, finished_, sealed_ and cancelRequested_. The path in snap_ is read without it,
  // as it does not change after construction.
  mutable std::mutex mutex_;
  std::mutex deliverMutex_;
  TaskSnapshot snap_;
  TaskListener listener_;
  bool deliveredFinal_ = false;
  bool finished_ = false;
  bool sealed_ = false;
  bool cancelRequested_ = false;

  // Network thread only.
  RemoteObjectStore::Impl* impl_ = nullptr;
  std::shared_ptr<Source> source_;
  std::string contentType_;
  CustomMetadata custom_;
  FaultInjector::Action action_;
  std::optional<int64_t> mark_;
  uint64_t generationAtStart_ = 0;
  int fd_ = -1;
  int64_t total_ = 0;
  int64_t offset_ = 0;
  int64_t chunk_ = kChunkUnit;
  // Starts at -1 so that 0 still counts as a change.
  int64_t lastReported_ = -1;
  int64_t lastEventMs_ = 0;
  int64_t streakStartMs_ = 0;
  Backoff backoff_;
  bool refreshed_ = false;
  // Empty while no session is open, which resume() and sendCancelCommand() rely on.
  QByteArray session_;
  QNetworkReply* reply_ = nullptr;
  QTimer* heartbeat_ = nullptr;

  friend void closeUpload(RemoteUploadTask& task);
};

void closeUpload(RemoteUploadTask& task) { task.close(); }

std::shared_ptr<UploadTask> startUpload(const std::shared_ptr<RemoteObjectStore::Impl>& impl, std::string path,
                                        std::shared_ptr<UploadSource> source, SettableMetadata metadata,
                                        TaskListener listener) {
  auto task = std::make_shared<RemoteUploadTask>(impl, path, std::move(listener));
  const auto action = impl->faults->take("upload", {path});
  auto* raw = impl.get();
  // Waiting is needed because the lambda refers to locals of this function. It also means that the
  // task is set up and in the live set before a caller can cancel it.
  impl->net->runAndWait([&] {
    task->setUp(raw, std::move(source), std::move(metadata), action);
    raw->live.insert(task);
  });
  auto begin = [task] { task->start(); };
  if (action.kind == FaultInjector::Action::Kind::Hang && !action.afterBytes) {
    // Never starts until released; a cancel still ends it.
    impl->faults->park(raw, [weak = std::weak_ptr<NetworkThread>(impl->net), begin] {
      if (auto net = weak.lock()) net->post(begin);
    });
  } else {
    impl->net->post(begin);
  }
  return task;
}

}  // namespace tarnovella::cloud
