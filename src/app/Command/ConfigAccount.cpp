#include "app/Command/ConfigAccount.hpp"

#include "app/Lib/Ask.hpp"
#include "app/Lib/Output.hpp"
#include "app/Settings.hpp"
#include "base/ControlCharacters.hpp"
#include "base/Wipe.hpp"

namespace app::Command {
namespace {

// Ctrl-C at a prompt is the user's choice; a prompt that could not read at all is a failure
// that a script running the tool must see.
base::ExitStatus unanswered(const Lib::MaskedAnswer& answer) {
  return answer.ending == Lib::MaskedAnswer::Ending::Cancelled ? base::ExitStatus::Success
                                                               : base::ExitStatus::Failure;
}

}  // namespace

base::ExitStatus ConfigAccount::Run(const cli::Command&, const std::vector<std::string>&) const {
  using Lib::Ask;
  namespace styles = Lib::styles;

  if (!Ask::ConfirmationQuestion("<warn>您确认已经在Quelm镜像注册账号? 默认:n [y/n] </>", false)) {
    Lib::printLine(styles::error, "请先注册账号，网址：" + std::string(Settings::SignupURL));
    return base::ExitStatus::Failure;
  }
  const Lib::MaskedAnswer account = Ask::PhoneNumber("请输入您的账号: ", "");
  if (!account.entered()) {
    return unanswered(account);
  }
  Lib::MaskedAnswer password = Ask::Password("请输入您的密码: ", "");
  if (!password.entered()) {
    return unanswered(password);
  }
  // Both are asked before either is judged; once judged, the password is needed no longer.
  const base::Status status = account.text.empty() || password.text.empty()
                                  ? base::Status(base::Error{"账号或密码不能为空"})
                                  : testLogin(account.text, password.text);
  base::Wipe(password.text);
  if (!status) {
    Lib::printLine(styles::error, base::EscapeControlCharacters(status.error().message));
    return base::ExitStatus::Failure;
  }
  return base::ExitStatus::Success;
}

}  // namespace app::Command
