/*
 * Holds the engine's close requests until the application may end, then replies "exit" or "cancel"
 * to them. The channel handler passes each request to onRequest, which queues its responder and
 * then starts quit, opens the dialog or leaves the request to what is already under way. The
 * dialog's buttons and the repeating refresh lead either to quit or to a "cancel". One reply
 * empties the whole queue, so requests that arrive together share an outcome. Once quit sets
 * quitting_, the question can no longer change that outcome.
 */
#include "frame/exit_guard.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "core/async/timeout.h"
#include "core/services/media_log.h"
#include "core/services/running_work.h"
#include "core/services/unrecorded_uploads.h"
#include "core/theme/app_theme.h"
#include "core/widgets/blur_behind.h"
#include "core/widgets/dialog_return.h"
#include "core/widgets/normal_text.h"
#include "tarnovella/engine/standard_codec.h"

namespace tarnovella {
namespace {

constexpr const char* kDialogStyle =
    "QDialog { background-color: #2A2A2A; border: 1px solid #3A3A3A; border-radius: 12px; }"
    "QPushButton { border-radius: 8px; padding: 8px 16px; font-size: 13px; font-weight: 500; }"
    "QPushButton#keepButton { background-color: transparent; color: #E8E8E8; border: 1px solid #3A3A3A; }"
    "QPushButton#keepButton:hover { border-color: #8A8A8A; }"
    "QPushButton#quitButton { background-color: #E57373; color: #FFFFFF; border: none; font-weight: 600; }"
    "QPushButton#quitButton:hover { background-color: #EF9A9A; }";

// Caps the last wait of quit separately from kStopLimit: with runs that do not end, the two waits
// add up to about 15 + 5 = 20 seconds before the reply.
constexpr std::chrono::seconds kDiskLimit{5};

QPushButton* button(const QString& text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  // The style sheet picks its colours by this name (#keepButton, #quitButton), so the two must
  // change together.
  b->setObjectName(QString::fromLatin1(name));
  // Push buttons in a QDialog are auto-default, so Enter could otherwise press one of them without
  // a deliberate choice.
  b->setAutoDefault(false);
  b->setCursor(Qt::PointingHandCursor);
  b->setFixedHeight(40);
  return b;
}

}  // namespace

QuitDialog::QuitDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("QuitDialog"));
  // Closing or rejecting deletes the dialog, so the guard holds it in a QPointer, which turns null
  // and lets a later request ask again.
  setAttribute(Qt::WA_DeleteOnClose);
  setStyleSheet(QString::fromLatin1(kDialogStyle));
  setWindowTitle(QStringLiteral("Quit"));
  setModal(true);
  setFixedWidth(440);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(14);
  column->addWidget(
      new NormalText(QStringLiteral("Quit Tarnovella"), 18, QFont::DemiBold, AppColors::mainText, false, 1, this));
  text_ = new NormalText(QString(), 13, QFont::Normal, AppColors::mainText, false, {}, this);
  text_->setObjectName(QStringLiteral("question"));
  column->addWidget(text_);
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  keep_ = button(QStringLiteral("Keep Working"), "keepButton", this);
  quit_ = button(QStringLiteral("Stop and Quit"), "quitButton", this);
  row->addWidget(keep_, 1);
  row->addWidget(quit_, 1);
  column->addLayout(row);
  connect(keep_, &QPushButton::clicked, this, &QDialog::reject);
  if (parent) {
    new BlurBehind(this, 4);
    returnToWindowOnClose(this);
  }
}

void QuitDialog::setQuestion(const QString& text) {
  // refresh calls this every 500 ms, mostly with the same text, which needs no new layout.
  if (text_->text() == text) return;
  text_->setText(text);
  // The width is the dialog's fixed 440 less the 24 px margins on both sides, so wrapped text gets
  // its height at 392 px.
  text_->setMinimumHeight(text_->heightForWidth(440 - 48));
}

QString QuitDialog::question() const { return text_->text(); }

// quit sets quitting_ before calling this, so refresh no longer replaces this text with the
// question.
void QuitDialog::showStopping() {
  keep_->hide();
  quit_->hide();
  setQuestion(QStringLiteral("Stopping: what was done is being recorded, then Tarnovella quits."));
}

ExitGuard& ExitGuard::instance() {
  // Never deleted, so the `this` captured by the message handler and the timers stays valid until
  // the process ends.
  static ExitGuard* guard = new ExitGuard;
  return *guard;
}

