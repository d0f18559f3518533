#include "core/config/app_config.h"

#ifndef TV_WEB_APP_BASE_URL
#define TV_WEB_APP_BASE_URL "https://tarnovella-studio.web.app"
#endif

namespace tarnovella {

QString AppConfig::webAppBaseUrl() { return QStringLiteral(TV_WEB_APP_BASE_URL); }

QString AppConfig::generateShareUrl(const QString& shareCode) {
    return webAppBaseUrl() + QStringLiteral("/app/albums/") + shareCode;
}

}  // namespace tarnovella
