/*
 * Reads the JSON body of a workspace request into a WorkspaceForm and checks it without a
 * database. Every field is trimmed except the password, the slug and the administrator's email are
 * lowercased, and the checks then run on those cleaned values. The first failing check decides the
 * message.
 */
#include "zizo/server/auth/workspace_form.hpp"

#include "zizo/api/unicode.hpp"
#include "zizo/platform/ascii.hpp"
#include "zizo/server/auth/body.hpp"
#include "zizo/server/auth/users.hpp"

#include <algorithm>

namespace zizo::server::auth {
namespace {

constexpr std::size_t kShortestSlug = 2;
constexpr std::size_t kLongestSlug = 48;

// Stands in for a missing section, so that its fields read as missing text and the ordinary checks
// refuse them. It lives at namespace scope because part returns a reference to it.
const api::json::Value kAbsent = api::json::Object{};

const api::json::Value& part(const api::json::Value& body, std::string_view name) {
  const auto* found = object_member(body, name);
  return found ? *found : kAbsent;
}

std::string trimmed(const api::json::Value& part, std::string_view name) {
  return std::string(api::unicode::trim(text_member(part, name).value_or("")));
}

// Blank text counts as not given: "  " becomes nullopt, not an empty string.
std::optional<std::string> optional_trimmed(const api::json::Value& part, std::string_view name) {
  auto text = trimmed(part, name);
  if (text.empty()) return std::nullopt;
  return text;
}

HttpError refused(std::string_view message) { return HttpError(422, "validation_failed", message); }

}  // namespace

// Length is checked first, so front and back never read an empty slug. "a" is too short and "-ab"
// starts with a hyphen; "a-1" passes.
bool valid_slug(std::string_view slug) {
  if (slug.size() < kShortestSlug || slug.size() > kLongestSlug) return false;
  if (slug.front() == '-' || slug.back() == '-') return false;
  return std::ranges::all_of(slug, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// " My-Clinic " is stored as "my-clinic", so capitals are accepted on input although valid_slug
// refuses them.
std::expected<WorkspaceForm, HttpError> workspace_form(const api::json::Value& body) {
  const auto& organization = part(body, "organization");
  const auto& admin = part(body, "admin");
  WorkspaceForm form{
      .name = trimmed(organization, "name"),
      .slug = ascii::lower(trimmed(organization, "slug")),
      .address = optional_trimmed(organization, "address"),
      .phone = optional_trimmed(organization, "phone"),
      .email = optional_trimmed(organization, "email"),
      .letterhead_line2 = optional_trimmed(organization, "letterhead_line2"),
      .full_name = trimmed(admin, "full_name"),
      .admin_email = ascii::lower(trimmed(admin, "email")),
      .password = std::string(text_member(admin, "password").value_or("")),
  };
  if (form.name.empty() || form.slug.empty())
    return std::unexpected(refused("Organisation name and workspace ID are required."));
  if (!valid_slug(form.slug))
    return std::unexpected(refused("Workspace ID can only contain lowercase letters, numbers, and hyphens."));
  if (form.full_name.empty() || form.admin_email.find('@') == std::string::npos)
    return std::unexpected(refused("Your full name and email address are required."));
  // Counts characters, not bytes, so an accented letter does not count twice for its UTF-8 length.
  if (api::unicode::char_count(form.password) < kShortestClinicPassword)
    return std::unexpected(refused("Password must be at least 8 characters."));
  return form;
}

}  // namespace zizo::server::auth
