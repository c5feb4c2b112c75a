// zizo-cloud: the server in its cloud role. Its settings come from the
// environment (zizo/cloud/settings.hpp); a failure is one line on standard
// error and exit status 1.

#include "zizo/cloud/run.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/runtime_asio.hpp"

#include <cstdio>
#include <string>

int main() {
  using namespace zizo;
  log::install(log::settings_from_environment());
  auto failed = [](const std::string& why) {
    std::string line = "zizo-cloud: " + why + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  };
  auto settings = cloud::read_settings(cloud::process_environment());
  if (!settings) return failed(settings.error());
  server::Runtime runtime;
  auto outcome = server::block_on(runtime, cloud::run(runtime, *settings));
  if (!outcome) return failed(outcome.error());
  return 0;
}
