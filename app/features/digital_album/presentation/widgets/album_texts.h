#pragma once

#include <QColor>
#include <QString>

#include "core/utils/date_time.h"
#include "features/digital_album/domain/entities/digital_album_entity.h"

namespace tarnovella {

// The snack bar colours of the album screen, by kind.
namespace AlbumColours {
inline const QColor success{0x4C, 0xAF, 0x50};
inline const QColor failure{0xE5, 0x73, 0x73};
inline const QColor progress{0x1A, 0xBC, 0x9C};
inline const QColor warning{0xFF, 0x98, 0x00};
}  // namespace AlbumColours

// "Draft", "Generating", "Ready", "Shared".
QString albumStatusLabel(AlbumStatus status);
// "1023 B", "1.5 KB", "5.0 MB", "1.2 GB".
QString formatAlbumFileSize(qint64 bytes);
// How long ago, on the wall clock: "Today", "Yesterday", "3 days ago", "1 week ago", "4 weeks ago", then the
// date as day/month/year without leading zeros.
QString formatAlbumDate(const DateTime& time);

}  // namespace tarnovella
