// What the embedded interface files cost over HTTPS: `wrk` asks for the page
// ("/", answered from the table through the router's fallback) and the style
// sheet ("/look.css", its own route), and for /health on the same listener as
// the yardstick, each run taking turns with the others. The figures are the
// ratios of the two files to /health in one run: the lookup and a copy of the
// file into the answer, around what every answer of that listener costs.
//
//   ui_files_bench [seconds per run, default 10] [wrk connections, default 64]
//
// BENCH_IO_THREADS and BENCH_BLOCKING_THREADS override the runtime's defaults.
//
// On 8 cores shared with other builds (load average about 10), 10 s runs, 48
// connections: /health 53 100, / 57 400 and /look.css 50 100 requests/s;
// ratios 1.08 and 0.94, within the noise of a loaded machine: the files cost
// about what any answer of the listener costs. With 64 connections the
// server's limit of 64 per address closes wrk's surplus ones.

#include "bench_support.hpp"
#include "zizo/server/http/server.hpp"
#include "zizo/server/http/tls.hpp"
#include "zizo/server/routes.hpp"
#include "zizo/server/runtime.hpp"
#include "zizo/testing/tls_certificate.hpp"
#include "zizo/workstation/serve/ui.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zizo;
using bench::median;
using bench::ratio;

const int kRounds = zizo::bench::sized(3, 1);

}  // namespace

int main(int argc, char** argv) {
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 10, 1));
  int connections = static_cast<int>(zizo::bench::argument(argc, argv, 2, 64, 4));

  server::http::Router routes = server::router(std::make_shared<server::AppState>());
  workstation::ui::asset_routes(routes);
  routes.fallback(workstation::ui::fallback, server::http::Mode::Inline);

  auto certificate = testing::self_signed_certificate();
  auto tls = server::http::TlsContext::from_pem(certificate.cert_pem, certificate.key_pem);
  if (!tls) return std::fprintf(stderr, "tls: %s\n", tls.error().c_str()), 1;
  server::Runtime runtime(
      server::RuntimeOptions{bench::env_unsigned("BENCH_IO_THREADS"), bench::env_unsigned("BENCH_BLOCKING_THREADS")});
  auto listening =
      server::http::Server::listen(runtime, std::make_shared<const server::http::Router>(std::move(routes)),
                                   "127.0.0.1", 0, server::http::ServerOptions{.tls = *tls});
  if (!listening) return std::fprintf(stderr, "listen: %s\n", listening.error().c_str()), 1;
  auto url = [&](std::string_view path) { return fmt::format("https://127.0.0.1:{}{}", (*listening)->port(), path); };

  const std::string load = bench::run("cut -d' ' -f1-3 /proc/loadavg");
  std::vector<double> health_runs, page_runs, style_runs;
  for (int round = 0; round < kRounds; ++round) {
    health_runs.push_back(bench::wrk(url("/health"), "", seconds, connections));
    page_runs.push_back(bench::wrk(url("/"), "", seconds, connections));
    style_runs.push_back(bench::wrk(url("/look.css"), "", seconds, connections));
  }
  double health = median(health_runs);
  double page = median(page_runs);
  double style = median(style_runs);

  std::printf("cores                          %u (load average at start %s)\n", std::thread::hardware_concurrency(),
              load.substr(0, load.find('\n')).c_str());
  std::printf("wrk connections                %d (keep-alive), %d s per run, medians of %d\n", connections, seconds,
              kRounds);
  std::printf("GET /health, https             %10.0f requests/s\n", health);
  std::printf("GET /, https                   %10.0f requests/s (%zu bytes)\n", page,
              workstation::ui::serve_ui_file("/").body.size());
  std::printf("GET /look.css, https           %10.0f requests/s (%zu bytes)\n", style,
              workstation::ui::serve_ui_file("/look.css").body.size());
  std::printf("ratio / over /health           %10.2f\n", ratio(page, health));
  std::printf("ratio /look.css over /health   %10.2f\n", ratio(style, health));
  return health > 0 && page > 0 && style > 0 ? 0 : 1;
}
