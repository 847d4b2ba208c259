#pragma once

// The service's built-in settings, in one place. The values are the service's placeholders
// until a packager sets the real host names and pages here.

#include <array>
#include <string_view>

namespace app::Settings {

// The Docker Hub mirror as the daemon expects it in registry-mirrors: scheme and host only.
inline constexpr std::string_view MirrorURL = "https://docker.quelm.example";
// The host of MirrorURL, the key of its credentials entry in the client's config.json.
inline constexpr std::string_view DockerHubMirrorHost = "docker.quelm.example";
inline constexpr std::string_view TokenURL = "https://api.quelm.example/openapi/v1/auth/token";
inline constexpr std::string_view SignupURL = "https://quelm.example/";
inline constexpr std::string_view SynologyGuideURL = "https://quelm.example/docs/synology";
inline constexpr std::string_view LoginGuideURL = "https://quelm.example/docs/docker-hub-login";
inline constexpr std::string_view DockerHubDomain = "docker.io";
// The key under which the Docker client looks up Docker Hub credentials.
inline constexpr std::string_view DockerHubAuthKey = "https://index.docker.io/v1/";

struct MirrorHost {
  std::string_view upstream;  // the registry's public host name
  std::string_view mirror;    // the service's host that mirrors it
};

// Asked in this order by the account dialogue.
inline constexpr std::array<MirrorHost, 7> MirrorHosts{{
    {"ghcr.io", "ghcr.quelm.example"},
    {"gcr.io", "gcr.quelm.example"},
    {"nvcr.io", "nvcr.quelm.example"},
    {"quay.io", "quay.quelm.example"},
    {"docker.elastic.co", "elastic.quelm.example"},
    {"mcr.microsoft.com", "mcr.quelm.example"},
    {"registry.k8s.io", "k8s.quelm.example"},
}};

}  // namespace app::Settings
