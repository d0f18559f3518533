#pragma once

// The local file-tree node is made by the core's import and read by its export.
#include "core/models/local_object.h"
