#pragma once

#include <QString>
#include <optional>

namespace tarnovella {

// The cloud project options, read from data/cloud_options.json, which the build writes from its settings, and
// then from the user's own cloud_options.json beside the local store, whose keys win.
struct CloudProjectOptions {
  QString apiKey;
  QString appId;
  QString messagingSenderId;
  QString projectId;
  QString authDomain;
  QString storageBucket;
  QString measurementId;

  // "embedded" (the default: everything on this computer) or "remote" (the cloud project above).
  QString backend;
  // The remote backend's database and service addresses; empty for the real services' own.
  QString databaseId;
  QString firestoreHost;
  // Plain text instead of TLS: only to a service on this machine (tests).
  bool firestorePlainText = false;
  // The remote file store's address (empty: the real service's), and plain text to it (tests).
  QString storageHost;
  bool storagePlainText = false;
  // How this installation appears to the cloud project: "keyOnly" (the default: no identity, for open rules)
  // or "anonymous" (one anonymous sign-up per installation, its ID token sent to both services).
  QString signIn;
  // The sign-in's identity and token services (empty: the real ones), and plain text to them (tests).
  QString identityHost;
  QString tokenHost;
  bool identityPlainText = false;
  // The address of this project's web app (https, no trailing slash), where the share and client links point;
  // empty: the build's (AppConfig::webAppBaseUrl). Set it beside options that name another cloud project.
  QString webAppBaseUrl;

  bool usesEmbeddedBackend() const { return backend.isEmpty() || backend == QLatin1String("embedded"); }
  bool operator==(const CloudProjectOptions&) const = default;

  static constexpr const char* kFileName = "cloud_options.json";

  // The options of file; nothing set (the embedded backend) when it is missing. A file that cannot be read as
  // options is an error (std::runtime_error with the reason): better to stop than to talk to a wrong project.
  static CloudProjectOptions load(const QString& file);
  // `base` with the keys that `file` sets replaced (the same rules as load).
  static CloudProjectOptions overlay(CloudProjectOptions base, const QString& file);
  static CloudProjectOptions loadFromDataDir(const QString& dataDir);
  // The options the program starts with: the data folder's, then the user's file (userFile()).
  static CloudProjectOptions loadForStart(const QString& dataDir);
  // <data folder>/Tarnovella/Tarnovella/cloud_options.json, beside the local store.
  static QString userFile();

  // The options the application started with.
  static const CloudProjectOptions& current();
  static void setCurrent(CloudProjectOptions options);
};

}  // namespace tarnovella
