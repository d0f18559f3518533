/*
 * Packs the project options into a map and sends them to the cloud_core plug-in in two awaited
 * channel calls, first for the core and then for the default app. An exception from the first call
 * ends the coroutine, so the app call is not sent.
 */
#include "core/cloud/cloud_app.h"

#include "core/config/app_context.h"

namespace tarnovella {

namespace {
const QString kPlugin = QStringLiteral("cloud_core");
}

CloudMap CloudApp::optionsValue(const CloudProjectOptions& o) {
  CloudMap m;
  auto put = [&m](const char* key, const QString& value) { m.append(key, value.toStdString()); };
  // These keys are sent even when their value is empty.
  put("apiKey", o.apiKey);
  put("appId", o.appId);
  put("messagingSenderId", o.messagingSenderId);
  put("projectId", o.projectId);
  put("authDomain", o.authDomain);
  put("storageBucket", o.storageBucket);
  put("measurementId", o.measurementId);
  put("backend", o.backend.isEmpty() ? QStringLiteral("embedded") : o.backend);
  // From here on a key is present only if its option is set: an empty text or a false flag is left
  // out of the map.
  if (!o.databaseId.isEmpty()) put("databaseId", o.databaseId);
  if (!o.firestoreHost.isEmpty()) put("firestoreHost", o.firestoreHost);
  if (o.firestorePlainText) m.append("firestorePlainText", true);
  if (!o.storageHost.isEmpty()) put("storageHost", o.storageHost);
  if (o.storagePlainText) m.append("storagePlainText", true);
  if (!o.signIn.isEmpty()) put("signIn", o.signIn);
  if (!o.identityHost.isEmpty()) put("identityHost", o.identityHost);
  if (!o.tokenHost.isEmpty()) put("tokenHost", o.tokenHost);
  if (o.identityPlainText) m.append("identityPlainText", true);
  return m;
}

QCoro::Task<void> CloudApp::initializeApp(CloudProjectOptions options) {
  co_await initializeApp(std::move(options), AppContext::messenger());
}

QCoro::Task<void> CloudApp::initializeApp(CloudProjectOptions options, engine::Messenger messenger) {
  CloudList none;
  std::string core = "tarnovella/cloud_core/initializeCore";
  // The messenger is needed again below, so it is moved only into the second call.
  co_await callCloudChannel(messenger, kPlugin, std::move(core), std::move(none));
  CloudList args{kDefaultAppName, CloudValue(optionsValue(options))};
  std::string app = "tarnovella/cloud_core/initializeApp";
  co_await callCloudChannel(messenger, kPlugin, std::move(app), std::move(args));
}

}  // namespace tarnovella
