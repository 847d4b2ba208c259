// Placeholders until the JSON settings file lands.
#include "app/Utils/SettingsFile.hpp"
#include "app/Utils/Synology.hpp"

namespace app::Utils {

// Gives an empty object without looking at a file.
base::Result<SettingsMap> SettingsFile::readConfig() const { return SettingsMap::object(); }
// Fails on every call, so that a caller cannot take its settings for saved.
base::Status SettingsFile::writeConfig(SettingsMap) const { return base::Error{"not yet"}; }
base::Status ensureDirectoryExists(std::string_view) { return {}; }
base::Result<SettingsMap> parseSettings(std::string_view) { return SettingsMap::object(); }
std::string serialiseSettings(const SettingsMap&) { return "{}"; }

std::string Synology::GetDSMVersion() { return "."; }
std::string Synology::GetPlatform() { return ""; }
// Ignores both arguments, so a caller cannot tell a missing key from an empty value.
std::string Synology::getKeyValue(std::string_view, std::string_view) { return ""; }

}  // namespace app::Utils
