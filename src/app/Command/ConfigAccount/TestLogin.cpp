// The account check at the service's token endpoint: one GET with Basic credentials.
#include <string>
#include <utility>

#include "app/Command/ConfigAccount.hpp"
#include "app/Settings.hpp"
#include "base/Utf8.hpp"
#include "base/Wipe.hpp"
#include "json/Release.hpp"
#include "net/Encoding.hpp"
#include "net/HttpsGet.hpp"

namespace app::Command {
namespace {

constexpr const char* kUserAgent = "zorvo-helper/1.0";
constexpr std::string_view kBasic = "Basic ";

// A refusal's body is shown up to this many bytes: an error page can be megabytes long.
constexpr std::size_t kShownBodyLimit = 4096;

// The account is the only query pair, so the endpoint must bring none of its own.
static_assert(Settings::TokenURL.find_first_of("?#") == std::string_view::npos);

}  // namespace

base::Status ConfigAccount::judgeTokenAnswer(const net::HttpsResponse& response) {
  // The body is read before the status is looked at.
  if (!response.body) {
    return base::Error::Wrap("failed to read response body: ", response.body.error());
  }
  const std::string& body = response.body.value();
  if (response.status != 200) {
    return base::Error{"request failed with status " + std::to_string(response.status) + ": " +
                       base::Abridge(body, kShownBodyLimit)};
  }
  // An object or null; null has no members.
  base::Result<Utils::SettingsMap> answer = Utils::parseSettings(body);
  if (!answer) {
    return base::Error::Wrap("failed to parse JSON response: ", answer.error());
  }
  const json::ReleasedOnExit released{answer.value()};
  auto token = answer.value().find("token");
  if (token == answer.value().end() || !token->is_string() ||
      token->get_ref<const std::string&>().empty()) {
    return base::Error{"login failed"};
  }
  return {};
}

base::Status ConfigAccount::testLogin(const std::string& account, const std::string& password) {
  base::Result<net::HttpsRequest> request = net::HttpsRequest::Create(
      std::string(Settings::TokenURL) + "?" + net::EncodeQuery({{"account", account}}));
  if (!request) {
    return base::Error::Wrap("request creation failed: ", request.error());
  }
  // The password travels only in this header, never in the URL that error texts show. Built
  // in storage of its final size and wiped once sent, like the encoded form it is made from.
  std::string encoded = encodeCredentials(account, password);
  std::string& header = request.value().authorization;
  header.reserve(kBasic.size() + encoded.size());
  header.append(kBasic).append(encoded);
  base::Wipe(encoded);
  request.value().userAgent = kUserAgent;

  base::Result<net::HttpsResponse> response = net::HttpsGet(request.value());
  base::Wipe(header);
  if (!response) {
    return base::Error::Wrap("request failed: ", response.error());
  }
  if (base::Status verdict = judgeTokenAnswer(response.value()); !verdict) {
    return verdict;
  }
  return configureAccounts(account, password);
}

}  // namespace app::Command
