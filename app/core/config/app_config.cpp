/*
 * Looks up the program's outside addresses in layers: the innermost live override that sets the
 * value, then the user's settings, then the text compiled in. The web app address has one more
 * layer, the cloud project's own options, which come after the overrides but before the rest. The
 * share links are built on that address at the time of the call, so they follow whichever layer
 * wins. The user's values are a plain shared object without a lock, so loading has to be finished
 * before other threads ask for an address.
 */
#include "core/config/app_config.h"

#include "core/config/cloud_options.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QUrl>

#include <atomic>

// The values come from app/core/CMakeLists.txt; a build that leaves one out fails here instead of running
// with an address nobody chose.
#if !defined(TV_WEB_APP_BASE_URL) || !defined(TV_PLACEHOLDER_IMAGE_BASE_URL) || !defined(TV_DEFAULT_AVATAR_URL) || \
    !defined(TV_LEGACY_SHARE_DOMAIN) || !defined(TV_FACE_RECOGNITION_BASE_URL)
#error \
    "app_config.cpp needs TV_WEB_APP_BASE_URL, TV_PLACEHOLDER_IMAGE_BASE_URL, TV_DEFAULT_AVATAR_URL, TV_LEGACY_SHARE_DOMAIN and TV_FACE_RECOGNITION_BASE_URL"
#endif

namespace tarnovella {

namespace {
// Head of the chain of live overrides, linked through previous_; null while there is none.
std::atomic<const AppConfig::ScopedOverride*> g_override{nullptr};

// What the user's settings file set, read once at start on the UI thread, before anything asks.
AppConfig::Values& userValues() {
  static AppConfig::Values values;
  return values;
}

}  // namespace

std::optional<QString> AppConfig::baseAddress(const QString& text) {
  // Trimming comes before the check, so spaces around a pasted address do no harm. A text ending
  // in "/app//" comes back ending in "/app", ready for a path that starts with a slash.
  QString trimmed = text.trimmed();
  while (trimmed.endsWith(u'/')) trimmed.chop(1);
  const QUrl url(trimmed, QUrl::StrictMode);
  // Lower case serves the comparison alone: "HTTPS" passes, and the returned text keeps the
  // letters as typed.
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty() || url.hasQuery() ||
      url.hasFragment() || !url.userInfo().isEmpty())
    return std::nullopt;
  return trimmed;
}

QString AppConfig::userSettingsFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/Tarnovella/Tarnovella/settings.json");
}

void AppConfig::clearUserSettings() { userValues() = {}; }

QStringList AppConfig::loadUserSettings(const QString& file) {
  // Clearing first means that a missing or unreadable file leaves the built addresses, not those
  // of an earlier load.
  clearUserSettings();
  QFile in(file);
  if (!in.exists()) return {};
  if (!in.open(QIODevice::ReadOnly))
    return {QStringLiteral("Settings: cannot read %1 (%2); using the built addresses").arg(file, in.errorString())};
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(in.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject())
    return {QStringLiteral("Settings: %1 is not a JSON object; using the built addresses").arg(file)};
  QStringList lines;
  const QJsonValue faces = document.object().value(QLatin1String("faceRecognitionBaseUrl"));
  // A JSON null counts as a missing key and gives no line, while a number or a list falls through
  // to the warning below.
  if (!faces.isUndefined() && !faces.isNull()) {
    const std::optional<QString> address = faces.isString() ? baseAddress(faces.toString()) : std::nullopt;
    if (address) {
      userValues().faceRecognitionBaseUrl = *address;
      lines << QStringLiteral("Settings: face recognition at ") + *address;
    } else {
      lines << QStringLiteral(
                   "Settings: \"faceRecognitionBaseUrl\" in %1 is not an http or https address; using the built one")
                   .arg(file);
    }
  }
  return lines;
}

// Links the new override in front of the current one. The destructor puts the previous head back,
// so overrides have to end in the reverse order of their making.
AppConfig::ScopedOverride::ScopedOverride(Values values) : values_(std::move(values)), previous_(g_override.load()) {
  g_override = this;
}

AppConfig::ScopedOverride::~ScopedOverride() { g_override = previous_; }

std::optional<QString> AppConfig::overridden(std::optional<QString> Values::*field) {
  // Goes from the innermost override outwards. One that leaves this field unset lets an outer one
  // show through: if the outer sets two addresses and the inner replaces one, the other still
  // comes from the outer.
  for (const ScopedOverride* o = g_override.load(); o; o = o->previous_)
    if (const auto& v = o->values_.*field) return *v;
  return std::nullopt;
}

QString AppConfig::value(std::optional<QString> Values::*field, const char* compiled) {
  if (auto v = overridden(field)) return *v;
  if (const auto& v = userValues().*field) return *v;
  return QString::fromUtf8(compiled);
}

QString AppConfig::webAppBaseUrl() {
  // The overrides are asked here as well as in value(), because the cloud options below would
  // otherwise win over a test's address.
  if (auto v = overridden(&Values::webAppBaseUrl)) return *v;
  // Options that name another cloud project name its web app beside it.
  if (const QString& own = CloudProjectOptions::current().webAppBaseUrl; !own.isEmpty()) return own;
  return value(&Values::webAppBaseUrl, TV_WEB_APP_BASE_URL);
}

QString AppConfig::generateShareUrl(const QString& shareCode) {
  return webAppBaseUrl() + QStringLiteral("/app/albums/") + shareCode;
}

QString AppConfig::generateDistributionShareUrl(const QString& distributionId) {
  return webAppBaseUrl() + QStringLiteral("/app/distributions/") + distributionId;
}

QString AppConfig::legacyShareDomain() { return value(&Values::legacyShareDomain, TV_LEGACY_SHARE_DOMAIN); }

bool AppConfig::isLegacyShareUrl(const QString& shareUrl) {
  const QString domain = legacyShareDomain();
  // QString::contains is true for an empty text, so without the first check an empty domain would
  // mark every link as legacy.
  return !domain.isEmpty() && shareUrl.contains(domain);
}

QString AppConfig::faceRecognitionBaseUrl() {
  return value(&Values::faceRecognitionBaseUrl, TV_FACE_RECOGNITION_BASE_URL);
}

QString AppConfig::placeholderImageBaseUrl() {
  return value(&Values::placeholderImageBaseUrl, TV_PLACEHOLDER_IMAGE_BASE_URL);
}

QString AppConfig::defaultAvatarUrl() { return value(&Values::defaultAvatarUrl, TV_DEFAULT_AVATAR_URL); }

}  // namespace tarnovella
