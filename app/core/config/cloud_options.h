#pragma once

#include <QString>
#include <optional>

namespace tarnovella {

// The cloud project options, read from data/cloud_options.json, which the build writes from its settings.
struct CloudProjectOptions {
  QString apiKey;
  QString appId;
  QString messagingSenderId;
  QString projectId;
  QString authDomain;
  QString storageBucket;
  QString measurementId;

  // No API key: the embedded backend.
  bool usesEmbeddedBackend() const { return apiKey.isEmpty(); }
  bool operator==(const CloudProjectOptions&) const = default;

  static constexpr const char* kFileName = "cloud_options.json";

  // The options of file; nothing set (the embedded backend) when it is missing. A file that cannot be read as
  // options is an error (std::runtime_error with the reason): better to stop than to talk to a wrong project.
  static CloudProjectOptions load(const QString& file);
  static CloudProjectOptions loadFromDataDir(const QString& dataDir);

  // The options the application started with.
  static const CloudProjectOptions& current();
  static void setCurrent(CloudProjectOptions options);
};

}  // namespace tarnovella
