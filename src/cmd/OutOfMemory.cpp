#include "cmd/OutOfMemory.hpp"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <new>

#include "app/Lib/Output.hpp"
#include "app/Lib/Question/RawTerminal.hpp"
#include "base/ExitStatus.hpp"
#include "base/RemovedOnSignal.hpp"

namespace cmd {
namespace {

std::terminate_handler gUsual = nullptr;

bool outOfMemory(const std::exception_ptr& current) noexcept {
  if (!current) {
    return false;
  }
  // The runtime throws a rethrown exception from its emergency pool when memory is short.
  try {
    std::rethrow_exception(current);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
  }
  return false;
}

[[noreturn]] void onTerminate() noexcept {
  if (outOfMemory(std::current_exception())) {
    app::Lib::Question::RawTerminal::RestoreBeforeExit();
    base::RemoveArmedEntry();
    PrintOutOfMemory();
    ::_exit(static_cast<int>(base::ExitStatus::Failure));
  }
  if (gUsual != nullptr) {
    gUsual();
  }
  std::abort();
}

}  // namespace

void PrintOutOfMemory() noexcept {
  app::Lib::printFixedLine(app::Lib::styles::error, "内存不足，命令已中止");
}

void PrepareOutOfMemoryLine() { static_cast<void>(app::Lib::colourEnabled()); }

void EndOutOfMemoryOnTerminate() noexcept {
  std::terminate_handler previous = std::set_terminate(onTerminate);
  if (previous != onTerminate) {
    gUsual = previous;
  }
}

}  // namespace cmd
