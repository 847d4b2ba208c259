#include "json/Release.hpp"

#include <utility>

namespace json {

void Release(Value& value) noexcept {
  if (auto* elements = value.get_ptr<Value::array_t*>()) {
    while (!elements->empty()) {
      Release(elements->back());
      elements->pop_back();
    }
  } else if (auto* members = value.get_ptr<Value::object_t*>()) {
    // From the back: the members lie in one vector, where taking the first moves all others.
    while (!members->empty()) {
      Release(members->back().second);
      members->pop_back();
    }
  }
}

void Replace(Value& place, Value&& replacement) noexcept {
  Release(place);
  // What is left of the old value is no container, or an empty one: it goes without memory.
  place = std::move(replacement);
}

}  // namespace json
