#pragma once
// The form of a workspace sign-up (a new clinic and its first administrator)
// as POST /auth/v1/workspace reads and checks it, before anything is asked of
// the attempt list or the database.

#include "zizo/api/json/value.hpp"
#include "zizo/server/http_error.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::auth {

struct WorkspaceForm {
  std::string name;                                                    // the clinic's, trimmed
  std::string slug;                                                    // the Workspace ID, trimmed, A to Z made small
  std::optional<std::string> address, phone, email, letterhead_line2;  // trimmed; blank is none
  std::string full_name;                                               // the administrator's, trimmed
  std::string admin_email;                                             // trimmed, A to Z made small
  std::string password;                                                // as sent
};

// 2 to 48 bytes of a-z, 0-9 and "-", neither first nor last a "-".
bool valid_slug(std::string_view slug);

// The form of the body (members that are not non-empty strings, and objects
// that are not objects, count as absent), or the first check it fails, each
// 422 "validation_failed": the clinic's name and Workspace ID, the Workspace ID
// rule, the full name and an e-mail with "@", a password of 8 characters.
std::expected<WorkspaceForm, HttpError> workspace_form(const api::json::Value& body);

}  // namespace zizo::server::auth
