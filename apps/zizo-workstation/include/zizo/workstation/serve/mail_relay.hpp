#pragma once
// A workstation never sends e-mail itself: each mail the server wants sent is
// posted to the cloud's /sync/v1/mail, one task per mail, with up to four
// attempts over about 260 seconds. Best effort: nothing is stored and the
// caller never learns the outcome.

#include "zizo/api/sync/mail.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/runtime_asio.hpp"

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace zizo::workstation::serve {

// The jobs and the cloud's answer are the sync's wire types.
namespace mail = api::sync::mail;
using api::sync::MailJob;
using api::sync::MailSent;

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
// afresh for each attempt; each attempt runs on `slow`, the runtime's pool for
// outside calls (server::slow_pool), never on the database-sized blocking pool.
boost::asio::awaitable<void> relay_mail_job(MailJob job, std::shared_ptr<server::db::Pool> admin,
                                            boost::asio::thread_pool& slow, RelaySchedule schedule = {});

// The relay of the serve process's Mailer (server::Mailer::relaying):
// starts relay_mail_job on the runtime and returns at once.
std::function<void(MailJob)> mail_relay_hook(std::shared_ptr<server::db::Pool> admin, server::Runtime& runtime);

}  // namespace zizo::workstation::serve
