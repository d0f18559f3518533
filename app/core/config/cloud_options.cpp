#include "core/config/cloud_options.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <stdexcept>

namespace tarnovella {
namespace {
CloudProjectOptions& stored() {
  static CloudProjectOptions options;
  return options;
}
}  // namespace

CloudProjectOptions CloudProjectOptions::load(const QString& file) {
  CloudProjectOptions options;
  QFile in(file);
  if (!in.exists()) return options;
  if (!in.open(QIODevice::ReadOnly)) {
    throw std::runtime_error(("Cannot read " + file + ": " + in.errorString()).toStdString());
  }
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(in.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    throw std::runtime_error(("The cloud options in " + file + " are not a JSON object").toStdString());
  }
  const QJsonObject o = document.object();
  options.apiKey = o.value(QStringLiteral("apiKey")).toString();
  options.appId = o.value(QStringLiteral("appId")).toString();
  options.messagingSenderId = o.value(QStringLiteral("messagingSenderId")).toString();
  options.projectId = o.value(QStringLiteral("projectId")).toString();
  options.authDomain = o.value(QStringLiteral("authDomain")).toString();
  options.storageBucket = o.value(QStringLiteral("storageBucket")).toString();
  options.measurementId = o.value(QStringLiteral("measurementId")).toString();
  return options;
}

CloudProjectOptions CloudProjectOptions::loadFromDataDir(const QString& dataDir) {
  if (dataDir.isEmpty()) return {};
  return load(QDir(dataDir).filePath(QString::fromLatin1(kFileName)));
}

const CloudProjectOptions& CloudProjectOptions::current() { return stored(); }
void CloudProjectOptions::setCurrent(CloudProjectOptions options) { stored() = std::move(options); }

}  // namespace tarnovella
