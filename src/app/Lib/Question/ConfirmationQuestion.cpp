#include "app/Lib/Question/ConfirmationQuestion.hpp"

#include <unistd.h>

#include <cerrno>

#include "app/Lib/Output.hpp"
#include "app/Lib/Question/WordReader.hpp"

namespace app::Lib::Question {
namespace {

// Standard input one byte per read(2): buffering here would take bytes that belong to the
// next question or to a program started later.
ByteRead readStdinByte() {
  unsigned char byte = 0;
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 1) {
      return {ByteRead::Status::Byte, byte};
    }
    if (n == 0) {
      return {ByteRead::Status::End};
    }
    if (errno != EINTR) {
      return {ByteRead::Status::Failure};
    }
  }
}

}  // namespace

bool ConfirmationQuestion::Execute(std::string_view question, bool defaultAnswer) {
  printTagged(question);
  return validateInput(readInput(), defaultAnswer);
}

std::string ConfirmationQuestion::readInput() { return ReadWord(readStdinByte); }

bool ConfirmationQuestion::validateInput(std::string_view raw, bool defaultAnswer) {
  // A loop rather than a call back into Execute: input that is invalid line after line must
  // not deepen the stack.
  std::string again;
  std::optional<bool> answer = decide(raw, defaultAnswer);
  while (!answer) {
    printTagged(kReaskText);
    again = readInput();
    answer = decide(again, defaultAnswer);
  }
  return *answer;
}

std::optional<bool> ConfirmationQuestion::decide(std::string_view raw, bool defaultAnswer) {
  if (raw.empty()) {
    return defaultAnswer;
  }
  // Only Y and N lower-case to y and n, so ASCII case is the whole of it.
  if (raw == "y" || raw == "Y") {
    return true;
  }
  if (raw == "n" || raw == "N") {
    return false;
  }
  return std::nullopt;
}

}  // namespace app::Lib::Question
