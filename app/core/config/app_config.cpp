#include "core/config/app_config.h"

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
std::atomic<const AppConfig::ScopedOverride*> g_override{nullptr};
}  // namespace

AppConfig::ScopedOverride::ScopedOverride(Values values) : values_(std::move(values)), previous_(g_override.load()) {
  g_override = this;
}

AppConfig::ScopedOverride::~ScopedOverride() { g_override = previous_; }

QString AppConfig::value(std::optional<QString> Values::*field, const char* compiled) {
  for (const ScopedOverride* o = g_override.load(); o; o = o->previous_)
    if (const auto& v = o->values_.*field) return *v;
  return QString::fromUtf8(compiled);
}

QString AppConfig::webAppBaseUrl() { return value(&Values::webAppBaseUrl, TV_WEB_APP_BASE_URL); }

QString AppConfig::generateShareUrl(const QString& shareCode) {
  return webAppBaseUrl() + QStringLiteral("/app/albums/") + shareCode;
}

QString AppConfig::generateDistributionShareUrl(const QString& distributionId) {
  return webAppBaseUrl() + QStringLiteral("/app/distributions/") + distributionId;
}

QString AppConfig::legacyShareDomain() { return value(&Values::legacyShareDomain, TV_LEGACY_SHARE_DOMAIN); }

bool AppConfig::isLegacyShareUrl(const QString& shareUrl) {
  const QString domain = legacyShareDomain();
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
