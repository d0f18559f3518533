#pragma once

// The remote file-tree node is read by the core's export.
#include "core/models/remote_object.h"
