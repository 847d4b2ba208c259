/*
 * Hands each text straight to WriteAll on the descriptor of its stream.
 */
#include "base/Stream.hpp"

#include <unistd.h>

#include "base/FileIo.hpp"

namespace base {

void WriteStdout(std::string_view text) { WriteAll(STDOUT_FILENO, text); }
void WriteStderr(std::string_view text) { WriteAll(STDERR_FILENO, text); }

}  // namespace base
