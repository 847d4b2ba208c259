#pragma once

// The value the reader makes and the writer writes: nlohmann-json with its objects held flat
// (json/FlatObject.hpp), numbers as doubles by the reader's choice.

#include <nlohmann/json.hpp>

#include "json/FlatObject.hpp"

namespace json {

using Value = nlohmann::basic_json<FlatObject>;

}  // namespace json
