#include "zizo/server/auth/service.hpp"

namespace zizo::server::auth {

Service Service::of(const AppState& state) {
  std::string base = state.config.public_url;
  while (base.ends_with('/')) base.pop_back();
  return Service{
      state.signing_secret, base + "/auth/v1",       state.config.workstation,   state.config.cloud_url,
      state.attempts,       state.config.public_url, state.config.redirect_urls, MailSettings::of(state.config),
      state.mail_outbox,    state.workspace_attempts};
}

}  // namespace zizo::server::auth
