/*
 * Turns text into coloured or plain terminal output and writes it to standard output. Styled text
 * goes through renderStyled, text with inline tags through renderTagged, and fixed lines through
 * renderFixedLine, which works in the caller's buffer. These renderers take the colour choice as
 * an argument and depend on nothing else. The writing functions get that choice from
 * colourEnabled, which works it out from the environment once and keeps it for the life of the
 * process.
 */
#include "app/Lib/Output.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Stream.hpp"
#include "base/Strings.hpp"

namespace app::Lib {
namespace {

constexpr std::string_view kEscape = "\x1b[";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kWarnTagCodes = "0;1;33";

// Besides letters, digits and '_', the signs '=', ',' and ';' count, so a name may be a whole
// specification such as "a=b;c".
bool isTagNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '=' || c == ',' || c == ';';
}

bool isSgrParameterChar(char c) { return (c >= '0' && c <= '9') || c == ';' || c == '?'; }

std::string opening(std::string_view codes) {
  std::string text(kEscape);
  text += codes;
  text += 'm';
  return text;
}

// ESC "[" then one or more of digits, ';' and '?', then "m".
std::string stripSgr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // compare at offset i looks only at the next two characters, and a shorter remainder simply
    // does not match.
    if (text.compare(i, kEscape.size(), kEscape) == 0) {
      std::size_t j = i + kEscape.size();
      while (j < text.size() && isSgrParameterChar(text[j])) {
        ++j;
      }
      // At least one parameter and a final 'm' are required. ESC "[0;32m" is skipped whole, while
      // ESC "[m" and ESC "[2J" do not qualify and are copied as they stand.
      if (j > i + kEscape.size() && j < text.size() && text[j] == 'm') {
        i = j + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// Length of the tag opening "<name>" at i, or 0 when there is none.
std::size_t openingTagLength(std::string_view text, std::size_t i) {
  if (text[i] != '<') {
    return 0;
  }
  std::size_t j = i + 1;
  while (j < text.size() && isTagNameChar(text[j])) {
    ++j;
  }
  // An empty name, a name cut off by the end of the text, or a foreign character before '>' makes
  // this ordinary text.
  if (j == i + 1 || j >= text.size() || text[j] != '>') {
    return 0;
  }
  return j + 1 - i;
}

// Tags do not nest: the content runs to the first closing marker, and an opening tag inside it is
// copied as text. A tag other than warn loses its markers and keeps its content unstyled; an
// opening tag with no closing marker after it stays visible.
std::string renderTagsInColour(std::string_view text) {
  constexpr std::string_view kClose = "</>";
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t tagLength = openingTagLength(text, i);
    if (tagLength > 0) {
      std::size_t contentStart = i + tagLength;
      std::size_t close = text.find(kClose, contentStart);
      if (close != std::string_view::npos) {
        // The length counts both angle brackets: for the warn tag it is 6, so the name is the 4
        // characters after the first bracket.
        std::string_view name = text.substr(i + 1, tagLength - 2);
        std::string_view content = text.substr(contentStart, close - contentStart);
        if (name == "warn") {
          if (!content.empty()) {
            out += opening(kWarnTagCodes);
            out += content;
            out += kReset;
          }
        } else {
          out += content;
        }
        i = close + kClose.size();
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// Markers are "<", an optional "/", any number of tag-name characters, then ">".
std::string removeTagMarkers(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '<') {
      std::size_t j = i + 1;
      if (j < text.size() && text[j] == '/') {
        ++j;
      }
      while (j < text.size() && isTagNameChar(text[j])) {
        ++j;
      }
      if (j < text.size() && text[j] == '>') {
        i = j + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// An unset variable and an empty one give the same empty view. The view points into the
// environment itself, so it must not outlive a change to that variable.
std::string_view environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

bool procVersionMentionsMicrosoft() {
  std::FILE* file = std::fopen("/proc/version", "rb");
  if (file == nullptr) {
    return false;
  }
  char buffer[1024];
  std::size_t length = std::fread(buffer, 1, sizeof buffer, file);
  std::fclose(file);
  return std::string_view(buffer, length).find("Microsoft") != std::string_view::npos;
}

}  // namespace

// Codes {1, 33} give "1;33". An empty list gives empty text, which renderStyled takes as no style
// at all.
std::string OutputStyle::codeString() const {
  std::string text;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) {
      text += ';';
    }
    text += std::to_string(codes[i]);
  }
  return text;
}

namespace {
// Constant data: nothing is built when the program starts.
constexpr std::uint8_t kInfoCodes[] = {0, 32};
constexpr std::uint8_t kWarningCodes[] = {1, 33};
constexpr std::uint8_t kErrorCodes[] = {97, 41};
constexpr std::uint8_t kNoticeCodes[] = {1, 36};
constexpr std::uint8_t kCommentCodes[] = {0, 33};
constexpr std::uint8_t kSuccessCodes[] = {1, 32};
}  // namespace

namespace styles {
// constinit makes the build fail if one of these ever needed run-time initialisation, so they can
// be used from other static initialisers.
constinit const OutputStyle info{"info", kInfoCodes};
constinit const OutputStyle warning{"warning", kWarningCodes};
constinit const OutputStyle error{"error", kErrorCodes};
constinit const OutputStyle notice{"notice", kNoticeCodes};
constinit const OutputStyle comment{"comment", kCommentCodes};
constinit const OutputStyle success{"success", kSuccessCodes};
}  // namespace styles

// The order of the tests is the priority: with both noColor and forceColor set the answer is
// false. The terminal names further down matter only when term, colorTerm and forceColor are all
// empty.
bool decideColour(const ColourEnvironment& env) {
  if (!env.noColor.empty()) {
    return false;
  }
  if (!env.term.empty() || !env.colorTerm.empty() || !env.forceColor.empty()) {
    return true;
  }
  for (std::string_view program : {"Apple_Terminal", "Terminus", "Hyper", "iTerm.app"}) {
    if (env.termProgram == program) {
      return true;
    }
  }
  if (env.terminalEmulator == "JetBrains-JediTerm") {
    return true;
  }
  return !env.wslDistroName.empty() && env.procVersionMentionsMicrosoft;
}

bool colourEnabled() {
  // A function-local static is initialised once, even with several threads calling, so later
  // changes to the environment have no effect.
  static const bool enabled = [] {
    ColourEnvironment env{
        .noColor = environmentValue("NO_COLOR"),
        .term = environmentValue("TERM"),
        .colorTerm = environmentValue("COLORTERM"),
        .forceColor = environmentValue("FORCE_COLOR"),
        .termProgram = environmentValue("TERM_PROGRAM"),
        .terminalEmulator = environmentValue("TERMINAL_EMULATOR"),
        .wslDistroName = environmentValue("WSL_DISTRO_NAME"),
    };
    // The kernel's version text is read only where it can matter.
    if (env.noColor.empty() && !env.wslDistroName.empty()) {
      env.procVersionMentionsMicrosoft = procVersionMentionsMicrosoft();
    }
    return decideColour(env);
  }();
  return enabled;
}

std::string renderStyled(const OutputStyle& style, std::string_view text, bool colour) {
  std::string codes = style.codeString();
  if (codes.empty() || text.empty()) {
    return std::string(text);
  }
  if (!colour) {
    // The reset sequence decides whether stripping is tried: text without "[0m" is returned
    // unchanged, whatever other sequences it holds.
    if (text.find("[0m") == std::string_view::npos) {
      return std::string(text);
    }
    return stripSgr(text);
  }
  std::string out = opening(codes);
  out += text;
  out += kReset;
  return out;
}

std::string renderTagged(std::string_view text, bool colour) {
  // The closing marker is the sign that text is tagged; without one, even an opening tag is kept
  // literally in both modes.
  if (text.find("</>") == std::string_view::npos) {
    return std::string(text);
  }
  return colour ? renderTagsInColour(text) : removeTagMarkers(text);
}

// Both verbs insert the next value as it is, and inserted text is not scanned again. Pattern "%s:
// %v%%" with values a and 5 gives "a: 5%". A verb with no value left yields nothing, surplus
// values are ignored, and an unknown verb or a final '%' is copied.
std::string fillPattern(std::string_view pattern, const std::vector<std::string_view>& values) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      char verb = pattern[i + 1];
      if (verb == 's' || verb == 'v') {
        if (next < values.size()) {
          out += values[next++];
        }
        ++i;
        continue;
      }
      if (verb == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

namespace detail {

void writeLine(const OutputStyle& style, const std::vector<std::string_view>& values) {
  std::string text = renderStyled(style, base::Join(values, " "), colourEnabled());
  // Added after rendering, so the line end falls behind the reset sequence and the style does not
  // run into the next line.
  text += '\n';
  base::WriteStdout(text);
}

// No line end is added here; the pattern brings its own if it wants one.
void writeFormat(const OutputStyle& style, std::string_view pattern,
                 const std::vector<std::string_view>& values) {
  base::WriteStdout(renderStyled(style, fillPattern(pattern, values), colourEnabled()));
}

}  // namespace detail

std::string_view renderFixedLine(std::span<char> buffer, const OutputStyle& style,
                                 std::string_view text, bool colour) noexcept {
  // The opening sequence is ESC, "[", the codes of up to three digits with their separators,
  // and "m"; then the text, the reset sequence and the line end.
  const bool styled = colour && !style.codes.empty() && !text.empty();
  // An upper bound, not the exact length. For codes {1, 36} and the text "ok" it is 2 + 8 + 1 + 4
  // + 2 + 1 = 18, while the line takes 14.
  const std::size_t needed =
      (styled ? kEscape.size() + style.codes.size() * 4 + 1 + kReset.size() : 0) + text.size() + 1;
  if (needed > buffer.size()) {
    // Every line that fits holds at least its line end, so an empty view can only mean that the
    // buffer is too small.
    return {};
  }
  std::size_t length = 0;
  // append does not check for room itself; it relies on the size test above.
  auto append = [&](std::string_view piece) {
    piece.copy(buffer.data() + length, piece.size());
    length += piece.size();
  };
  if (styled) {
    append(kEscape);
    for (std::size_t i = 0; i < style.codes.size(); ++i) {
      if (i > 0) {
        append(";");
      }
      char* const end = buffer.data() + buffer.size();
      length = static_cast<std::size_t>(
          std::to_chars(buffer.data() + length, end, style.codes[i]).ptr - buffer.data());
    }
    append("m");
  }
  append(text);
  if (styled) {
    append(kReset);
  }
  append("\n");
  // The view points into the caller's buffer and is valid only as long as that is.
  return {buffer.data(), length};
}

void printFixedLine(const OutputStyle& style, std::string_view text) noexcept {
  char line[256];  // on the stack
  const std::string_view rendered = renderFixedLine(line, style, text, colourEnabled());
  if (rendered.empty()) {
    // The fallback writes the text unstyled, straight from the caller's view, so its length does
    // not matter.
    base::WriteStdout(text);  // no fixed text is that long; still, the words are what matters
    base::WriteStdout("\n");
    return;
  }
  base::WriteStdout(rendered);
}

void printTagged(std::string_view text) { base::WriteStdout(renderTagged(text, colourEnabled())); }

void printTaggedLine(std::string_view text) {
  std::string out = renderTagged(text, colourEnabled());
  out += '\n';
  base::WriteStdout(out);
}

}  // namespace app::Lib
