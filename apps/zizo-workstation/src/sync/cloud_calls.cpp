/*
 * Turns each sync call into one HTTP exchange with a typed result. A call puts its arguments into
 * a query or a JSON body, exchange runs the request and makes a refusal of a status outside 200 to
 * 299, and read_answer parses the body into the wanted type. A Failure therefore comes from the
 * transport, from the cloud's refusal or from a body that does not parse. Nothing is retried here.
 */
#include "zizo/api/json/document.hpp"
#include "zizo/api/json/read.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/percent.hpp"
#include "zizo/workstation/sync/cloud.hpp"

namespace zizo::workstation::cloud {
namespace {

namespace json = api::json;

// A refusal of `status` as its body tells it: `message` when the body is an
// object that has it (a non-text value gives nothing), else
// `error_description` by the same rule, and `details` and `hint` when they
// are text. A body that is not JSON (a proxy's error page) counts as no body.
Failure refusal(int status, std::string_view body) {
  // Holds the bare status from the start, so the early return still gives a refusal that callers
  // can tell by its number.
  Failure refused{Failure::Kind::refused, status, {}, {}};
  auto parsed = json::parse(body);
  if (!parsed || !parsed->get_if<json::Object>()) return refused;
  for (std::string_view name : {"message", "error_description"}) {
    if (const auto* member = parsed->find(name)) {
      if (const auto* text = member->get_if<std::string>()) refused.message = *text;
      break;
    }
  }
  if (const auto* details = parsed->find("details"))
    if (const auto* text = details->get_if<std::string>()) refused.details = *text;
  if (const auto* hint = parsed->find("hint"))
    if (const auto* text = hint->get_if<std::string>()) refused.hint = *text;
  return refused;
}

// The HTTP status of the answer is not kept: 0 takes its place, and the parser's words become the
// message.
Failure unreadable(std::string why) { return Failure{Failure::Kind::unreadable, 0, std::move(why), {}}; }

// Passes a failed exchange on unchanged, so its kind and status survive. A body that does not fit
// T becomes an unreadable failure, which may_have_acted counts as possibly carried out.
template <class T>
std::expected<T, Failure> read_answer(std::expected<std::string, Failure> body) {
  if (!body) return std::unexpected(std::move(body.error()));
  auto read = json::read<T>(*body);
  if (!read) return std::unexpected(unreadable(read.error().what()));
  return std::move(*read);
}

// Shared by both push overloads, which differ only in the type of change. The object is put
// together as text around each change's own JSON: changes a and b with a place that has only
// pushed_to "5.0" give {"changes":[a,b],"pushed_to":"5.0"}. No changes still give a valid, empty
// list.
template <class Change>
std::expected<api::sync::Pushed, Failure> push_body(const CloudClient& client, std::span<const Change> changes,
                                                    const std::optional<LogPlace>& place) {
  std::string body = R"({"changes":[)";
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (i > 0) body += ',';
    body += json::to_json(changes[i]);
  }
  body += "]";
  auto member = [&](std::string_view name, const std::optional<std::string>& value) {
    // The leading comma is right because "changes" always comes first. The value goes through the
    // JSON writer so that quotes in it are escaped; an absent value adds no member at all.
    if (value) body += ",\"" + std::string(name) + "\":" + json::to_json(json::Value(*value));
  };
  if (place) {
    member("restored_from", place->restored_from);
    member("pushed_to", place->pushed_to);
    member("epoch", place->epoch);
  }
  body += "}";
  return read_answer<api::sync::Pushed>(exchange(client, cloud_post(client, "/sync/v1/push", std::move(body))));
}

// Form encoding of a query value.
std::string query_value(std::string_view text) { return api::percent_encode(text, "-._~"); }

}  // namespace

// The body must already be JSON text, as the content type promises; it is not checked here.
CloudRequest cloud_post(const CloudClient& client, std::string_view path, std::string body) {
  auto request = cloud_request(client, "POST", path);
  request.headers.emplace_back("content-type", "application/json");
  request.body = std::move(body);
  return request;
}

// This is where an HTTP error becomes a Failure, since send hands a 404 back as an ordinary
// answer. A redirect is a refusal too, because send does not tell curl to follow it.
std::expected<std::string, Failure> exchange(const CloudClient& client, const CloudRequest& request) {
  auto answer = send(client, request);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status >= 200 && answer->status <= 299) return std::move(answer->body);
  return std::unexpected(refusal(answer->status, answer->body));
}

