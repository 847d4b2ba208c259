// The settings file's reader and writer: whatever a daemon.json or config.json holds, reading
// never crashes, reading it from a file in pieces gives what reading the text gives, and what
// is written, whole or in pieces, reads back to the same value and the same text.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Expect.hpp"
#include "app/Utils/SettingsFile.hpp"
#include "base/FileDescriptor.hpp"
#include "base/FileIo.hpp"
#include "json/Reader.hpp"
#include "json/Writer.hpp"

namespace {

bool holdsNegativeZero(const app::Utils::SettingsMap& value) {
  if (value.is_number_float()) {
    return value.get<double>() == 0 && std::signbit(value.get<double>());
  }
  if (!value.is_structured()) {
    return false;
  }
  for (const app::Utils::SettingsMap& element : value) {
    if (holdsNegativeZero(element)) {
      return true;
    }
  }
  return false;
}

// The same text read from a file, as the program reads daemon.json and config.json: in pieces.
base::Result<json::Value> readFromFile(std::string_view text) {
  base::FileDescriptor fd(::memfd_create("settings", MFD_CLOEXEC));
  EXPECT(fd.valid() && base::WriteAll(fd.get(), text) == 0 && ::lseek(fd.get(), 0, SEEK_SET) == 0);
  int readError = 0;
  base::Result<json::Value> value = json::ReadFile(fd.get(), readError);
  EXPECT(readError == 0);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<json::Value> read = json::Read(text);
  base::Result<json::Value> fromFile = readFromFile(text);
  EXPECT(read.ok() == fromFile.ok());
  EXPECT(read.ok() ? read.value() == fromFile.value()
                   : read.error().message == fromFile.error().message);

  base::Result<app::Utils::SettingsMap> first = app::Utils::parseSettings(text);
  if (!first) {
    EXPECT(!first.error().message.empty());
    return 0;
  }
  EXPECT(first.value().is_object());

  std::string written = app::Utils::serialiseSettings(first.value());
  EXPECT(!written.empty() && written.back() == '}');
  std::string pieces;
  EXPECT(json::WriteTo(first.value(), [&](std::string_view piece) {
           pieces += piece;
           return 0;
         }) == 0);
  EXPECT(pieces == written);
  base::Result<app::Utils::SettingsMap> second = app::Utils::parseSettings(written);
  EXPECT(second.ok());
  EXPECT(second.value() == first.value());
  // A negative zero is written "-0", which reads back as the integer 0: equal in value, but
  // written "0" the next time.
  if (!holdsNegativeZero(first.value())) {
    EXPECT(app::Utils::serialiseSettings(second.value()) == written);
  }
  return 0;
}
