/*
 * Keeps the command tree and answers questions about it. Each command owns its children and points
 * back to its parent, and paths, usage lines and the root are worked out by following those
 * pointers upwards at the time of the call. Lookups scan the lists in the order of adding, so the
 * first of two equal names wins; the sorted lists are built anew for each call and hold pointers
 * to the command's own entries.
 */
#include "cli/Command.hpp"

#include <algorithm>
#include <utility>

namespace cli {

Command::Command(std::string useLine, std::string shortText, std::string longText, Action action)
    : use(std::move(useLine)),
      shortDescription(std::move(shortText)),
      longDescription(std::move(longText)),
      run(std::move(action)) {
  // Name() reads the member use, which is set by now; the parameter useLine has been moved from.
  flags_.push_back(Flag{"help", "h", "help for " + std::string(Name())});
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  // The child keeps a plain pointer, so this command must stay alive and in place while the child
  // is used.
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

void Command::AddFlag(std::string name, std::string shorthand, std::string usage) {
  // Growing the list can move the flags, so pointers from FindFlag, FindShorthand or SortedFlags
  // must not be kept across this call.
  flags_.push_back(Flag{std::move(name), std::move(shorthand), std::move(usage)});
}

Flag* Command::FindFlag(std::string_view name) {
  for (Flag& flag : flags_) {
    if (flag.name == name) {
      return &flag;
    }
  }
  return nullptr;
}

Flag* Command::FindShorthand(char letter) {
  for (Flag& flag : flags_) {
    if (flag.shorthand.size() == 1 && flag.shorthand[0] == letter) {
      return &flag;
    }
  }
  return nullptr;
}

bool Command::FlagValue(std::string_view name) const {
  for (const Flag& flag : flags_) {
    if (flag.name == name) {
      return flag.value;
    }
  }
  return false;
}

std::vector<const Flag*> Command::SortedFlags() const {
  std::vector<const Flag*> sorted;
  for (const Flag& flag : flags_) {
    sorted.push_back(&flag);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return sorted;
}

std::string_view Command::Name() const {
  // The view points into use and is valid only until use changes.
  std::string_view name = use;
  std::size_t blank = name.find(' ');
  return blank == std::string_view::npos ? name : name.substr(0, blank);
}

std::string Command::CommandPath() const {
  if (parent_ == nullptr) {
    return std::string(Name());
  }
  return parent_->CommandPath() + " " + std::string(Name());
}

std::string Command::UseLine() const {
  // Ancestors add only their names, while the command itself adds its whole use line with the
  // description of its arguments.
  std::string line = parent_ == nullptr ? use : parent_->CommandPath() + " " + use;
  if (flagsInUseLine && !flags_.empty()) {
    line += " [flags]";
  }
  return line;
}

const Command& Command::Root() const {
  const Command* command = this;
  while (command->parent_ != nullptr) {
    command = command->parent_;
  }
  return *command;
}

std::vector<const Command*> Command::SortedChildren() const {
  std::vector<const Command*> sorted;
  for (const std::unique_ptr<Command>& child : children_) {
    sorted.push_back(child.get());
  }
  // A stable sort keeps children of equal name in the order they were added.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return sorted;
}

Command* Command::FindChild(std::string_view name) const {
  for (const std::unique_ptr<Command>& child : children_) {
    if (child->Name() == name) {
      return child.get();
    }
  }
  return nullptr;
}

bool Command::IsShown() const {
  // Tested first, so a hidden command does not count as shown even when its children would.
  if (hidden || helpCommand_) {
    return false;
  }
  return Runnable() || HasShownChildren();
}

bool Command::HasShownChildren() const {
  // IsShown and this method call each other down the tree; a command without children ends the
  // descent with false here.
  return std::any_of(children_.begin(), children_.end(),
                     [](const std::unique_ptr<Command>& child) { return child->IsShown(); });
}

}  // namespace cli
