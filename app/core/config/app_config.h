#pragma once

#include <QString>

namespace tarnovella {

// Public links of the web app that customers open.
class AppConfig final {
public:
    AppConfig() = delete;

    // The public web app's base address (https, no trailing slash): a setting of the build.
    static QString webAppBaseUrl();
    // Base address + "/app/albums/" + the share code (the share's PIN), nothing escaped or added.
    static QString generateShareUrl(const QString& shareCode);
};

}  // namespace tarnovella
