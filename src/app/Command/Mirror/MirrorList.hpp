#pragma once

// The registry-mirrors list as both mirror commands search, change and show it. An element
// counts as the mirror only when it is a string equal to the URL, character for character.

#include <string>
#include <string_view>

#include "json/Value.hpp"

namespace app::Command::Mirror {

// The daemon file's key that holds the list.
inline constexpr std::string_view kRegistryMirrors = "registry-mirrors";

// The list the settings hold under registry-mirrors, or nothing when the key is absent or
// holds anything but a list.
const json::Value* findMirrorList(const json::Value& settings);

// Whether any element of the list is the URL; the search stops at the first match.
bool containsMirror(const json::Value& list, std::string_view url);
// The list without any element equal to the URL, the others in their order.
json::Value removeMirror(const json::Value& list, std::string_view url);
// The two commands' changes to the daemon file's settings, as they are made on the content read
// and made again on a file another program has changed meanwhile. putMirrorFirst makes the URL
// the list's one copy and its first element (a list is made where there is none, or where the
// key holds anything else); takeMirrorOut takes every copy out of a list and leaves a value
// that is no list as it is.
void putMirrorFirst(json::Value& settings, std::string_view url);
void takeMirrorOut(json::Value& settings, std::string_view url);

// The plain text form of a value: strings without quotes, null as <nil>, lists as "[a b]",
// objects as "map[k:v k2:v2]" sorted by key, numbers in their shortest round-trip form.
std::string plainText(const json::Value& value);
// Writes the list's plain text and a line end on standard output. The elements come from a
// file others may have written, so control characters in them are shown escaped.
void printList(const json::Value& list);

}  // namespace app::Command::Mirror
