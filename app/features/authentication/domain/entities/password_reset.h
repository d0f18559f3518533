#pragma once

#include <QString>

namespace tarnovella {

// The answer to a request for password-reset instructions: whether they went out, and when not, why.
struct PasswordReset {
  bool sent = false;
  QString reason;  // empty when they were sent

  bool operator==(const PasswordReset&) const = default;
};

}  // namespace tarnovella
