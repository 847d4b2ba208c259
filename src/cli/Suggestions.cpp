/*
 * Finds child commands that resemble a mistyped word and formats them as text to follow a message.
 * SuggestionsFor compares names without regard to ASCII case, by edit distance or by prefix, and
 * SuggestionBlock renders the list it returns.
 */
#include "cli/Suggestions.hpp"

#include <algorithm>
#include <memory>

namespace cli {
namespace {

// Swapping two neighbouring letters costs two edits, so "chekc" still finds "check".
constexpr std::size_t kMaximumDistance = 2;

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

}  // namespace

std::size_t EditDistance(std::string_view aText, std::string_view bText) {
  std::string a = lowerCase(aText);
  std::string b = lowerCase(bText);
  // One row of the distance table at a time: row[j] is the distance between the first i bytes
  // of a and the first j bytes of b.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // diagonal keeps the previous row's value at j - 1, which row[j - 1] has already lost to the
    // current row.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      std::size_t substitution = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<std::string> SuggestionsFor(const Command& parent, std::string_view typed) {
  std::vector<std::string> suggestions;
  std::string typedLower = lowerCase(typed);
  for (const std::unique_ptr<Command>& child : parent.Children()) {
    if (!child->IsShown()) {
      continue;
    }
    std::string_view name = child->Name();
    bool close = EditDistance(typed, name) <= kMaximumDistance;
    // Catches beginnings that the distance rejects: "conf" is ten edits from "config:account". An
    // empty word is a prefix of every name, so it matches each shown child.
    bool prefix = lowerCase(name).starts_with(typedLower);
    if (close || prefix) {
      suggestions.emplace_back(name);
    }
  }
  return suggestions;
}

std::string SuggestionBlock(const std::vector<std::string>& suggestions) {
  if (suggestions.empty()) {
    return "";
  }
  std::string block = "\n\nDid you mean this?\n";
  for (const std::string& suggestion : suggestions) {
    block += "\t" + suggestion + "\n";
  }
  return block;
}

}  // namespace cli
