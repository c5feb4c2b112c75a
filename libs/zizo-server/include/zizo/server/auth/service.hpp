#pragma once
// What the authentication routes read of the server's shared state, taken once
// when the routes are built. Every auth handler gets it as its first argument.

#include "zizo/server/auth/attempt_limiter.hpp"
#include "zizo/server/auth/mail.hpp"
#include "zizo/server/auth/mail_outbox.hpp"
#include "zizo/server/auth/workspace_attempts.hpp"
#include "zizo/server/state.hpp"

#include <memory>
#include <string>
#include <vector>

namespace zizo::server::auth {

struct Service {
  std::string signing_secret;
  std::string issuer;  // the public address followed by "/auth/v1": `iss` of every access token
  bool workstation = false;
  std::string cloud_url;  // where staff of other clinics sign in
  std::shared_ptr<AttemptLimiter> attempts;
  std::string public_url;                  // as configured; where links lead by default
  std::vector<std::string> redirect_urls;  // the addresses links may lead under
  MailSettings mail;
  std::shared_ptr<MailOutbox> outbox;
  std::shared_ptr<WorkspaceAttempts> workspace_attempts;

  static Service of(const AppState& state);
};

}  // namespace zizo::server::auth
