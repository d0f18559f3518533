#include "core/config/app_config.h"

// The values come from app/core/CMakeLists.txt; a build that leaves one out fails here instead of running
// with an address nobody chose.
#if !defined(TV_WEB_APP_BASE_URL) || !defined(TV_PLACEHOLDER_IMAGE_BASE_URL) || !defined(TV_DEFAULT_AVATAR_URL)
#error "app_config.cpp needs TV_WEB_APP_BASE_URL, TV_PLACEHOLDER_IMAGE_BASE_URL and TV_DEFAULT_AVATAR_URL"
#endif

namespace tarnovella {

QString AppConfig::webAppBaseUrl() { return QStringLiteral(TV_WEB_APP_BASE_URL); }

QString AppConfig::generateShareUrl(const QString& shareCode) {
  return webAppBaseUrl() + QStringLiteral("/app/albums/") + shareCode;
}

QString AppConfig::placeholderImageBaseUrl() { return QStringLiteral(TV_PLACEHOLDER_IMAGE_BASE_URL); }

QString AppConfig::defaultAvatarUrl() { return QStringLiteral(TV_DEFAULT_AVATAR_URL); }

}  // namespace tarnovella
