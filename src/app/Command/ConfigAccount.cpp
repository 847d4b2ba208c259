#include "app/Command/ConfigAccount.hpp"

#include <cstdlib>

#include "app/Lib/Ask.hpp"
#include "app/Lib/Output.hpp"
#include "app/Settings.hpp"
#include "base/ControlCharacters.hpp"

namespace app::Command {

void ConfigAccount::Run(const cli::Command&, const std::vector<std::string>&) const {
  using Lib::Ask;
  namespace styles = Lib::styles;

  if (!Ask::ConfirmationQuestion("<warn>您确认已经在Quelm镜像注册账号? 默认:n [y/n] </>", false)) {
    Lib::printLine(styles::error, "请先注册账号，网址：" + std::string(Settings::SignupURL));
    std::exit(1);
  }
  std::string account = Ask::PhoneNumber("请输入您的账号: ", "");
  std::string password = Ask::Password("请输入您的密码: ", "");
  // Both are asked before either is judged.
  if (account.empty() || password.empty()) {
    Lib::printLine(styles::error, "账号或密码不能为空");
    std::exit(1);
  }
  if (base::Status status = testLogin(account, password); !status) {
    Lib::printLine(styles::error, base::EscapeControlCharacters(status.error().message));
    std::exit(1);
  }
}

}  // namespace app::Command
