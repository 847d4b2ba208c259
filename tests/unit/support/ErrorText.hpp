#pragma once

// The error text of a status, as the tests compare it.

#include <string>

#include "base/Result.hpp"

namespace support {

// The error's message; empty on success.
inline std::string ErrorOf(const base::Status& status) {
  return status ? "" : status.error().message;
}

}  // namespace support
