// How fast the realtime fan-out hands database changes to many channel
// websockets, against a plain libpq client listening on the same channel in
// the same run. Each round commits a batch of inserts in one transaction;
// PostgreSQL delivers their notifications together at commit, the plain
// client counts them off its connection, and the server's listener turns each
// into one postgres_changes frame for every one of the sockets, which read
// them as a browser would. The figure is notifications per second fully
// delivered (to every socket) as a ratio to notifications per second read by
// the plain client, from the same commit.
//
//   realtime_fan_out_bench [sockets, default 500] [notifications per round, default 500] [rounds, default 5]
//                          [topics per socket, default 1]
//
// With several topics each socket joins each with its own subscription, so a
// notification is one frame per topic: the fan-out's cost per subscription
// shows as the topics grow. The batch times the topics stays within a
// socket's queue of 1,000 frames: more would have the server drop sockets
// that fall behind, as it should.

#include "bench_support.hpp"
#include "zizo/server/db/migrate.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/http/server.hpp"
#include "zizo/server/realtime/listen.hpp"
#include "zizo/server/routes.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/pg_cluster.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <libpq-fe.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using namespace zizo;
namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kSecret = "bench-signing-secret";
constexpr std::string_view kEventStart = R"(["1",null,"realtime:bench-)";

// The event a frame of the bench's topics names, its fourth element: the
// join's "system" frame names postgres_changes too, inside its payload.
std::string_view event_of(std::string_view frame) {
  if (!frame.starts_with(kEventStart)) return {};
  auto rest = frame.substr(kEventStart.size());
  auto topic_end = rest.find(R"(",")");
  if (topic_end == std::string_view::npos) return {};
  rest = rest.substr(topic_end + 3);
  return rest.substr(0, rest.find('"'));
}

std::string join(std::size_t topic) {
  return R"(["1","1","realtime:bench-)" + std::to_string(topic) +
         R"(","phx_join",{"config":{"postgres_changes":[{"event":"INSERT","table":"patients"}]}}])";
}

// Counts until `target`, and when the count is reached.
struct Tally {
  std::atomic<std::size_t> count{0};
  std::atomic<std::size_t> target{0};
  std::atomic<Clock::rep> done_at{0};

  void add() {
    if (count.fetch_add(1, std::memory_order_relaxed) + 1 == target.load(std::memory_order_relaxed))
      done_at.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
  }
  void expect(std::size_t n) {
    done_at = 0;
    count = 0;
    target = n;
  }
  bool done() const { return done_at.load(std::memory_order_acquire) != 0; }
  Clock::time_point when() const { return Clock::time_point(Clock::duration(done_at.load())); }
};

asio::awaitable<void> channel_client(std::uint16_t port, std::string target, std::size_t topics, Tally& events,
                                     Tally& joined) {
  beast::websocket::stream<beast::tcp_stream> socket(co_await asio::this_coro::executor);
  constexpr auto token = asio::as_tuple(asio::use_awaitable);
  auto [connect_error] = co_await socket.next_layer().async_connect(
      asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), token);
  if (connect_error) co_return;
  auto [handshake_error] = co_await socket.async_handshake("127.0.0.1", target, token);
  if (handshake_error) co_return;
  socket.text(true);
  for (std::size_t topic = 0; topic < topics; ++topic) {
    auto frame = join(topic);
    auto [write_error, written] = co_await socket.async_write(asio::buffer(frame), token);
    if (write_error) co_return;
  }
  beast::flat_buffer buffer;
  while (true) {
    auto [error, size] = co_await socket.async_read(buffer, token);
    if (error) co_return;
    std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
    auto event = event_of(text);
    if (event == "postgres_changes")
      events.add();
    else if (event == "system")
      joined.add();
    buffer.consume(buffer.size());
  }
}

// PostgreSQL's own client: LISTEN, then count notifications as they arrive.
void plain_listener(const std::string& conninfo, Tally& notes, std::atomic<bool>& ready, std::atomic<bool>& stop) {
  PGconn* connection = PQconnectdb(conninfo.c_str());
  PQclear(PQexec(connection, "LISTEN zizo_changes"));
  ready = true;
  while (!stop) {
    pollfd watch{PQsocket(connection), POLLIN, 0};
    if (::poll(&watch, 1, 100) <= 0) continue;
    if (!PQconsumeInput(connection)) break;
    while (PGnotify* note = PQnotifies(connection)) {
      notes.add();
      PQfreemem(note);
    }
  }
  PQfinish(connection);
}

bool wait_for(const Tally& tally, std::chrono::seconds limit) {
  auto until = Clock::now() + limit;
  while (!tally.done() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
  return tally.done();
}

}  // namespace

