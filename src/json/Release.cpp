#include "json/Release.hpp"

namespace json {

void Release(nlohmann::json& value) noexcept {
  if (value.is_array()) {
    nlohmann::json::array_t& elements = value.get_ref<nlohmann::json::array_t&>();
    while (!elements.empty()) {
      Release(elements.back());
      elements.pop_back();
    }
  } else if (value.is_object()) {
    nlohmann::json::object_t& members = value.get_ref<nlohmann::json::object_t&>();
    while (!members.empty()) {
      auto first = members.begin();
      Release(first->second);
      members.erase(first);
    }
  }
}

}  // namespace json
