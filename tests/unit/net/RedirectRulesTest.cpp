/*
 * Checks the two questions a redirect raises: whether the status is one to follow, and whether the
 * new host is the first host or lies beneath it.
 */
#include "net/RedirectRules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace net {
namespace {

TEST(RedirectRulesTest, FollowedStatuses) {
  struct Case {
    long status;
    bool followed;
  };
  const Case cases[] = {
      {301, true},  {302, true},  {303, true},  {307, true},  {308, true},  {300, false},
      {304, false}, {305, false}, {306, false}, {200, false}, {401, false}, {399, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(IsFollowedRedirect(c.status), c.followed);
  }
}

TEST(RedirectRulesTest, SameHostOrSubdomain) {
  struct Case {
    std::string host;
    std::string first;
    bool same;
  };
  const Case cases[] = {
      {"api.quelm.example", "api.quelm.example", true},
      {"API.Quelm.Example", "api.quelm.example", true},
      {"sub.api.quelm.example", "api.quelm.example", true},
      {"a.b.api.quelm.example", "api.quelm.example", true},
      // A parent domain, a sibling and a name that only ends in the same letters are others.
      {"quelm.example", "api.quelm.example", false},
      {"www.quelm.example", "api.quelm.example", false},
      {"evilapi.quelm.example", "api.quelm.example", false},
      {"api.quelm.example.evil", "api.quelm.example", false},
      {"other.example", "api.quelm.example", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"1.127.0.0.1", "127.0.0.1", false},
      {"[::1]", "[::1]", true},
      {"[fe80::1%25lo]", "1%25lo]", false},
      {"x", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " / " + c.first);
    EXPECT_EQ(IsSameHostOrSubdomain(c.host, c.first), c.same);
  }
}

}  // namespace
}  // namespace net