int main(int argc, char** argv) {
  const auto sockets = static_cast<std::size_t>(zizo::bench::argument(argc, argv, 1, 500, 20));
  const auto batch = static_cast<std::size_t>(zizo::bench::argument(argc, argv, 2, 500, 50));
  const int rounds = static_cast<int>(zizo::bench::argument(argc, argv, 3, 5, 1));
  const auto topics = static_cast<std::size_t>(zizo::bench::argument(argc, argv, 4, 1, 1));

  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto name = (*cluster)->create_database("realtime");
  if (!name) return std::fprintf(stderr, "database: %s\n", name.error().c_str()), 1;
  auto admin = server::db::Pool::open((*cluster)->conninfo(*name));
  if (!admin) return std::fprintf(stderr, "admin: %s\n", admin.error().message.c_str()), 1;
  auto scripts = server::db::embedded_scripts();
  if (!scripts) return std::fprintf(stderr, "scripts: %s\n", scripts.error().c_str()), 1;
  if (auto migrated = server::db::migrate(**admin, *scripts); !migrated)
    return std::fprintf(stderr, "migrate: %s\n", migrated.error().c_str()), 1;
  auto lease = (*admin)->acquire().value();
  auto clinic =
      lease->query("insert into public.organizations (name, slug) values ('Bench', 'bench') returning id::text");
  if (!clinic) return std::fprintf(stderr, "clinic: %s\n", clinic.error().message.c_str()), 1;
  const std::string org(clinic->row(0).text(0));

  // Over TCP on the loopback, as a server reaches its database.
  auto api = server::db::Pool::open((*cluster)->tcp_conninfo(*name) + " user=zizo_api");
  if (!api) return std::fprintf(stderr, "api pool: %s\n", api.error().message.c_str()), 1;
  server::Runtime runtime(
      server::RuntimeOptions{bench::env_unsigned("BENCH_IO_THREADS"), bench::env_unsigned("BENCH_BLOCKING_THREADS")});
  auto state = std::make_shared<server::AppState>();
  state->signing_secret = std::string(kSecret);
  state->pool = *api;
  state->runtime = &runtime;
  // Every socket is the one service role's.
  state->config.realtime.sockets_per_user = sockets;
  state->config.realtime.topics_per_socket = topics;
  std::shared_ptr<const server::AppState> shared = state;
  asio::co_spawn(server::io_context(runtime), server::realtime::listen(shared), asio::detached);
  // Every socket comes from the one loopback address, which the server
  // otherwise lets hold only a LAN machine's share of its connections.
  server::http::ServerOptions options{.max_connections = 4 * sockets, .max_connections_per_peer = 4 * sockets};
  auto listening = server::http::Server::listen(
      runtime, std::make_shared<const server::http::Router>(server::router(shared)), "127.0.0.1", 0, options);
  if (!listening) return std::fprintf(stderr, "listen: %s\n", listening.error().c_str()), 1;
  auto server = std::move(*listening);

  api::json::Value claims = api::json::Object{{"role", "service_role"}, {"exp", server::tokens::unix_now() + 3600}};
  auto target = "/realtime/v1/websocket?vsn=2.0.0&apikey=" + server::tokens::sign_jwt(kSecret, claims).value();

  // The clients on threads of their own, apart from the server's.
  Tally events, joined, notes;
  joined.expect(sockets * topics);
  asio::io_context clients;
  for (std::size_t i = 0; i < sockets; ++i)
    asio::co_spawn(clients, channel_client(server->port(), target, topics, events, joined), asio::detached);
  std::vector<std::jthread> client_threads;
  for (int i = 0; i < 2; ++i) client_threads.emplace_back([&] { clients.run(); });
  struct StopClients {
    asio::io_context& clients;
    ~StopClients() { clients.stop(); }
  } stop_clients{clients};
  if (!wait_for(joined, std::chrono::seconds(120))) return std::fprintf(stderr, "the sockets did not all join\n"), 1;

  std::atomic<bool> plain_ready{false}, stop{false};
  std::jthread plain([&] { plain_listener((*cluster)->conninfo(*name), notes, plain_ready, stop); });
  struct StopPlain {
    std::atomic<bool>& stop;
    ~StopPlain() { stop = true; }
  } stop_plain{stop};
  while (!plain_ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The server's listener is up once a first change reaches the sockets.
  for (bool warm = false; !warm;) {
    events.expect(sockets * topics);
    lease->query(
        "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
        " registered_at) values ((select coalesce(max(id), 0) + 1 from public.patients), $1::uuid, 'W',"
        " 'Ada', 'Obi', '30', 'F', '08030000000', now())",
        org);
    warm = wait_for(events, std::chrono::seconds(5));
  }

  std::vector<double> fan_out_rates, plain_rates, ratios;
  for (int round = 0; round < rounds; ++round) {
    notes.expect(batch);
    events.expect(batch * sockets * topics);
    auto started = Clock::now();
    auto made = lease->query(
        "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
        " registered_at) select b.first + n, $1::uuid, 'B-' || (b.first + n), 'Ada', 'Obi', '30', 'F', '08030000000',"
        " now() from generate_series(1, $2::int) n, (select coalesce(max(id), 0) as first from public.patients) b",
        org, static_cast<std::int64_t>(batch));
    if (!made) return std::fprintf(stderr, "insert: %s\n", made.error().message.c_str()), 1;
    if (!wait_for(notes, std::chrono::seconds(120)) || !wait_for(events, std::chrono::seconds(120)))
      return std::fprintf(stderr, "round %d: %zu of %zu frames arrived\n", round, events.count.load(),
                          batch * sockets * topics),
             1;
    double plain_seconds = std::chrono::duration<double>(notes.when() - started).count();
    double fan_out_seconds = std::chrono::duration<double>(events.when() - started).count();
    plain_rates.push_back(batch / plain_seconds);
    fan_out_rates.push_back(batch / fan_out_seconds);
    ratios.push_back(bench::ratio(batch / fan_out_seconds, batch / plain_seconds));
  }
  double fan_out = bench::median(fan_out_rates);
  std::printf("realtime fan-out: %zu sockets of %zu topics, %zu notifications per commit, %d rounds (medians)\n",
              sockets, topics, batch, rounds);
  std::printf("  plain libpq LISTEN client: %.0f notifications/s\n", bench::median(plain_rates));
  std::printf("  fan-out to every socket:   %.0f notifications/s (%.0f frames/s)\n", fan_out,
              fan_out * sockets * topics);
  std::printf("  ratio fan-out / plain:     %.3f\n", bench::median(ratios));
  server->shutdown(std::chrono::milliseconds(0));
  return 0;
}
