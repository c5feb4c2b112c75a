#pragma once
// The operator team: listing it, adding a member with a first password,
// changing a member's role, switching them off or on, clearing their
// authenticator and ending their sessions. Only owners change the team; a
// change never leaves it without an active owner, and nobody is ever deleted.

#include "../context.hpp"
#include "../prepare.hpp"
#include "../reply.hpp"
#include "zizo/api/control/call.hpp"
#include "zizo/server/api_error.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::control::staff {

// add_staff's checks and the first password's hash, made before the call's
// transaction opens (prepare.hpp): NotAllowed for all but owners, then the
// address, the name and the password's length.
std::expected<NewMember, ApiError> new_member(const ControlCaller& caller, const api::control::call::AddStaff& form);

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::Staff&);
std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::AddStaff&);
std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::SetStaffRole& form);
std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::SetStaffActive& form);
std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::ResetAuthenticator& form);
std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::SignOutEverywhere& form);

// Every active owner's id, their rows locked in id order. The two calls that
// can remove an owner take these locks before the member's own, so two owners
// demoting each other at the same moment take turns (and never deadlock) and
// the second counts what the first left.
std::expected<std::vector<std::string>, ApiError> lock_active_owners(db::Tx& tx);

// A member's row, locked until the call's transaction ends.
struct LockedMember {
  std::string id;  // as the database writes it
  std::string email;
  api::control::ControlRole role = api::control::ControlRole::Support;
  bool active = false;
};
// "That person is not on the team." when no member has that id; an id that is
// not a uuid fails in the database (Internal).
std::expected<LockedMember, ApiError> lock_staff_row(db::Tx& tx, std::string_view id);

// ControlLastOwner unless an active owner other than the member remains.
std::expected<void, ApiError> other_active_owners(const std::vector<std::string>& owners, const LockedMember& member);

}  // namespace zizo::server::control::staff
