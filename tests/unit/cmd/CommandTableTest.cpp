/*
 * Compares the command table with a written-out list of names, short texts and long texts. A
 * command that is added, dropped, moved or reworded in the table has to be changed here too.
 */
#include "cmd/CommandTable.hpp"

#include <gtest/gtest.h>

namespace cmd {
namespace {

// The order of registration decides the order of suggestions after a typo.
TEST(CommandTableTest, TheFiveCommandsInRegistrationOrder) {
  struct Entry {
    std::string use, shortText, longText;
  };
  const Entry expected[] = {
      {"config", "配置Quelm镜像、以及认证的快捷方式",
       "将帮您首先配置Quelm镜像的仓库以及配置Quelm镜像的账号和密码，方便您使用"},
      {"check", "检查和Quelm镜像的连接，以及其他问题", ""},
      {"config:account", "配置Quelm镜像账号",
       "帮助你快速配置所有的Quelm支持的docker代理仓库的镜像地址"},
      {"config:mirror", "快速配置Quelm镜像为您的镜像仓库首选",
       "快速配置Quelm镜像为您的镜像仓库首选"},
      {"remove:mirror", "移除Quelm镜像配置", "将Quelm镜像配置移除"},
  };
  // Stops the test if the lengths differ, because the loop uses the table's length to index both
  // lists.
  ASSERT_EQ(kCommandTable.size(), std::size(expected));
  for (std::size_t i = 0; i < kCommandTable.size(); ++i) {
    SCOPED_TRACE(expected[i].use);
    EXPECT_EQ(kCommandTable[i]->GetUse(), expected[i].use);
    EXPECT_EQ(kCommandTable[i]->GetShort(), expected[i].shortText);
    EXPECT_EQ(kCommandTable[i]->GetLong(), expected[i].longText);
  }
}

}  // namespace
}  // namespace cmd
