#pragma once

// How a command that has run out of memory ends: one error line and status 1, the terminal as
// it was and no temporary file left, whether the exception unwound to Execute or was stopped
// on its way by a frame no exception may pass.

namespace cmd {

// The error line, written without taking memory: what held the memory may still hold it.
void PrintOutOfMemory() noexcept;

// Decides, while memory is there, what the error line needs later: whether it is coloured.
// Called when a command is about to run, not at start: help pages and the parser's reports
// make no colour decision (which may read /proc/version).
void PrepareOutOfMemoryLine();

// From now on, an out-of-memory exception that ends in std::terminate (thrown in a destructor,
// a noexcept function or a C library's callback) ends the process as above instead of
// aborting it: the terminal's settings are put back and the temporary name removed, as an
// ending signal would, then the line is printed and the process exits with status 1. Any
// other reason for std::terminate still aborts with the usual report.
void EndOutOfMemoryOnTerminate() noexcept;

}  // namespace cmd
