#include "core/services/app_functions.h"

#include "core/bloc/toast_sink.h"
#include "core/storage/key_value_store.h"
#include "core/utils/clipboard.h"
#include "core/utils/text_width.h"

#include <sodium.h>

#include <mutex>
#include <stdexcept>

namespace tarnovella {
namespace {

const QString kStoredUserKey = QStringLiteral("stored_user");

}  // namespace

QString AppFunctions::generateProjectPIN() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  });
  // randombytes_uniform draws without modulo bias.
  return QString::number(100000 + randombytes_uniform(900000));
}

QCoro::Task<void> AppFunctions::storeUser(QString userJson) {
  KeyValueStore::instance().setString(kStoredUserKey, userJson);
  co_return;
}

QCoro::Task<std::optional<QString>> AppFunctions::getStoredUser() {
  co_return KeyValueStore::instance().getString(kStoredUserKey);
}

QCoro::Task<void> AppFunctions::clearStoredUser() {
  KeyValueStore::instance().remove(kStoredUserKey);
  co_return;
}

// The toast overlay (installed into ToastSink by the root screen), the clipboard and text measuring
// belong to the screen frame; these forward to it.
void AppFunctions::showToast(const QString& text, const QStringList& details) { ToastSink::show(text, details); }

bool AppFunctions::copyToClipboard(const QString& text) { return tarnovella::copyToClipboard(text); }

double AppFunctions::computeTextWidth(const QString& text, const TextStyle& style) {
  return tarnovella::computeTextWidth(text, style);
}

}  // namespace tarnovella
