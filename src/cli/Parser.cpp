#include "cli/Parser.hpp"

#include <optional>
#include <string_view>

#include "cli/HelpPage.hpp"
#include "cli/Quote.hpp"
#include "cli/Suggestions.hpp"

namespace cli {
namespace {

// Only these exact spellings count. For other text, such as "yes", it returns false and leaves
// value untouched.
bool parseBool(std::string_view text, bool& value) {
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == yes) {
      value = true;
      return true;
    }
  }
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == no) {
      value = false;
      return true;
    }
  }
  return false;
}

std::string flagTitle(const Flag& flag) {
  return flag.shorthand.empty() ? "--" + flag.name : "-" + flag.shorthand + ", --" + flag.name;
}

base::Status setFlag(Flag& flag, std::optional<std::string_view> value) {
  // A missing value and an empty one differ: "--help" sets the flag to true, while "--help="
  // carries an empty text and is refused as not a boolean.
  if (!value) {
    flag.value = true;
    return {};
  }
  if (!parseBool(*value, flag.value)) {
    return base::Error{"invalid argument " + Quote(*value) + " for " + Quote(flagTitle(flag)) +
                       " flag: not a boolean"};
  }
  return {};
}

base::Status parseLongFlag(Command& command, const std::string& word) {
  std::string_view name = std::string_view(word).substr(2);
  // Refuses forms such as "---x" and "--=true". A bare "--" does not get here from ParseFlags,
  // which handles it first.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return base::Error{"bad flag syntax: " + word};
  }
  std::optional<std::string_view> value;
  std::size_t equals = name.find('=');
  // Splits at the first "=" only, so "--name=a=b" has the value "a=b".
  if (equals != std::string_view::npos) {
    value = name.substr(equals + 1);
    name = name.substr(0, equals);
  }
  Flag* flag = command.FindFlag(name);
  if (flag == nullptr) {
    return base::Error{"unknown flag: --" + std::string(name)};
  }
  return setFlag(*flag, value);
}

// A group of one-letter flags such as "-hx"; "-h=false" gives a value to the last letter.
base::Status parseShortFlags(Command& command, const std::string& word) {
  std::string_view letters = std::string_view(word).substr(1);
  while (!letters.empty()) {
    Flag* flag = command.FindShorthand(letters[0]);
    if (flag == nullptr) {
      return base::Error{"unknown shorthand flag: " + QuoteCharacter(letters) + " in -" +
                         std::string(letters)};
    }
    // For "-h=false" letters is "h=false" and the value starts at index 2. The size test requires
    // at least one character after the "="; without one, "=" is looked up as the next letter.
    if (letters.size() > 2 && letters[1] == '=') {
      return setFlag(*flag, letters.substr(2));
    }
    // Letters take effect one at a time, so those before an unknown letter keep the value they
    // were given.
    if (base::Status set = setFlag(*flag, std::nullopt); !set) {
      return set;
    }
    letters.remove_prefix(1);
  }
  return {};
}

}  // namespace

std::optional<std::size_t> FirstCommandWord(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") {
      return std::nullopt;
    }
    bool takesValue = word.find('=') == std::string::npos &&
                      (word.starts_with("--") || (word.size() == 2 && word[0] == '-'));
    if (takesValue) {
      ++i;
      continue;
    }
    if (!word.empty() && word[0] != '-') {
      return i;
    }
  }
  return std::nullopt;
}

Lookup Find(const Command& root, const std::vector<std::string>& args) {
  const Command* command = &root;
  std::vector<std::string> rest = args;
  while (std::optional<std::size_t> index = FirstCommandWord(rest)) {
    Command* child = command->FindChild(rest[*index]);
    if (child == nullptr) {
      break;
    }
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(*index));
    command = child;
  }
  // Below the root a word that names no child is an argument; at the root it is a typo.
  if (command->Parent() == nullptr && !command->Children().empty() && !command->noArgs) {
    if (std::optional<std::size_t> index = FirstCommandWord(rest)) {
      const std::string& typed = rest[*index];
      return {
          command, rest,
          base::Error{"unknown command " + Quote(typed) + " for " + Quote(command->CommandPath()) +
                      SuggestionBlock(SuggestionsFor(*command, typed))}};
    }
  }
  return {command, rest, std::nullopt};
}

base::Result<std::vector<std::string>> ParseFlags(Command& command,
                                                  const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // An empty word and a lone "-" are positional. Flags may also follow positional words, since
    // parsing does not stop at the first of those.
    if (word.size() < 2 || word[0] != '-') {
      positional.push_back(word);
      continue;
    }
    if (word == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        args.end());
      break;
    }
    base::Status parsed =
        word[1] == '-' ? parseLongFlag(command, word) : parseShortFlags(command, word);
    if (!parsed) {
      return parsed.error();
    }
  }
  return positional;
}

Decision Decide(Command& root, const std::vector<std::string>& args) {
  Lookup lookup = Find(root, args);
  // The tree belongs to the caller, who handed it over to be changed: the selected command's
  // flags take the values typed.
  Command& command = const_cast<Command&>(*lookup.command);
  if (lookup.error) {
    return {Decision::Kind::kUnknownCommand, &command, {}, lookup.error->message};
  }
  // Such a command gets its remaining words untouched, "--help" and "--" included, and skips the
  // checks below.
  if (!command.parsesFlags) {
    return {Decision::Kind::kRun, &command, lookup.args, ""};
  }
  base::Result<std::vector<std::string>> positional = ParseFlags(command, lookup.args);
  if (!positional) {
    return {Decision::Kind::kUsageError, &command, {}, positional.error().message};
  }
  // Must come after ParseFlags, which sets the value read here, and before the argument check, so
  // that asking for help wins over a surplus word. A command without an action shows its page
  // instead of running.
  if (command.FlagValue("help") || !command.Runnable()) {
    return {Decision::Kind::kHelp, &command, {}, ""};
  }
  if (command.noArgs && !positional.value().empty()) {
    return {Decision::Kind::kUsageError,
            &command,
            {},
            "unknown command " + Quote(positional.value().front()) + " for " +
                Quote(command.CommandPath())};
  }
  return {Decision::Kind::kRun, &command, std::move(positional).value(), ""};
}

std::string ErrorReport(const Decision& decision) {
  std::string report = "Error: " + decision.text + "\n";
  if (decision.kind == Decision::Kind::kUnknownCommand) {
    report += "Run '" + decision.command->CommandPath() + " --help' for usage.\n";
  } else {
    report += UsageBlock(*decision.command) + "\n";
  }
  return report;
}

}  // namespace cli
