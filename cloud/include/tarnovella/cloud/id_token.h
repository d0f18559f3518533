#pragma once

#include <functional>
#include <string>

#include "tarnovella/cloud/error.h"

namespace tarnovella::cloud {

// The ID token the remote services' calls carry: empty for none (key-only access). `refresh` asks for a new
// one after a service refused the last as unauthenticated. Called on the stores' own threads; it may block
// while it asks the token service.
using IdTokenSource = std::function<Result<std::string>(bool refresh)>;

}  // namespace tarnovella::cloud
