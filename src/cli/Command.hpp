#pragma once

// The parser's record of one command: its texts, its run action, its flags and its children.
// A tree of these, grown from a root, is what the parser resolves the command line against.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// A boolean flag, typed "--name" or, when it has a one-letter name, "-x".
struct Flag {
  std::string name;
  std::string shorthand;  // one letter, or empty
  std::string usage;
  bool value = false;
};

// One candidate of a completion request: the word and what it does.
struct Candidate {
  std::string word;
  std::string description;
};

class Command {
 public:
  using Action = std::function<void(const Command& command, const std::vector<std::string>& args)>;
  // Candidates for the positional argument under the cursor; args are those already typed.
  using ArgumentCompleter = std::function<std::vector<Candidate>(
      const Command& command, const std::vector<std::string>& args, std::string_view partial)>;

  // Every command has the help flag, -h/--help, "help for" and its name.
  Command(std::string use, std::string shortDescription, std::string longDescription,
          Action run = nullptr);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // The settings; what is not set here keeps its default.
  std::string use;  // the name, possibly followed by a description of the arguments
  std::string shortDescription;
  std::string longDescription;
  Action run;                      // none: the command prints its help page
  bool hidden = false;             // not listed, suggested or completed
  bool noArgs = false;             // a positional argument is an error
  bool flagsInUseLine = true;      // the usage line ends in " [flags]"
  bool parsesFlags = true;         // false: every word after the name is an argument
  ArgumentCompleter completeArgs;  // none: positional arguments are not completed

  // Adds a child at the end of the list and hands it back.
  Command& AddCommand(std::unique_ptr<Command> child);
  // Adds a boolean flag, off by default.
  void AddFlag(std::string name, std::string shorthand, std::string usage);
  // The flag of that long name, or null.
  Flag* FindFlag(std::string_view name);
  // The flag of that one-letter name, or null.
  Flag* FindShorthand(char letter);
  // Whether the flag of that long name was given; false for a flag the command lacks.
  bool FlagValue(std::string_view name) const;
  // The flags, in order of their long names.
  std::vector<const Flag*> SortedFlags() const;

  std::string_view Name() const;  // the first word of the use line
  std::string CommandPath() const;
  // The parent's path, a space and the use line (the use line alone at the root), then
  // " [flags]" when the command has a flag and flagsInUseLine is set.
  std::string UseLine() const;

  Command* Parent() const { return parent_; }
  const Command& Root() const;
  // The children in the order they were added, which is the order of suggestions.
  const std::vector<std::unique_ptr<Command>>& Children() const { return children_; }
  // The children sorted by name, the order of help pages and completion.
  std::vector<const Command*> SortedChildren() const;
  // The child of exactly that name, or null.
  Command* FindChild(std::string_view name) const;

  bool Runnable() const { return static_cast<bool>(run); }
  // Marks the command as the parent's help command: listed on help pages, never suggested.
  void MarkAsHelpCommand() { helpCommand_ = true; }
  bool IsHelpCommand() const { return helpCommand_; }
  // Listed, suggested and completed: not hidden, not the help command, and runnable or with
  // a shown child.
  bool IsShown() const;
  bool HasShownChildren() const;

 private:
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<Flag> flags_;
  bool helpCommand_ = false;
};

}  // namespace cli
