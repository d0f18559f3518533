#pragma once

#include <QString>

namespace tarnovella {

// An address as it may stand in a log line: without its query and fragment (a download address carries its
// access token there) and without a user name or password before the host. The rest is kept as written, so
// the line still names the object. Any text is accepted; one without those parts comes back unchanged.
QString addressForLog(const QString& address);

}  // namespace tarnovella
