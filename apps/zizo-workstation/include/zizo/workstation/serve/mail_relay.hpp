#pragma once
// A workstation never sends e-mail itself: each mail the server wants sent is
// posted to the cloud's /sync/v1/mail, one task per mail, with up to four
// attempts over about 260 seconds. Best effort: nothing is stored and the
// caller never learns the outcome.

#include "zizo/server/db/pool.hpp"
#include "zizo/server/runtime_asio.hpp"

#include <boost/describe.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace zizo::workstation::serve {

namespace mail {
struct Code {
  static constexpr std::string_view tag = "code";
  static constexpr std::string_view json_name = "Code";
  std::string email;
  std::string code;
};
BOOST_DESCRIBE_STRUCT(Code, (), (email, code))

struct Recovery {
  static constexpr std::string_view tag = "recovery";
  static constexpr std::string_view json_name = "Recovery";
  std::string email;
};
BOOST_DESCRIBE_STRUCT(Recovery, (), (email))

struct Invite {
  static constexpr std::string_view tag = "invite";
  static constexpr std::string_view json_name = "Invite";
  std::string id;
  std::string email;
  std::string role;
  std::string token;
};
BOOST_DESCRIBE_STRUCT(Invite, (), (id, email, role, token))

struct Report {
  static constexpr std::string_view tag = "report";
  static constexpr std::string_view json_name = "Report";
  std::int64_t visit_id = 0;
};
BOOST_DESCRIBE_STRUCT(Report, (), (visit_id))
}  // namespace mail

// A mail the workstation asks the cloud to send, tagged by "kind". The cloud's
// mail endpoint reads the same form.
struct MailJob : std::variant<mail::Code, mail::Recovery, mail::Invite, mail::Report> {
  using variant::variant;
  static constexpr std::string_view json_name = "MailJob";
  static constexpr std::string_view json_tag = "kind";
};

// The cloud's answer to a mail it took.
struct MailSent {
  static constexpr std::string_view json_name = "MailSent";
  bool sent = false;
};
BOOST_DESCRIBE_STRUCT(MailSent, (), (sent))

struct RelaySchedule {
  // The pause before each attempt, counted from the end of the one before.
  std::array<std::chrono::milliseconds, 4> pauses{std::chrono::seconds(0), std::chrono::seconds(20),
                                                  std::chrono::seconds(60), std::chrono::seconds(180)};
  // Injectable so the schedule is tested without waiting; empty: a real timer.
  std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)> sleep;
};

// The request body: compact JSON, "kind" first.
std::string mail_job_json(const MailJob& job);

// One mail's task: reads cloud_url (sync state) and cloud_token (keychain)
// afresh for each attempt; database and network work go to `blocking`.
boost::asio::awaitable<void> relay_mail_job(MailJob job, std::shared_ptr<server::db::Pool> admin,
                                            boost::asio::thread_pool& blocking, RelaySchedule schedule = {});

// The process-wide hook: starts relay_mail_job on the runtime and returns at once.
std::function<void(MailJob)> mail_relay_hook(std::shared_ptr<server::db::Pool> admin, server::Runtime& runtime);

}  // namespace zizo::workstation::serve
