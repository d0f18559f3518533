#pragma once

// The entity extends the model for file-tree nodes, so both live in the model's header.
#include "features/photo_selection/data/models/local_object_model.h"
