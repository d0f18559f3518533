/*
 * Builds the cloud options by laying JSON files over a set of defaults: first the file in the data
 * folder, then the user's own. A key that is present replaces the value below it, an absent one
 * leaves it, and a file that exists but cannot be used throws. Loading only returns the result;
 * current() gives empty options until setCurrent() has stored one.
 */
#include "core/config/cloud_options.h"

#include "core/config/app_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <stdexcept>
#include <utility>

namespace tarnovella {
namespace {
CloudProjectOptions& stored() {
  static CloudProjectOptions options;
  return options;
}

// Being noreturn, it lets callers go on after the check as if the value were good, without a
// return of their own.
[[noreturn]] void refuse(const QString& file, const QString& why) {
  throw std::runtime_error(("The cloud options in " + file + " " + why).toStdString());
}

// An absent key leaves `into` alone, but null is a value that is not a text and is refused. An
// empty text is taken over, so the user's file can undo a key: "backend" set to "" selects the
// embedded backend again.
void readText(const QJsonObject& o, const char* key, QString& into, const QString& file) {
  const auto v = o.value(QLatin1String(key));
  if (v.isUndefined()) return;
  if (!v.isString()) refuse(file, QStringLiteral("give \"%1\" as something other than a text").arg(key));
  into = v.toString();
}
}  // namespace

CloudProjectOptions CloudProjectOptions::overlay(CloudProjectOptions options, const QString& file) {
  QFile in(file);
  // Having no file is a normal case: the base options pass through unchanged.
  if (!in.exists()) return options;
  if (!in.open(QIODevice::ReadOnly)) {
    throw std::runtime_error(("Cannot read " + file + ": " + in.errorString()).toStdString());
  }
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(in.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject())
    refuse(file, QStringLiteral("are not a JSON object"));
  const QJsonObject o = document.object();
  readText(o, "apiKey", options.apiKey, file);
  readText(o, "appId", options.appId, file);
  readText(o, "messagingSenderId", options.messagingSenderId, file);
  readText(o, "projectId", options.projectId, file);
  readText(o, "authDomain", options.authDomain, file);
  readText(o, "storageBucket", options.storageBucket, file);
  readText(o, "measurementId", options.measurementId, file);
  readText(o, "backend", options.backend, file);
  readText(o, "databaseId", options.databaseId, file);
  readText(o, "firestoreHost", options.firestoreHost, file);
  readText(o, "storageHost", options.storageHost, file);
  readText(o, "signIn", options.signIn, file);
  readText(o, "identityHost", options.identityHost, file);
  readText(o, "tokenHost", options.tokenHost, file);
  // Read into a local first, so that the address is checked and loses its trailing slashes before
  // it is stored. Unlike the other texts, an empty one here keeps the address of the layer below.
  QString webApp;
  readText(o, "webAppBaseUrl", webApp, file);
  if (!webApp.isEmpty()) {
    const std::optional<QString> address = AppConfig::baseAddress(webApp);
    if (!address)
      refuse(file, QStringLiteral("give \"webAppBaseUrl\" as something other than an http or https address"));
    options.webAppBaseUrl = *address;
  }
  // The flags are reached through pointers into the local copy of the options. Only a JSON true or
  // false is accepted; 0, 1, "true" and null are refused.
  for (auto [key, flag] : {std::pair{"firestorePlainText", &options.firestorePlainText},
                           std::pair{"storagePlainText", &options.storagePlainText},
                           std::pair{"identityPlainText", &options.identityPlainText}}) {
    const auto v = o.value(QLatin1String(key));
    if (v.isUndefined()) continue;
    if (!v.isBool())
      refuse(file, QStringLiteral("give \"%1\" as something other than true or false").arg(QLatin1String(key)));
    *flag = v.toBool();
  }
  return options;
}

CloudProjectOptions CloudProjectOptions::load(const QString& file) { return overlay({}, file); }

CloudProjectOptions CloudProjectOptions::loadFromDataDir(const QString& dataDir) {
  // An unknown folder has to stop here: a QDir made from an empty path means the working
  // directory, and a file lying there would be read.
  if (dataDir.isEmpty()) return {};
  return load(QDir(dataDir).filePath(QString::fromLatin1(kFileName)));
}

CloudProjectOptions CloudProjectOptions::loadForStart(const QString& dataDir) {
  // If the data folder's file sets projectId and backend and the user's sets backend alone, the
  // result has the user's backend and the built projectId.
  return overlay(loadFromDataDir(dataDir), userFile());
}

QString CloudProjectOptions::userFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/Tarnovella/Tarnovella/") + QString::fromLatin1(kFileName);
}

const CloudProjectOptions& CloudProjectOptions::current() { return stored(); }
// Assigns into the same object that current() refers to, so references taken earlier see the new
// values.
void CloudProjectOptions::setCurrent(CloudProjectOptions options) { stored() = std::move(options); }

}  // namespace tarnovella
