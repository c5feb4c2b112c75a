#pragma once
// What the authentication routes read of the server's shared state, taken once
// when the routes are built. Every auth handler gets it as its first argument.

#include "zizo/server/auth/attempt_limiter.hpp"
#include "zizo/server/auth/mail.hpp"
#include "zizo/server/auth/mail_outbox.hpp"
#include "zizo/server/auth/workspace_attempts.hpp"
#include "zizo/server/state.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zizo::server::auth {

struct Service {
  std::string signing_secret;
  std::string issuer;  // the public address followed by "/auth/v1": `iss` of every access token
  // The program's mailer: relaying (a workstation's) or sending (the cloud's).
  std::shared_ptr<const Mailer> mailer;
  // A workstation's cloud: where staff of other clinics sign in and
  // workspaces are made. None on the cloud.
  std::optional<std::string> paired_cloud;
  // A workstation's: where every change of an account is made. None where
  // the accounts are kept (the cloud).
  std::shared_ptr<const AccountRelay> accounts;
  std::shared_ptr<AttemptLimiter> attempts;
  std::string public_url;                  // as configured; where links lead by default
  std::vector<std::string> redirect_urls;  // the addresses links may lead under
  std::shared_ptr<WorkspaceAttempts> workspace_attempts;

  static Service of(const AppState& state);
};

}  // namespace zizo::server::auth
