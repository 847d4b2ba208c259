/*
 * Answers the shell's question which words could come next. A hidden command hands the typed words
 * to CompletionReply, which sets the last one aside as the partial word, looks up the command the
 * others lead to, and collects flags, or children and argument candidates, that fit. The answer
 * has one line for each candidate, with a tab before its description, and ends in a colon and the
 * directive number. Lookup errors are answered in the same form, with no candidates.
 */
#include "cli/CompletionRequest.hpp"

#include <memory>

#include "base/Stream.hpp"
#include "cli/Parser.hpp"

namespace cli {
namespace {

// Bit values of the directive line that ends every answer.
constexpr int kDirectiveError = 1;
// The values are combined as bits: an answer after a failed lookup ends in ":5", the others in
// ":4".
constexpr int kDirectiveNoFiles = 4;

// A description is one line of the answer: its first line, with tabs made blanks.
std::string oneLine(std::string_view text) {
  std::string line(text.substr(0, text.find('\n')));
  for (char& c : line) {
    if (c == '\t' || c == '\r') {
      c = ' ';
    }
  }
  return line;
}

std::vector<Candidate> flagCandidates(const Command& command, std::string_view partial) {
  std::vector<Candidate> candidates;
  for (const Flag* flag : command.SortedFlags()) {
    std::string longForm = "--" + flag->name;
    // For the help flag, "-" offers both --help and -h, while "--" offers only --help.
    if (longForm.starts_with(partial)) {
      candidates.push_back({longForm, flag->usage});
    }
    if (!flag->shorthand.empty()) {
      std::string shortForm = "-" + flag->shorthand;
      if (shortForm.starts_with(partial)) {
        candidates.push_back({shortForm, flag->usage});
      }
    }
  }
  return candidates;
}

std::vector<Candidate> childCandidates(const Command& command, std::string_view partial) {
  std::vector<Candidate> candidates;
  for (const Command* child : command.SortedChildren()) {
    // IsShown is false for the help command, so it has to be let in separately.
    if ((child->IsShown() || child->IsHelpCommand()) && child->Name().starts_with(partial)) {
      candidates.push_back({std::string(child->Name()), child->shortDescription});
    }
  }
  return candidates;
}

std::string answer(const std::vector<Candidate>& candidates, bool descriptions, int directive) {
  std::string out;
  for (const Candidate& candidate : candidates) {
    out += oneLine(candidate.word);
    std::string description = oneLine(candidate.description);
    // Without a description the tab is left out too, and the line is the word alone.
    if (descriptions && !description.empty()) {
      out += "\t" + description;
    }
    out += "\n";
  }
  out += ':';
  out += std::to_string(directive);
  out += '\n';
  return out;
}

}  // namespace

bool IsCompletionRequest(std::string_view word) {
  return word == kCompletionRequest || word == kCompletionRequestNoDescriptions;
}

void AddCompletionRequest(Command& root, std::string_view name) {
  auto request = std::make_unique<Command>(
      std::string(name) + " [command-line]",
      "Request shell completion choices for the specified command-line", "",
      [](const Command& self, const std::vector<std::string>& words) {
        // The name the request was added under decides about descriptions: only kCompletionRequest
        // asks for them.
        base::WriteStdout(CompletionReply(self.Root(), words, self.Name() == kCompletionRequest));
      });
  request->hidden = true;
  // The words belong to the command line being completed, so a "--help" among them must arrive as
  // an argument and not act as a flag of this command.
  request->parsesFlags = false;
  root.AddCommand(std::move(request));
}

std::string CompletionReply(const Command& root, const std::vector<std::string>& words,
                            bool descriptions) {
  // For the words "completion" and "ba", partial is "ba" and only "completion" is looked up. With
  // no words at all, partial is empty and the lookup starts from an empty list.
  std::string partial = words.empty() ? "" : words.back();
  std::vector<std::string> typed = words;
  if (!typed.empty()) {
    typed.pop_back();
  }
  Lookup lookup = Find(root, typed);
  // Checked before lookup.command is dereferenced.
  if (lookup.error) {
    return answer({}, descriptions, kDirectiveError | kDirectiveNoFiles);
  }
  const Command& command = *lookup.command;
  // Such a command takes every word as an argument, so neither its flags nor its children are
  // offered, and its completer is not asked.
  if (!command.parsesFlags) {
    return answer({}, descriptions, kDirectiveNoFiles);
  }
  // The positional arguments already typed; after "--" every word is one.
  std::vector<std::string> positional;
  bool flagsEnded = false;
  for (const std::string& word : lookup.args) {
    if (!flagsEnded && word == "--") {
      flagsEnded = true;
    } else if (flagsEnded || word.size() < 2 || word[0] != '-') {
      positional.push_back(word);
    }
  }
  std::vector<Candidate> candidates;
  // After "--" even a partial word with a dash is an argument, so no flags are offered for it.
  if (!flagsEnded && partial.starts_with("-")) {
    candidates = flagCandidates(command, partial);
  } else {
    // A child's name can only be the first positional word; after another argument, children no
    // longer fit.
    if (positional.empty()) {
      candidates = childCandidates(command, partial);
    }
    if (command.completeArgs) {
      // These candidates are taken over unfiltered and in the order given, so matching them
      // against partial is up to the completer.
      for (Candidate& candidate : command.completeArgs(command, positional, partial)) {
        candidates.push_back(std::move(candidate));
      }
    }
  }
  return answer(candidates, descriptions, kDirectiveNoFiles);
}

}  // namespace cli
