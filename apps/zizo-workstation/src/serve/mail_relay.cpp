/*
 * Sends emails through the paired cloud in the background. The hook turns each job into a detached
 * coroutine, which waits, posts the job on the slow pool's threads and acts on the outcome: a
 * failure moves on to the next pause, and the other outcomes end the job. The code that calls the
 * hook gets no result back; problems are only logged.
 */
#include "zizo/workstation/serve/mail_relay.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/spawn.hpp"
#include "zizo/workstation/sync/cloud.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace zizo::workstation::serve {
namespace {

namespace asio = boost::asio;
namespace json = api::json;

constexpr std::string_view kLog = "zizo_workstation::serve";

enum class Outcome { Sent, NotConnected, Refused, Failed };

struct Attempt {
  Outcome outcome;
  std::string error;
};

// A 4xx refusal will not change by asking again; 409 (a conflict of the
// moment) may.
bool final_refusal(const cloud::Failure& failure) {
  // For example, 404 and 422 end the job, while 409, 503 and a failure where refused() is false
  // leave it open to another attempt.
  return failure.refused() && failure.status >= 400 && failure.status <= 499 && failure.status != 409;
}

Attempt post_once(server::db::Pool& admin, const std::string& body) {
  auto client = cloud::paired_cloud_client(admin);
  // An error from the lookup counts as Failed and may be retried; a lookup that works but holds no
  // client is NotConnected, which ends the job.
  if (!client) return {Outcome::Failed, "cloud unreachable: " + client.error()};
  if (!*client) return {Outcome::NotConnected, {}};
  auto sent = cloud::mail(**client, body);
  if (!sent) return {final_refusal(sent.error()) ? Outcome::Refused : Outcome::Failed, sent.error().text()};
  return {Outcome::Sent, {}};
}

asio::awaitable<void> timer_sleep(std::chrono::milliseconds pause) {
  if (pause.count() <= 0) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

std::string mail_job_json(const MailJob& job) { return json::to_json(job); }

asio::awaitable<void> relay_mail_job(MailJob job, std::shared_ptr<server::db::Pool> admin, asio::thread_pool& slow,
                                     RelaySchedule schedule) {
  const std::string body = mail_job_json(job);
  auto sleep = schedule.sleep ? schedule.sleep : timer_sleep;
  // The list sets the number of attempts as well as the waits: with timer_sleep, pauses of 0, 5
  // and 30 seconds give up to three attempts, the first at once. An empty list sends nothing.
  for (auto pause : schedule.pauses) {
    co_await sleep(pause);
    Attempt attempt = co_await server::run_blocking(slow, [&] { return post_once(*admin, body); });
    if (attempt.outcome == Outcome::Sent) co_return;
    if (attempt.outcome == Outcome::NotConnected) {
      log::warn(kLog, "mail relay: this PC is not connected to Ostrel; one email not sent");
      co_return;
    }
    if (attempt.outcome == Outcome::Refused) {
      log::warn(kLog, "mail relay: the cloud refused one email: {}", attempt.error);
      co_return;
    }
    log::warn(kLog, "mail relay: {}; trying again", attempt.error);
  }
}

std::function<void(MailJob)> mail_relay_hook(std::shared_ptr<server::db::Pool> admin, server::Runtime& runtime) {
  // The runtime is held by plain reference and must outlive the hook; each coroutine gets its own
  // share of the pool.
  return [admin = std::move(admin), &runtime](MailJob job) {
    server::spawn_logged(server::io_context(runtime).get_executor(),
                         relay_mail_job(std::move(job), admin, server::slow_pool(runtime)), "mail relay");
  };
}

}  // namespace zizo::workstation::serve