// The key to start after travels as percent-encoded JSON, so any type of key fits: table "t" and
// key 5 give "?table=t&after=5". With neither argument the path has no query; copy_clinic asks
// that form first, for the position it stores once the tables are copied.
std::expected<api::sync::Snapshot, Failure> snapshot(const CloudClient& client, const std::optional<std::string>& table,
                                                     const std::optional<json::Value>& after) {
  std::string query;
  if (table) query += "table=" + query_value(*table);
  if (after) query += (query.empty() ? "" : "&") + std::string("after=") + query_value(json::to_json(*after));
  std::string path = "/sync/v1/snapshot" + (query.empty() ? "" : "?" + query);
  return read_answer<api::sync::Snapshot>(exchange(client, cloud_request(client, "GET", path)));
}

// A place adds pushed_to and, if it has one, the epoch. Its restored_from is sent only with a
// push.
std::expected<api::sync::Pulled, Failure> pull(const CloudClient& client, std::string_view after,
                                               const std::optional<LogPlace>& place) {
  std::string path = "/sync/v1/pull?after=" + query_value(after);
  if (place) {
    path += "&pushed_to=" + query_value(place->pushed_to);
    if (place->epoch) path += "&epoch=" + query_value(*place->epoch);
  }
  return read_answer<api::sync::Pulled>(exchange(client, cloud_request(client, "GET", path)));
}

std::expected<api::sync::Pushed, Failure> push(const CloudClient& client, std::span<const api::sync::Change> changes,
                                               const std::optional<LogPlace>& place) {
  return push_body(client, changes, place);
}

std::expected<api::sync::Pushed, Failure> push(const CloudClient& client,
                                               std::span<const api::sync::StoredChange> changes,
                                               const std::optional<LogPlace>& place) {
  return push_body(client, changes, place);
}

// The job is sent as it stands, so the caller has to pass complete JSON.
std::expected<api::sync::MailSent, Failure> mail(const CloudClient& client, std::string job) {
  return read_answer<api::sync::MailSent>(exchange(client, cloud_post(client, "/sync/v1/mail", std::move(job))));
}

std::expected<api::sync::Lease, Failure> lease(const CloudClient& client, const api::sync::LeaseRequest& request) {
  return read_answer<api::sync::Lease>(exchange(client, cloud_post(client, "/sync/v1/lease", json::to_json(request))));
}

std::expected<api::sync::Reserved, Failure> reserve(const CloudClient& client, std::string_view entity,
                                                    std::int32_t count) {
  api::sync::Reserve body{std::string(entity), count};
  return read_answer<api::sync::Reserved>(
      exchange(client, cloud_post(client, "/sync/v1/reserve", json::to_json(body))));
}

// The same type goes both ways: the body carries this PC's key, and the answer's ca_key_pem is the
// one share_clinic_key adopts.
std::expected<api::sync::ClinicKeys, Failure> clinic_keys(const CloudClient& client, std::string_view ca_key_pem) {
  api::sync::ClinicKeys body{std::string(ca_key_pem)};
  return read_answer<api::sync::ClinicKeys>(
      exchange(client, cloud_post(client, "/sync/v1/clinic-keys", json::to_json(body))));
}

// The rows are set into the body unquoted, so they must be JSON themselves: [1,2] gives
// {"rows":[1,2]}, while empty text would give a broken body.
std::expected<api::sync::NumbersTaken, Failure> numbers_taken(const CloudClient& client, std::string_view rows) {
  return read_answer<api::sync::NumbersTaken>(
      exchange(client, cloud_post(client, "/sync/v1/numbers", R"({"rows":)" + std::string(rows) + "}")));
}

// The answer's content is not used, but it must parse as JSON, so a proxy's HTML page with status
// 200 is not taken for the cloud's consent.
std::expected<void, Failure> unpair(const CloudClient& client, const std::optional<std::string>& epoch) {
  auto body = exchange(client, cloud_post(client, "/sync/v1/unpair", json::to_json(api::sync::Unpair{epoch})));
  if (!body) return std::unexpected(std::move(body.error()));
  if (auto parsed = json::parse(*body); !parsed) return std::unexpected(unreadable(parsed.error().what()));
  return {};
}

std::expected<api::sync::AccountChanged, Failure> account(const CloudClient& client,
                                                          const api::sync::AccountChange& change) {
  return read_answer<api::sync::AccountChanged>(
      exchange(client, cloud_post(client, "/sync/v1/account", json::to_json(change))));
}

}  // namespace zizo::workstation::cloud
