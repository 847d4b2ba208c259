#pragma once

// The one place that writes to the standard streams. Writes are unbuffered, so the program's
// own text, the echo of a raw-mode prompt and the output of programs it runs appear in order.
// A failed write is ignored: the program goes on.

#include <string_view>

namespace base {

void WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);

}  // namespace base
