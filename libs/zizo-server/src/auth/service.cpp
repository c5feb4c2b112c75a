/*
 * Gathers what the auth handlers need from the app state into one Service. Trailing slashes are
 * cut only for the issuer; public_url keeps them, so code that appends a path to it has to trim it
 * again.
 */
#include "zizo/server/auth/service.hpp"

namespace zizo::server::auth {

Service Service::of(const AppState& state) {
  std::string base = state.config.public_url;
  while (base.ends_with('/')) base.pop_back();
  return Service{
      .signing_secret = state.signing_secret,
      .issuer = base + "/auth/v1",
      .mailer = state.mailer,
      .paired_cloud = state.paired_cloud ? std::optional<std::string>(state.paired_cloud->url) : std::nullopt,
      .accounts = state.accounts,
      .attempts = state.attempts,
      .public_url = state.config.public_url,
      .redirect_urls = state.config.redirect_urls,
      .workspace_attempts = state.workspace_attempts,
  };
}

}  // namespace zizo::server::auth
