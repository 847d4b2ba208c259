/*
 * Turns four script templates, one for a shell, into the text that a user loads to get completion.
 * A public function picks its template and hands it to fill, which puts in the program's name, a
 * function name made from it and the request word. Once loaded, a script collects the words up to
 * the cursor, runs the program with the request word in front of them and reads the answer from
 * standard output. It drops the closing directive line and passes the rest to the shell as
 * candidates, or offers nothing when that line is missing. The templates are raw strings, so
 * backslashes and quotes reach the shell exactly as written here.
 */
#include "cli/CompletionScripts.hpp"

#include "cli/CompletionRequest.hpp"

namespace cli {
namespace {

// Bash: the words are taken from the line itself, split at blanks only, because bash also
// splits words at ':' and command names hold colons; readline then replaces just the part of
// the word after its last colon, so that part is what the candidates are cut down to.
constexpr std::string_view kBash = R"SCRIPT(# bash completion for @PROGRAM@
# Load it with: source <(@PROGRAM@ completion bash)

_@FUNCTION@_complete() {
    local IFS=$' \t\n'
    local line=${COMP_LINE:0:COMP_POINT}
    local -a words
    read -r -d '' -a words <<<"$line" || :
    if [[ ${#words[@]} -eq 0 || $line == *[[:space:]] ]]; then
        words+=("")
    fi
    local cur=${words[${#words[@]}-1]}
    local program=${words[0]}
    # The command word as typed, where a leading "~/" is still text: it is compared as text
    # and expanded by hand, since bash expands no tilde inside a word taken from a variable.
    # shellcheck disable=SC2088
    if [[ $program == "~/"* ]]; then
        program=$HOME/${program:2}
    fi

    local out
    out=$("$program" @REQUEST@ "${words[@]:1}" 2>/dev/null)
    local -a lines
    mapfile -t lines <<<"$out"
    local count=${#lines[@]}
    # The last line is the program's directive; an answer without it is no completion.
    if [[ $count -eq 0 || ! ${lines[count-1]} =~ ^:[0-9]+$ ]]; then
        return 0
    fi
    unset 'lines[count-1]'

    local head=""
    if [[ $COMP_WORDBREAKS == *:* && $cur == *:* ]]; then
        head=${cur%"${cur##*:}"}
    fi

    local -a names=() descriptions=()
    local entry name description width=0
    for entry in "${lines[@]}"; do
        [[ -n $entry ]] || continue
        name=${entry%%$'\t'*}
        description=""
        if [[ $entry == *$'\t'* ]]; then
            description=${entry#*$'\t'}
        fi
        name=${name#"$head"}
        names+=("$name")
        descriptions+=("$description")
        if (( ${#name} > width )); then
            width=${#name}
        fi
    done

    COMPREPLY=("${names[@]}")
    # Only when readline lists the candidates (COMP_TYPE '?', '!' or '@') do they carry their
    # descriptions, one candidate a line: padded to half the screen, two never fit side by side.
    if (( ${#names[@]} < 2 )) || [[ $COMP_TYPE != 63 && $COMP_TYPE != 33 && $COMP_TYPE != 64 ]]; then
        return 0
    fi
    local half=$(( ${COLUMNS:-80} / 2 )) i padding
    for i in "${!names[@]}"; do
        [[ -n ${descriptions[i]} ]] || continue
        printf -v entry '%-*s  (%s)' "$width" "${names[i]}" "${descriptions[i]}"
        if (( ${#entry} < half )); then
            printf -v padding '%*s' $(( half - ${#entry} )) ''
            entry+=$padding
        fi
        COMPREPLY[i]=$entry
    done
}

complete -F _@FUNCTION@_complete @PROGRAM@
)SCRIPT";

// Zsh: _describe takes "name:description" and so needs the colons inside names escaped. The
// same text serves as a file on $fpath, where it is autoloaded as the function _@PROGRAM@.
constexpr std::string_view kZsh = R"SCRIPT(#compdef @PROGRAM@
# zsh completion for @PROGRAM@
# Load it with: source <(@PROGRAM@ completion zsh)

_@FUNCTION@() {
    local program=${(Q)words[1]}
    if [[ $program == '~/'* ]]; then
        program=$HOME/${program#\~/}
    fi
    local -a args lines candidates
    args=("${(@Q)words[2,CURRENT]}")
    local out
    out=$("$program" @REQUEST@ "${args[@]}" 2>/dev/null)
    lines=("${(@f)out}")
    # The last line is the program's directive; an answer without it is no completion.
    if [[ ${#lines} -eq 0 || ${lines[-1]} != :<-> ]]; then
        return 1
    fi
    lines=("${(@)lines[1,-2]}")
    local line name
    for line in "${lines[@]}"; do
        [[ -n $line ]] || continue
        name=${line%%$'\t'*}
        if [[ $line == *$'\t'* ]]; then
            candidates+=("${name//:/\\:}:${line#*$'\t'}")
        else
            candidates+=("${name//:/\\:}")
        fi
    done
    (( ${#candidates} )) || return 1
    _describe -t values '@PROGRAM@' candidates
}

if [[ ${funcstack[1]} == _@PROGRAM@ ]]; then
    _@FUNCTION@ "$@"
else
    compdef _@FUNCTION@ @PROGRAM@
fi
)SCRIPT";

// Fish: the tokens before the cursor and the token under it are read separately, the latter cut at
// the cursor. For "prog he" the tokens are just "prog" and the current one is "he", so the program
// runs with the request word and "he". The quotes around $current matter: without them an empty
// token would vanish from the call, and the program would take the previous word for the one being
// completed. Fish itself splits a candidate from its description at the tab, so lines are passed
// on whole. The first complete line erases earlier completions for the program, and -f keeps file
// names out.
constexpr std::string_view kFish = R"SCRIPT(# fish completion for @PROGRAM@
# Load it with: @PROGRAM@ completion fish | source

function __@FUNCTION@_complete
    set -l tokens (commandline -opc)
    set -l program $tokens[1]
    set -e tokens[1]
    set -l current (commandline -ct)
    set -l lines ($program @REQUEST@ $tokens "$current" 2>/dev/null)
    # The last line is the program's directive; an answer without it is no completion.
    string match -qr '^:[0-9]+$' -- $lines[-1]; or return
    set -e lines[-1]
    for line in $lines
        test -n "$line"; and printf '%s\n' $line
    end
end

complete -c @PROGRAM@ -e
complete -c @PROGRAM@ -f -a '(__@FUNCTION@_complete)'
)SCRIPT";

// PowerShell: an element that starts before the cursor may run on past it, so the last argument is
// replaced by $wordToComplete; when that is empty, an empty argument is appended instead, because
// the program takes its last word as the one under the cursor. For "prog comp" the arguments are
// just "comp"; with a blank after it they are "comp" and "". The console encoding is shared by the
// whole session, hence the finally block that puts it back even when the call fails. Lines are
// split at the first tab only, and the name stands in for a missing description because
// CompletionResult accepts no empty tooltip.
constexpr std::string_view kPowerShell = R"SCRIPT(# PowerShell completion for @PROGRAM@
# Load it with: @PROGRAM@ completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName '@PROGRAM@' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    # The words up to the cursor; the last one is the word being completed, maybe empty.
    $words = @($commandAst.CommandElements |
        Where-Object { $_.Extent.StartOffset -lt $cursorPosition } |
        ForEach-Object { $_.Extent.Text })
    $program = $words[0]
    $arguments = @()
    if ($words.Count -gt 1) {
        $arguments = @($words[1..($words.Count - 1)])
    }
    if ($wordToComplete -eq '') {
        $arguments += ''
    } else {
        $arguments[-1] = $wordToComplete
    }
    # Before 7.3, and in its legacy mode, PowerShell drops an empty argument to a program.
    $version = $PSVersionTable.PSVersion
    if ($version.Major -lt 7 -or ($version.Major -eq 7 -and $version.Minor -lt 3) -or
        $PSNativeCommandArgumentPassing -eq 'Legacy') {
        $arguments = @($arguments | ForEach-Object { if ($_ -eq '') { '""' } else { $_ } })
    }

    # The descriptions are UTF-8.
    $encoding = [Console]::OutputEncoding
    try {
        [Console]::OutputEncoding = [System.Text.Encoding]::UTF8
        $lines = @(& $program @REQUEST@ @arguments 2>$null)
    } finally {
        [Console]::OutputEncoding = $encoding
    }
    # The last line is the program's directive; an answer without it is no completion.
    if ($lines.Count -eq 0 -or $lines[-1] -notmatch '^:[0-9]+$') {
        return
    }
    $lines | Select-Object -SkipLast 1 | Where-Object { $_ -ne '' } | ForEach-Object {
        $name, $description = $_ -split "`t", 2
        if (-not $description) {
            $description = $name
        }
        [System.Management.Automation.CompletionResult]::new(
            $name, $name, 'ParameterValue', $description)
    }
}
)SCRIPT";

// A shell function name made of the program's name: letters, digits and underscores.
std::string functionName(std::string_view program) {
  // Works byte by byte: "my-tool" becomes "my_tool", and a two-byte UTF-8 letter becomes two
  // underscores. A leading digit may stay, since the templates put an underscore in front of the
  // name wherever they use it.
  std::string name(program);
  for (char& c : name) {
    // Compares against plain ASCII ranges, so the result does not depend on the locale.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain) {
      c = '_';
    }
  }
  return name;
}

// Makes a single pass over the template and never searches text it has inserted, so a program name
// holding a marker would not be expanded again. The name goes in without any shell quoting, which
// is why it has to be a plain word.
std::string fill(std::string_view script, std::string_view program, bool descriptions) {
  const std::string function = functionName(program);
  // The choice about descriptions changes only the request word. The scripts stay otherwise the
  // same, because they accept candidate lines with and without a tab.
  const std::string_view request =
      descriptions ? kCompletionRequest : kCompletionRequestNoDescriptions;
  std::string out;
  std::size_t i = 0;
  // i is the start of the text not yet copied. In "_@FUNCTION@_c" the marker is found at 1, so "_"
  // is copied, the function name is added and i becomes 11; no further "@" is found, and "_c" is
  // left for the copy after the loop.
  while (i < script.size()) {
    std::size_t at = script.find('@', i);
    if (at == std::string_view::npos) {
      break;
    }
    out += script.substr(i, at - i);
    std::string_view rest = script.substr(at);
    if (rest.starts_with("@PROGRAM@")) {
      out += program;
      // Steps over the whole marker: 9 is the length of "@PROGRAM@", and the steps below match
      // their markers likewise. A renamed marker needs its number changed too.
      i = at + 9;
    } else if (rest.starts_with("@FUNCTION@")) {
      out += function;
      i = at + 10;
    } else if (rest.starts_with("@REQUEST@")) {
      out += request;
      i = at + 9;
    } else {
      // An "@" that starts no marker belongs to the shell's own syntax, as in "${words[@]}" or
      // "@arguments", and is copied alone so that the search resumes right behind it.
      out += '@';
      i = at + 1;
    }
  }
  // Copies what follows the last "@". When a marker ends the template, i equals its size, for
  // which substr gives an empty view.
  out += script.substr(i);
  return out;
}

}  // namespace

std::string BashCompletionScript(std::string_view program, bool descriptions) {
  return fill(kBash, program, descriptions);
}

std::string ZshCompletionScript(std::string_view program, bool descriptions) {
  return fill(kZsh, program, descriptions);
}

std::string FishCompletionScript(std::string_view program, bool descriptions) {
  return fill(kFish, program, descriptions);
}

std::string PowerShellCompletionScript(std::string_view program, bool descriptions) {
  return fill(kPowerShell, program, descriptions);
}

}  // namespace cli
