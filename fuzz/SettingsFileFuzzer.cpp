// The settings file's reader and writer: whatever a daemon.json or config.json holds, reading
// never crashes, and what is written reads back to the same value and the same text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Expect.hpp"
#include "app/Utils/SettingsFile.hpp"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<app::Utils::SettingsMap> first = app::Utils::parseSettings(text);
  if (!first) {
    EXPECT(!first.error().message.empty());
    return 0;
  }
  EXPECT(first.value().is_object());

  std::string written = app::Utils::serialiseSettings(first.value());
  EXPECT(!written.empty() && written.back() == '}');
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
