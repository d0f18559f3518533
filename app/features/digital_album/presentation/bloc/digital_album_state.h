#pragma once

#include <QString>

#include <optional>

#include "core/bloc/union.h"
#include "core/utils/read_only_list.h"
#include "features/digital_album/domain/entities/album_share_entity.h"
#include "features/digital_album/domain/entities/digital_album_entity.h"

namespace tarnovella {

// A project's albums as a state shows them: the list object the state holder gave, read-only, compared
// element by element.
using DigitalAlbumList = ReadOnlyList<DigitalAlbumEntity>;

// What the album screens draw. Every case with `albums` carries the project's album list as the state
// holder knows it, with the case's album in it.
struct DigitalAlbumState {
  struct Initial {
    TV_CASE(Initial)
  };
  struct Loading {
    TV_CASE(Loading)
  };
  struct Loaded {
    DigitalAlbumList albums;
    QString projectId;
    TV_CASE(Loaded, albums, projectId)
  };
  struct AlbumCreated {
    DigitalAlbumEntity album;
    DigitalAlbumList albums;
    TV_CASE(AlbumCreated, album, albums)
  };
  struct AlbumUpdated {
    DigitalAlbumEntity album;
    DigitalAlbumList albums;
    TV_CASE(AlbumUpdated, album, albums)
  };
  struct AlbumGenerated {
    DigitalAlbumEntity album;
    DigitalAlbumList albums;
    TV_CASE(AlbumGenerated, album, albums)
  };
  struct AlbumShared {
    AlbumShareEntity shareInfo;
    DigitalAlbumList albums;
    TV_CASE(AlbumShared, shareInfo, albums)
  };
  struct Failed {
    QString message;
    // Only after a failed generation: the list as it stood before, which the screens keep showing.
    std::optional<DigitalAlbumList> albums = std::nullopt;
    TV_CASE(Failed, message, albums)
  };

  TV_UNION(DigitalAlbumState, Initial, Loading, Loaded, AlbumCreated, AlbumUpdated, AlbumGenerated, AlbumShared, Failed)

  // The album list the state carries; nothing for initial, loading and a failed state without one.
  const DigitalAlbumList* albums() const;
};

}  // namespace tarnovella
