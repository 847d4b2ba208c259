#include "json/Release.hpp"

namespace json {

void Release(nlohmann::json& value) noexcept {
  if (auto* elements = value.get_ptr<nlohmann::json::array_t*>()) {
    while (!elements->empty()) {
      Release(elements->back());
      elements->pop_back();
    }
  } else if (auto* members = value.get_ptr<nlohmann::json::object_t*>()) {
    while (!members->empty()) {
      auto first = members->begin();
      Release(first->second);
      members->erase(first);
    }
  }
}

}  // namespace json
