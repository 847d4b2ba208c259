/*
 * Renders help as text from a command's fields, children and flags, without printing anything.
 * HelpPage puts the description before UsageBlock, which in turn gets its flag section from
 * FlagLines. Line feeds are placed between sections, and trimming keeps a section's own trailing
 * white space from adding to them.
 */
#include "cli/HelpPage.hpp"

#include <algorithm>
#include <memory>
#include <string_view>

namespace cli {
namespace {

constexpr std::size_t kMinimumNameColumn = 11;

std::string trimTrailingWhiteSpace(std::string_view text) {
  std::size_t end = text.find_last_not_of(" \t\n\v\f\r");
  // Text of nothing but white space gives an empty string.
  return std::string(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
}

// Characters, not bytes, so that a name column lines up on the terminal.
std::size_t characterCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string padRight(std::string_view text, std::size_t width) {
  std::string out(text);
  std::size_t count = characterCount(text);
  // The test also guards the subtraction, which is unsigned and would wrap for text longer than
  // the column.
  if (count < width) {
    out.append(width - count, ' ');
  }
  return out;
}

// As wide as the longest name among all children, hidden ones included, but never narrower
// than the minimum.
std::size_t nameColumn(const Command& command) {
  std::size_t width = kMinimumNameColumn;
  for (const std::unique_ptr<Command>& child : command.Children()) {
    width = std::max(width, characterCount(child->Name()));
  }
  return width;
}

}  // namespace

std::string FlagLines(const std::vector<const Flag*>& flags) {
  std::vector<std::string> prefixes;
  std::size_t longest = 0;
  for (const Flag* flag : flags) {
    // The six blanks are as wide as "  -h, ", so long names line up whether or not a flag has a
    // one-letter form.
    std::string prefix = flag->shorthand.empty() ? "      --" + flag->name
                                                 : "  -" + flag->shorthand + ", --" + flag->name;
    longest = std::max(longest, prefix.size());
    prefixes.push_back(std::move(prefix));
  }
  std::string lines;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    // With "  -h, --help" as the longest prefix, 12 wide, the padding reaches 13 and the usage
    // text starts after 15 characters. The trim removes that padding when a flag has no usage
    // text.
    std::string line = padRight(prefixes[i], longest + 1) + "  " + flags[i]->usage;
    lines += trimTrailingWhiteSpace(line) + "\n";
  }
  return lines;
}

std::string UsageBlock(const Command& command) {
  std::string block = "Usage:";
  if (command.Runnable()) {
    block += "\n  " + command.UseLine();
  }
  // One answer decides both the list and the closing hint, so they appear together or not at all.
  bool listsChildren = command.HasShownChildren();
  if (listsChildren) {
    block += "\n  " + command.CommandPath() + " [command]";
    block += "\n\nAvailable Commands:";
    std::size_t width = nameColumn(command);
    for (const Command* child : command.SortedChildren()) {
      if (child->IsShown() || child->IsHelpCommand()) {
        block += "\n  " + padRight(child->Name(), width) + " " + child->shortDescription;
      }
    }
  }
  std::vector<const Flag*> flags = command.SortedFlags();
  if (!flags.empty()) {
    // The last flag line's own line feed is trimmed because the code below adds the separators.
    block += "\n\nFlags:\n" + trimTrailingWhiteSpace(FlagLines(flags));
  }
  if (listsChildren) {
    block += "\n\nUse \"" + command.CommandPath() +
             " [command] --help\" for more information about a command.";
  }
  block += "\n";
  return block;
}

std::string HelpPage(const Command& command) {
  std::string description = trimTrailingWhiteSpace(
      command.longDescription.empty() ? command.shortDescription : command.longDescription);
  std::string page;
  if (!description.empty()) {
    page = description + "\n\n";
  }
  // A command with no action and no children has no usage to show, so its page is just the
  // description.
  if (command.Runnable() || !command.Children().empty()) {
    page += UsageBlock(command);
  }
  return page;
}

}  // namespace cli
