/*
 * Lets a clinic administrator pair a desk by signing in once. The GET handler shows the form
 * unless the PC is not set up or the desk is already known; the POST handler checks the form, the
 * number of tries and then the account, and stores the desk. The cookie from insert_desk goes out
 * with the redirect. Each refusal shows the form again with a message.
 */
#include "zizo/api/unicode.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/http/form.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/workstation/desks.hpp"
#include "zizo/workstation/desks/routes.hpp"
#include "zizo/workstation/page.hpp"
#include "zizo/workstation/setup.hpp"

namespace zizo::workstation::desks {
namespace {

namespace http = server::http;
namespace unicode = api::unicode;

constexpr std::string_view kLog = "zizo_workstation::desks";
// Counted in characters after trimming. The form's maxlength repeats the limit in the browser, but
// the check in pair_desk is the one that binds.
constexpr std::size_t kLongestName = 60;

// Deleted and banned accounts pair no desk, and neither do administrators of
// another clinic than the one this PC serves.
constexpr std::string_view kFindAdministrator =
    "select u.id::text, u.encrypted_password from auth.users u join public.profiles p on p.id = u.id "
    "where lower(u.email) = $1 and p.role = 'admin' and u.deleted_at is null "
    "and (u.banned_until is null or u.banned_until <= now()) "
    "and p.organization_id::text = (select s.value from public.zizo_sync_state s where s.key = 'organization_id') "
    "limit 1";

// Checked when no administrator has the e-mail, so that an unknown address
// takes as long as a wrong password.
constexpr std::string_view kDummyHash = "$2b$10$RcUAJgbtjKxKzQAAtXIAxuwYLdXrZaxdfYsI7kuFt2VUl1erIzozG";

// The new form carries only the message; what was typed before is not filled in again.
http::Response refused(std::string_view message) { return page::answer(pairing_page(std::string(message))); }

struct Administrator {
  std::string id;
  std::optional<std::string> password_hash;  // bcrypt text; none for an account without a password
};

// The administrator with that (lower-cased) e-mail, on a connection that goes
// back to the pool before the slow password check.
std::expected<std::optional<Administrator>, std::string> find_administrator(server::db::Pool& admin,
                                                                            const std::string& email) {
  auto lease = admin.acquire();
  if (!lease) return std::unexpected(lease.error().text());
  auto rows = (*lease)->query(kFindAdministrator, email);
  if (!rows) return std::unexpected(rows.error().text());
  // An empty optional means that the query worked and found nobody, while an error text means that
  // the database failed. Callers must keep the two apart.
  if (rows->rows() == 0) return std::nullopt;
  auto row = rows->row(0);
  auto hash = row.get(1);
  return Administrator{std::string(row.text(0)), hash ? std::optional<std::string>(*hash) : std::nullopt};
}

}  // namespace

// Gives the account id on success, an empty optional when the account or password is refused, and
// an error text only when the database could not be asked.
std::expected<std::optional<std::string>, std::string> check_administrator(server::db::Pool& admin,
                                                                           const std::string& email,
                                                                           std::string_view password) {
  auto found = find_administrator(admin, email);
  if (!found) return std::unexpected(found.error());
  const auto& administrator = *found;
  // A view, not a copy: it points into found or at the constant, and both outlive the check below.
  std::string_view hash = kDummyHash;
  if (administrator && administrator->password_hash) hash = *administrator->password_hash;
  bool matches = server::tokens::bcrypt_verify(password, hash);
  // The first two tests are needed although the hash was checked: a match against kDummyHash must
  // not count as a sign-in.
  if (!administrator || !administrator->password_hash || !matches) return std::nullopt;
  return administrator->id;
}

std::string pairing_page(const std::optional<std::string>& message) {
  std::string body =
      page::heading("Pair this desk", "A clinic administrator signs in here once to let this desk use Ostrel.") +
      page::error_line(message) +
      page::field("name", "Name of this desk", page::kMonitorIcon, "maxlength=60 placeholder='Front desk' required") +
      page::field("email", "Administrator email", page::kEnvelopeIcon,
                  "type=email autocomplete=username placeholder='admin@yourclinic.com' required") +
      page::field("password", "Password", page::kPadlockIcon, "type=password autocomplete=current-password required") +
      page::submit("Pair");
  return page::document("Pair this desk", page::form("/workstation/desk", body));
}

http::Response desk_page(const DesksState& state, const http::Request& request) {
  // Setup is checked before the desk is looked up, so a PC that is not set up leads to setup
  // whatever cookie the browser sends.
  if (!setup::is_set_up(*state.admin)) return page::see_other("/workstation/setup");
  if (known_desk(*state.admin, request.headers)) return page::see_other("/");
  return page::answer(pairing_page(std::nullopt));
}

http::Response pair_desk(const DesksState& state, const http::Request& request) {
  auto form = http::read_form(request, {"name", "email", "password"});
  // The error side is already a complete response and goes out unchanged.
  if (!form) return std::move(form.error());
  if (!setup::is_set_up(*state.admin)) return page::see_other("/workstation/setup");

  // Lower case is what the query compares with lower(u.email), and it makes "Ann@x" and "ann@x"
  // share one count of tries.
  std::string email = unicode::to_lower(unicode::trim(form->at("email")));
  std::string_view name = unicode::trim(form->at("name"));
  // Not trimmed, since spaces may belong to a password.
  const std::string& password = form->at("password");
  // Checked before the try is counted, so a bad desk name does not use one up.
  if (name.empty() || unicode::char_count(name) > kLongestName) return refused(kBadName);
  // Comes before check_administrator, so an address over its limit costs neither a query nor a
  // bcrypt run.
  if (!state.tries->attempt(email)) return refused(kTooManyTries);

  auto administrator = check_administrator(*state.admin, email, password);
  if (!administrator) {
    // The detail goes to the log only; the page shows a general sentence.
    log::error(kLog, "desk pairing: {}", administrator.error());
    return refused(kSomethingWrong);
  }
  // Every refusal of the account reads the same, so the page never tells
  // which part was wrong.
  if (!*administrator) return refused(kNotAnAdministrator);

  auto cookie = insert_desk(*state.admin, name, **administrator);
  if (!cookie) {
    log::error(kLog, "desk pairing: {}", cookie.error());
    return refused(kSomethingWrong);
  }
  // The browser follows this with a GET, so reloading the page does not post the password again.
  auto response = page::see_other("/");
  response.headers.set("set-cookie", *cookie);
  return response;
}

}  // namespace zizo::workstation::desks