void ExitGuard::attach(const engine::Messenger& messenger, QWidget* view) {
  view_ = view;
  if (!messenger) return;
  messenger.setMessageHandler(kChannel, [this](std::span<const uint8_t> message, engine::Responder responder) {
    // A message that cannot be decoded or is not a string counts as not required, so running work
    // still gets its question.
    const auto value = engine::StandardCodec().decode(message);
    const std::string* text = value ? value->asString() : nullptr;
    onRequest(text && *text == "required", std::move(responder));
  });
}

void ExitGuard::onRequest(bool required, engine::Responder responder) {
  // Queued before any decision, because the reply goes to whatever is in the queue at that moment.
  waiting_.push_back(std::move(responder));
  if (quitting_) return;  // answered when the quit under way ends
  // A required close also takes this way while the question is open; quit then turns that same
  // dialog to its stopping text.
  if (!RunningWork::instance().any() || required) {
    (void)quit();
    return;
  }
  if (!dialog_) ask();
}

void ExitGuard::ask() {
  QWidget* over = view_ ? view_->window() : nullptr;
  dialog_ = new QuitDialog(over);
  dialog_->setQuestion(RunningWork::instance().question());
  QObject::connect(dialog_->quitButton(), &QPushButton::clicked, dialog_.data(), [this] { (void)quit(); });
  // Keep Working and Escape both end in this signal. With two requests waiting, one press answers
  // "cancel" to both.
  QObject::connect(dialog_.data(), &QDialog::rejected, dialog_.data(), [this] {
    if (!quitting_) answer("cancel");
  });
  dialog_->show();
  dialog_->raise();
  dialog_->activateWindow();
  refreshTimer_ = Clock::instance().callAfter(kRefreshEvery, [this] { refresh(); });
}

void ExitGuard::refresh() {
  // The timer has fired, so its id is cleared first; otherwise quit would try to cancel a spent
  // one.
  refreshTimer_ = 0;
  if (!dialog_ || quitting_) return;
  // The work ended while the question was open: nothing is left to ask about, and the close goes on.
  if (!RunningWork::instance().any()) {
    (void)quit();
    return;
  }
  dialog_->setQuestion(RunningWork::instance().question());
  refreshTimer_ = Clock::instance().callAfter(kRefreshEvery, [this] { refresh(); });
}

void ExitGuard::answer(const char* reply) {
  const std::vector<uint8_t> bytes = engine::StandardCodec().encode(engine::EncodableValue(std::string(reply)));
  // The queue is emptied before the first reply, so a request that comes in during the loop joins
  // a new list and does not disturb this one.
  for (const engine::Responder& responder : std::exchange(waiting_, {})) responder.respond(bytes);
}

QCoro::Task<> ExitGuard::quit() {
  if (quitting_) co_return;
  // Set before the first wait, so that a second request, a refresh or the dialog's rejection
  // during the waits sees that the quit has begun.
  quitting_ = true;
  if (refreshTimer_) Clock::instance().cancel(std::exchange(refreshTimer_, 0));
  RunningWork& work = RunningWork::instance();
  if (work.any()) {
    printLine(QStringLiteral("Quit: stopping %1").arg(work.describe().join(u' ')));
    if (dialog_) dialog_->showStopping();
    work.stopAll();
    auto ending = timeout(work.ended(), kStopLimit);
    // An empty result means the limit passed first; the quit goes on regardless, and the line
    // printed below names what still runs then.
    const bool ended = (co_await std::move(ending)).has_value();
    if (!ended) {
      printLine(QStringLiteral("Quit: still running after %1 s, left to the next start: %2")
                    .arg(kStopLimit.count() / 1000)
                    .arg(work.describe().join(u' ')));
    }
  }
  // Waited for even when no work was running, and after the runs, whose ends may still leave notes
  // to write. The result is not looked at: past the limit the window closes anyway.
  auto writing = timeout(UnrecordedUploads::instance().idle(), kDiskLimit);
  co_await std::move(writing);
  if (dialog_) dialog_->close();  // quitting: its rejection answers nothing
  answer("exit");
}

void ExitGuard::resetForTesting() {
  if (refreshTimer_) Clock::instance().cancel(std::exchange(refreshTimer_, 0));
  delete dialog_.data();
  waiting_.clear();
  quitting_ = false;
}

}  // namespace tarnovella
