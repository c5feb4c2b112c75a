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
    // One line, whatever the text: libpq's own run over several.
    std::string line = "zizo-cloud: ";
    for (char c : why) {
      bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
      if (!space)
        line += c;
      else if (!line.ends_with(' '))
        line += ' ';
    }
    while (line.ends_with(' ')) line.pop_back();
    line += '\n';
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
