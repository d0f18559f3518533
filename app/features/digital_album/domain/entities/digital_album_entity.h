#pragma once

// The album record is plain data shared with the core's PDF service.
#include "core/models/digital_album.h"
