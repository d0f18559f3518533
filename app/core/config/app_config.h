#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tarnovella {

// The outside addresses the application is built with. Each is a compiled default, set from one CMake cache
// variable in app/core/CMakeLists.txt, so a studio's build can point them elsewhere without code changes.
class AppConfig final {
 public:
  AppConfig() = delete;

  // The public web app's base address (https, no trailing slash): the cloud options' "webAppBaseUrl" when they
  // set one (CloudProjectOptions::current()), else the build's.
  static QString webAppBaseUrl();
  // Base address + "/app/albums/" + the share code (the share's PIN), nothing escaped or added.
  static QString generateShareUrl(const QString& shareCode);
  // Base address + "/app/distributions/" + the distribution id: the link a published distribution shows.
  static QString generateDistributionShareUrl(const QString& distributionId);
  // The domain of share links written by older versions (not part of the base address). A stored link that
  // contains it is offered a rewrite to the current form.
  static QString legacyShareDomain();
  // True when the link contains the legacy share domain as plain text; never for an empty domain.
  static bool isLegacyShareUrl(const QString& shareUrl);
  // The face-recognition server: scheme, host and port, no trailing slash.
  static QString faceRecognitionBaseUrl();
  // Base address of the placeholder pictures a new project starts with (no trailing slash); a picture's
  // address is this + "/200/300?random=" + a number.
  static QString placeholderImageBaseUrl();
  // The picture shown for a user who has none of their own.
  static QString defaultAvatarUrl();

  // The user's own settings, read at start from settings.json beside the user's cloud options
  // (userSettingsFile()). One key is read: "faceRecognitionBaseUrl", an http or https address (scheme, host,
  // optional port, no query), which replaces the built value. A missing file or key keeps the built value; a
  // file that cannot be read, or a value that is no such address, keeps it too and says why in the returned
  // lines (the caller prints them), so that a typing mistake never stops the program.
  static QStringList loadUserSettings(const QString& file);
  // <data folder>/Tarnovella/Tarnovella/settings.json.
  static QString userSettingsFile();
  // Forgets what loadUserSettings read (tests).
  static void clearUserSettings();
  // The text as a base address when it is an http or https address (scheme, host, optional port and path, no
  // query, fragment or user), without its trailing slashes; none otherwise.
  static std::optional<QString> baseAddress(const QString& text);

  // Test seam: the values given replace the compiled ones while the override lives (tests point every
  // outside address at loopback); overrides nest, the innermost winning. Make and end them on one thread.
  struct Values {
    std::optional<QString> webAppBaseUrl = std::nullopt;
    std::optional<QString> legacyShareDomain = std::nullopt;
    std::optional<QString> faceRecognitionBaseUrl = std::nullopt;
    std::optional<QString> placeholderImageBaseUrl = std::nullopt;
    std::optional<QString> defaultAvatarUrl = std::nullopt;
  };
  class ScopedOverride final {
   public:
    explicit ScopedOverride(Values values);
    ~ScopedOverride();
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

   private:
    Values values_;
    const ScopedOverride* previous_;
    friend class AppConfig;
  };

 private:
  static QString value(std::optional<QString> Values::*field, const char* compiled);
  static std::optional<QString> overridden(std::optional<QString> Values::*field);
};

}  // namespace tarnovella
