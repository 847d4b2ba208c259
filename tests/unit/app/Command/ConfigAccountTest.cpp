/*
 * Checks the steps of ConfigAccount around a login: judging the token answer, finding the client's
 * config file, adding an entry to its map, noticing a credential helper and wiping the entries
 * afterwards. The tests build maps and answers in memory and compare whole results or exact error
 * texts, so no network or file is touched. Most run a table of cases in a loop, with SCOPED_TRACE
 * naming the case that failed. The environment is the one state they share, and HomeGuard restores
 * it after each case.
 */
#include "app/Command/ConfigAccount.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace app::Command {
namespace {

using Utils::SettingsMap;

// The expected maps are compared whole, so a member lost or added by accident fails the case as
// surely as a wrong auth text.
TEST(ConfigAccountTest, AddAccountConfig) {
  struct Case {
    std::string name;
    SettingsMap before;
    std::string key;
    SettingsMap after;
  };
  // "alice:s3cret" in Base64.
  const std::string kAuth = "YWxpY2U6czNjcmV0";
  // An auths member that is no object, be it a string, a list or null, gives way to a new object.
  // When it is an object the other keys in it survive, but the entry under the same key loses
  // members such as email.
  const Case cases[] = {
      {"a map without auths gains it; other members stay",
       {{"credsStore", ""}, {"proxies", {{"default", {{"httpProxy", "x"}}}}}},
       "ghcr.quelm.example",
       {{"credsStore", ""},
        {"proxies", {{"default", {{"httpProxy", "x"}}}}},
        {"auths", {{"ghcr.quelm.example", {{"auth", kAuth}}}}}}},
      {"entries under other keys stay",
       {{"auths", {{"quay.io", {{"auth", "b3RoZXI="}}}}}},
       "docker.quelm.example",
       {{"auths",
         {{"quay.io", {{"auth", "b3RoZXI="}}}, {"docker.quelm.example", {{"auth", kAuth}}}}}}},
      {"an entry under the key is replaced whole",
       {{"auths", {{"https://index.docker.io/v1/", {{"auth", "b2xk"}, {"email", "a@b"}}}}}},
       "https://index.docker.io/v1/",
       {{"auths", {{"https://index.docker.io/v1/", {{"auth", kAuth}}}}}}},
      {"auths that is a string is replaced",
       {{"auths", "x"}},
       "k",
       {{"auths", {{"k", {{"auth", kAuth}}}}}}},
      {"auths that is a list is replaced",
       {{"auths", SettingsMap::array({1, 2})}},
       "k",
       {{"auths", {{"k", {{"auth", kAuth}}}}}}},
      {"auths that is null is replaced",
       {{"auths", nullptr}},
       "k",
       {{"auths", {{"k", {{"auth", kAuth}}}}}}},
      {"an empty map", SettingsMap::object(), "k", {{"auths", {{"k", {{"auth", kAuth}}}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The call changes its argument, so it gets a copy and the table stays as written.
    SettingsMap map = c.before;
    SettingsMap& returned = ConfigAccount::addAccountConfig("alice", "s3cret", c.key, map);
    // The addresses are compared to show that the caller's own map comes back and not a copy of
    // it.
    EXPECT_EQ(&returned, &map);
    EXPECT_EQ(map, c.after);
  }
}

// Account and password are joined by a colon and encoded as they are, so a colon in the account is
// not escaped: "a:b" and "c d" become the 7 bytes "a:b:c d", which give 12 characters with two of
// padding. The second case has 6 + 1 + 6 = 13 bytes of UTF-8, and its "+" shows the standard
// alphabet, not the URL one.
TEST(ConfigAccountTest, AddAccountConfigEncodesTheBytesAsTyped) {
  struct Case {
    std::string account;
    std::string password;
    std::string auth;
  };
  const Case cases[] = {
      {"a:b", "c d", "YTpiOmMgZA=="},
      {"账号", "密码", "6LSm5Y+3OuWvhueggQ=="},
      {"13800138000", "p@ss/+=", "MTM4MDAxMzgwMDA6cEBzcy8rPQ=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    SettingsMap map = SettingsMap::object();
    ConfigAccount::addAccountConfig(c.account, c.password, "k", map);
    EXPECT_EQ(map["auths"]["k"]["auth"], c.auth);
  }
}

// "YToy" is "a:2": the second call replaces the entry instead of failing or keeping the first.
TEST(ConfigAccountTest, AddingOneKeyTwiceLeavesTheSecondEntry) {
  SettingsMap map = SettingsMap::object();
  ConfigAccount::addAccountConfig("a", "1", "k", map);
  ConfigAccount::addAccountConfig("a", "2", "k", map);
  EXPECT_EQ(map, SettingsMap({{"auths", {{"k", {{"auth", "YToy"}}}}}}));
}

TEST(ConfigAccountTest, CredentialHelperTakesOver) {
  struct Case {
    std::string name;
    SettingsMap map;
    std::vector<std::string_view> written;
    bool takesOver;
  };
  // A credsStore that is a non-empty string takes over whatever was written, even nothing. A
  // credHelpers entry counts when its key is among those written, and one such key is enough.
  // Empty names and values of another type count as no helper.
  const Case cases[] = {
      {"no helper", {{"auths", SettingsMap::object()}}, {"ghcr.quelm.example"}, false},
      {"credsStore set", {{"credsStore", "desktop"}}, {"ghcr.quelm.example"}, true},
      {"credsStore set, nothing written", {{"credsStore", "pass"}}, {}, true},
      {"credsStore empty", {{"credsStore", ""}}, {"ghcr.quelm.example"}, false},
      {"credsStore not a text", {{"credsStore", 1}}, {"ghcr.quelm.example"}, false},
      {"a helper for a written key",
       {{"credHelpers", {{"gcr.quelm.example", "gcloud"}}}},
       {"ghcr.quelm.example", "gcr.quelm.example"},
       true},
      {"a helper for another key only",
       {{"credHelpers", {{"gcr.io", "gcloud"}}}},
       {"ghcr.quelm.example", "gcr.quelm.example"},
       false},
      {"an empty helper for a written key",
       {{"credHelpers", {{"ghcr.quelm.example", ""}}}},
       {"ghcr.quelm.example"},
       false},
      {"credHelpers not an object", {{"credHelpers", "x"}}, {"ghcr.quelm.example"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConfigAccount::credentialHelperTakesOver(c.map, c.written), c.takesOver);
  }
}

// None of these cases passes. Status 201 with a good token is refused as well, so success needs
// exactly 200 and not just a 2xx.
TEST(ConfigAccountTest, JudgeTokenAnswerByStatusAndBody) {
  struct Case {
    long status;
    std::optional<std::string> body;  // absent: the body could not be read
    std::string error;
  };
  // The limit is 4096 bytes: that length stays whole, and 5000 leaves 904 over. With 4094 letters
  // and two characters of three bytes each, 4100 in all, a cut at 4096 would split the first
  // character, so it moves back to 4094 and leaves 6. The byte ff does not continue a character,
  // so of 4097 bytes the cut stays at 4096, and the note says "byte" in the singular.
  const Case cases[] = {
      // Other statuses carry the whole body, whatever it holds.
      {401, R"({"code":401,"msg":"bad password"})",
       R"(request failed with status 401: {"code":401,"msg":"bad password"})"},
      {204, "", "request failed with status 204: "},
      {201, R"({"token":"abc"})", R"(request failed with status 201: {"token":"abc"})"},
      {500, "line one\nline two\n", "request failed with status 500: line one\nline two\n"},
      // Bodies beyond 4 KiB are cut at a character's start, with a note of the rest.
      {500, std::string(4096, 'y'), "request failed with status 500: " + std::string(4096, 'y')},
      {500, std::string(5000, 'x'),
       "request failed with status 500: " + std::string(4096, 'x') +
           " ... (904 more bytes not shown)"},
      {500, std::string(4094, 'a') + "中文",
       "request failed with status 500: " + std::string(4094, 'a') +
           " ... (6 more bytes not shown)"},
      {500, std::string(4095, 'a') + "\xff\xff",
       "request failed with status 500: " + std::string(4095, 'a') +
           "\xff ... (1 more byte not shown)"},
      // The body is read before the status is looked at.
      {500, std::nullopt, "failed to read response body: transfer closed"},
      {200, std::nullopt, "failed to read response body: transfer closed"},
  };
  for (const Case& c : cases) {
    // Long bodies are shortened here, so that a failure does not print thousands of letters.
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.value_or("(unread)").substr(0, 80));
    net::HttpsResponse response;
    response.status = c.status;
    if (c.body) {
      response.body = *c.body;
    } else {
      response.body = base::Error{"transfer closed"};
    }
    base::Status verdict = ConfigAccount::judgeTokenAnswer(response);
    // error() is read next and needs a failed verdict. ASSERT returns from the whole test, so the
    // cases after a failing one do not run.
    ASSERT_FALSE(verdict.ok());
    EXPECT_EQ(verdict.error().message, c.error);
  }
}

TEST(ConfigAccountTest, JudgeTokenAnswerByToken) {
  struct Case {
    std::string body;
    std::string error;  // empty: passed
  };
  // The token must be a non-empty string, and members beside it do not matter. The body "null" is
  // reported as a failed login, while the other bodies that are no object get a parse error in the
  // next test.
  const Case cases[] = {
      {R"({"token":"abc"})", ""},
      {R"({"token":"abc","expires":3600,"user":{"id":1}})", ""},
      {R"({"token":""})", "login failed"},
      {R"({"token":null})", "login failed"},
      {R"({"token":42})", "login failed"},
      {R"({"token":{"value":"abc"}})", "login failed"},
      {R"({"access_token":"abc"})", "login failed"},
      {"null", "login failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    net::HttpsResponse response;
    response.status = 200;
    response.body = c.body;
    base::Status verdict = ConfigAccount::judgeTokenAnswer(response);
    if (c.error.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a passed verdict.
      EXPECT_TRUE(verdict.ok()) << verdict.error().message;
    } else {
      ASSERT_FALSE(verdict.ok());
      EXPECT_EQ(verdict.error().message, c.error);
    }
  }
}

TEST(ConfigAccountTest, JudgeTokenAnswerRejectsBodiesThatAreNoObject) {
  const std::string prefix = "failed to parse JSON response: ";
  // "[]", "1" and "true" are valid JSON and are still reported as parse failures, like the cut-off
  // object and the empty body.
  for (const std::string body :
       {"[]", "<html>login</html>", "\"token\"", "1", "true", "", R"({"token":"abc")"}) {
    SCOPED_TRACE(body);
    net::HttpsResponse response;
    response.status = 200;
    response.body = body;
    base::Status verdict = ConfigAccount::judgeTokenAnswer(response);
    ASSERT_FALSE(verdict.ok());
    // Just the prefix is fixed, and some text must follow it: the detail may change without
    // breaking the test.
    EXPECT_EQ(verdict.error().message.substr(0, prefix.size()), prefix);
    EXPECT_GT(verdict.error().message.size(), prefix.size());
  }
}

// Sets HOME for one test and puts the old value back.
class HomeGuard {
 public:
  // A null value removes HOME, while an empty string sets it to nothing; the tests need the two
  // apart.
  explicit HomeGuard(const char* value) {
    if (const char* old = std::getenv("HOME")) {
      // The value is copied because the pointer from getenv may not survive the setenv below.
      saved_ = old;
    }
    if (value) {
      setenv("HOME", value, 1);
    } else {
      unsetenv("HOME");
    }
  }
  ~HomeGuard() {
    // Without a saved value HOME was unset before, and setting it to "" instead would leave a
    // different environment to later tests.
    if (saved_) {
      setenv("HOME", saved_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// The snap case needs a snap program and is covered end to end.
TEST(ConfigAccountTest, ClientFileFollowsHome) {
  struct Case {
    const char* home;
    std::string expected;  // the path, or the error text
    bool ok;
  };
  // HOME is used as typed: a closing slash gives a double one, and a relative path stays relative.
  // An empty HOME is the same error as none.
  const Case cases[] = {
      {"/root", "/root/.docker/config.json", true},
      {"/home/u/", "/home/u//.docker/config.json", true},
      {"relative", "relative/.docker/config.json", true},
      {"", "$HOME is not defined", false},
      {nullptr, "$HOME is not defined", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home ? c.home : "(unset)");
    // The guard lives for one round of the loop, so each case starts from the original HOME.
    HomeGuard home(c.home);
    base::Result<std::string> path = ConfigAccount::getConfigFilePath();
    // This must hold before the next line, which picks between value() and error() by the path's
    // own state.
    ASSERT_EQ(path.ok(), c.ok);
    EXPECT_EQ(path.ok() ? path.value() : path.error().message, c.expected);
  }
}

// Once the file is written, every auth text in the map is wiped; nothing else changes.
TEST(ConfigAccountTest, WipeCredentials) {
  struct Case {
    std::string name;
    SettingsMap before;
    SettingsMap after;
  };
  // Wiping leaves the auth member in place with an empty string. Entries that are no object and an
  // auth that is no string stay as they are, and a map without auths does not gain one.
  const Case cases[] = {
      {"two entries and other members",
       {{"auths",
         {{"k", {{"auth", "YWxpY2U6czNjcmV0"}, {"email", "e"}}}, {"m", {{"auth", "eA=="}}}}},
        {"credsStore", "desktop"}},
       {{"auths", {{"k", {{"auth", ""}, {"email", "e"}}}, {"m", {{"auth", ""}}}}},
        {"credsStore", "desktop"}}},
      {"entries of other shapes",
       {{"auths", {{"k", "text"}, {"m", {{"auth", 5}}}, {"n", nullptr}}}},
       {{"auths", {{"k", "text"}, {"m", {{"auth", 5}}}, {"n", nullptr}}}}},
      {"auths not an object", {{"auths", {1, 2}}}, {{"auths", {1, 2}}}},
      {"no auths", SettingsMap::object(), SettingsMap::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsMap map = c.before;
    ConfigAccount::wipeCredentials(map);
    EXPECT_EQ(map, c.after);
  }
}

}  // namespace
}  // namespace app::Command
