/*
 * Finds, changes and prints one list inside a JSON settings object. putMirrorFirst and
 * takeMirrorOut edit the settings in place: both locate the list with findMirrorList, let
 * removeMirror build a filtered copy and put the new list in with json::Replace. The search and
 * the removal both compare through isMirror, so they agree on what a match is. Printing is
 * separate: plainText renders a value recursively, and printList escapes and writes the result.
 */
#include "app/Command/Mirror/MirrorList.hpp"

#include <charconv>
#include <cstdint>
#include <string>
#include <utility>

#include "base/ControlCharacters.hpp"
#include "base/Stream.hpp"
#include "json/Release.hpp"

namespace app::Command::Mirror {
namespace {

// The type test comes first because get_ref throws on an element that is not a string.
bool isMirror(const json::Value& element, std::string_view url) {
  return element.is_string() && element.get_ref<const std::string&>() == url;
}

std::string numberText(const json::Value& number) {
  // Unsigned is tested first because is_number_integer is true for unsigned values too:
  // 18446744073709551615 read as int64_t would print as -1.
  if (number.is_number_unsigned()) {
    return std::to_string(number.get<std::uint64_t>());
  }
  if (number.is_number_integer()) {
    return std::to_string(number.get<std::int64_t>());
  }
  // Without a format, to_chars gives the shortest text that reads back to the same double.
  char text[64];
  std::to_chars_result written = std::to_chars(text, text + sizeof text, number.get<double>());
  return std::string(text, written.ptr);
}

}  // namespace

// The pointer leads into settings, so it holds only until that entry is replaced or removed.
const json::Value* findMirrorList(const json::Value& settings) {
  auto found = settings.find(kRegistryMirrors);
  if (found == settings.end() || !found->is_array()) {
    return nullptr;
  }
  return &*found;
}

bool containsMirror(const json::Value& list, std::string_view url) {
  if (!list.is_array()) {
    return false;
  }
  for (const json::Value& element : list) {
    if (isMirror(element, url)) {
      return true;
    }
  }
  return false;
}

// The new lists are built beside the old one, which goes only once the new one is whole; a
// list that is dropped half-built, or replaced, is released (json/Release.hpp).
void putMirrorFirst(json::Value& settings, std::string_view url) {
  const json::Value* found = findMirrorList(settings);
  json::Value first = json::Value::array({url});
  const json::ReleasedOnExit releasedFirst{first};
  // With [a, url, b, url] in the settings, rest is [a, b] and first ends as [url, a, b].
  if (found != nullptr) {
    json::Value rest = removeMirror(*found, url);
    const json::ReleasedOnExit releasedRest{rest};
    first.get_ref<json::Value::array_t&>().reserve(1 + rest.size());
    for (json::Value& element : rest) {
      first.push_back(std::move(element));
    }
  }
  json::Replace(settings[std::string(kRegistryMirrors)], std::move(first));
}

void takeMirrorOut(json::Value& settings, std::string_view url) {
  // Without a list the settings are not touched at all; operator[] would otherwise add the key.
  if (const json::Value* found = findMirrorList(settings); found != nullptr) {
    json::Value kept = removeMirror(*found, url);
    const json::ReleasedOnExit released{kept};
    json::Replace(settings[std::string(kRegistryMirrors)], std::move(kept));
  }
}

json::Value removeMirror(const json::Value& list, std::string_view url) {
  json::Value kept = json::Value::array();
  if (!list.is_array()) {
    return kept;
  }
  try {
    for (const json::Value& element : list) {
      if (!isMirror(element, url)) {
        kept.push_back(element);
      }
    }
  } catch (...) {
    // Released by hand and on the failure path only: on success kept is the return value and must
    // stay whole.
    json::Release(kept);
    throw;
  }
  return kept;
}

// Nested values recurse: the array of "a", 1.0 and [true, 2] becomes [a 1 [true 2]].
std::string plainText(const json::Value& value) {
  switch (value.type()) {
    case json::Value::value_t::string:
      return value.get<std::string>();
    case json::Value::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case json::Value::value_t::number_integer:
    case json::Value::value_t::number_unsigned:
    case json::Value::value_t::number_float:
      return numberText(value);
    case json::Value::value_t::array: {
      std::string text = "[";
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) {
          text += ' ';
        }
        text += plainText(value[i]);
      }
      return text + "]";
    }
    case json::Value::value_t::object: {
      // The object's members are held in a map, so they come out sorted by key.
      std::string text = "map[";
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) {
          text += ' ';
        }
        first = false;
        text += key;
        text += ':';
        text += plainText(member);
      }
      return text + "]";
    }
    default:
      return "<nil>";
  }
}

void printList(const json::Value& list) {
  // The line end is added after escaping, so it stays a real one.
  base::WriteStdout(base::EscapeControlCharacters(plainText(list)) + "\n");
}

}  // namespace app::Command::Mirror
