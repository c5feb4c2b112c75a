#pragma once
// Where a program's account changes are made, put into AppState by its main.
// The cloud owns the accounts (auth.users) and provides none: it changes them
// itself. A workstation provides its relay: each change is made at the cloud
// first and the cloud's rows are written here before `send` returns, so a
// change is either everywhere (the other PCs pull it) or refused. Blocking:
// `send` waits for the cloud and then writes; call it with no connection
// held and no transaction open. A new password written here ends the
// account's sessions here but the one `send` names, the change's own.

#include "zizo/api/sync/account.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace zizo::server {

struct AccountRelay {
  std::function<std::expected<api::sync::AccountChanged, api::sync::AccountRefusal>(
      const api::sync::AccountChange&, const std::optional<std::string>& own_session)>
      send;
};

}  // namespace zizo::server
