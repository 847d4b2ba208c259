#pragma once

// The six output styles and the four printing forms. Every message of the program's own goes
// to standard output through here. The render functions are pure and return the exact bytes;
// the print functions write them and cannot fail.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.hpp"

namespace app::Lib {

struct OutputStyle {
  std::string_view name;                // identifies the style; never printed
  std::span<const std::uint8_t> codes;  // SGR parameters
  std::string codeString() const;       // "97;41"
};

namespace styles {
extern const OutputStyle info;
extern const OutputStyle warning;
extern const OutputStyle error;
extern const OutputStyle notice;
extern const OutputStyle comment;
extern const OutputStyle success;
}  // namespace styles

// The colour switch, decided from the environment on first use and fixed for the whole run.
bool colourEnabled();
// The decision itself; getenv and the WSL check are passed in so that it can be tested.
struct ColourEnvironment {
  std::string_view noColor{}, term{}, colorTerm{}, forceColor{}, termProgram{}, terminalEmulator{},
      wslDistroName{};
  bool procVersionMentionsMicrosoft = false;
};
bool decideColour(const ColourEnvironment& environment);

// The text wrapped in the style: opening sequence, text, reset; or, with colour off, the text
// with any SGR sequence inside it removed when it holds "[0m".
std::string renderStyled(const OutputStyle& style, std::string_view text, bool colour);
// The text with its colour tags rendered (colour on) or its markers removed (colour off).
std::string renderTagged(std::string_view text, bool colour);
// printf-style filling of "%s" and "%v" from the values, in order; "%%" is a percent sign.
std::string fillPattern(std::string_view pattern, const std::vector<std::string_view>& values);

namespace detail {
inline std::string_view valueText(std::string_view text) { return text; }
inline std::string_view valueText(const std::string& text) { return text; }
inline std::string_view valueText(const char* text) { return text; }
inline std::string_view valueText(const base::Error& error) { return error.message; }
void writeLine(const OutputStyle& style, const std::vector<std::string_view>& values);
void writeFormat(const OutputStyle& style, std::string_view pattern,
                 const std::vector<std::string_view>& values);
}  // namespace detail

// The line form: the values joined by single spaces, styled, then "\n".
template <typename... Values>
void printLine(const OutputStyle& style, const Values&... values) {
  detail::writeLine(style, {detail::valueText(values)...});
}

// The format form: the pattern filled, styled; no line end is added.
template <typename... Values>
void printFormat(const OutputStyle& style, std::string_view pattern, const Values&... values) {
  detail::writeFormat(style, pattern, {detail::valueText(values)...});
}

// The bytes of the line form (renderStyled and a line end) for a text without "[0m", put
// together in the buffer given without taking memory; empty when they do not fit.
std::string_view renderFixedLine(std::span<char> buffer, const OutputStyle& style,
                                 std::string_view text, bool colour) noexcept;
// The line form for one fixed text of the program's own, which holds no SGR sequence, written
// without taking any memory: the line that says memory has run out. The colour switch must
// have been decided before (colourEnabled), as it is before the first output.
void printFixedLine(const OutputStyle& style, std::string_view text) noexcept;

// The tagged form, for question texts: no line end follows.
void printTagged(std::string_view text);
// The tagged form followed by "\n".
void printTaggedLine(std::string_view text);

}  // namespace app::Lib
