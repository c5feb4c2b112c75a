// zizo-cloud: the server in its cloud role; `zizo-cloud add-owner <email>
// <name>` instead adds the control centre's first owner, the password on
// standard input. Its settings come from the environment
// (zizo/cloud/settings.hpp); a failure is one line on standard error and exit
// status 1.

#include "zizo/cloud/run.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/platform/memory.hpp"
#include "zizo/server/runtime_asio.hpp"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// Standard input whole, less one line ending at its end.
std::string password_from_input() {
  std::string text;
  char chunk[4096];
  while (std::size_t got = std::fread(chunk, 1, sizeof chunk, stdin)) text.append(chunk, got);
  if (text.ends_with('\n')) text.pop_back();
  if (text.ends_with('\r')) text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zizo;
  platform::keep_freed_memory();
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
  if (argc > 1) {
    if (std::string_view(argv[1]) != "add-owner" || argc != 4)
      return failed("usage: zizo-cloud [add-owner <email> <name>], the password on standard input");
    auto added = cloud::add_owner(*settings, argv[2], argv[3], password_from_input());
    if (!added) return failed(added.error());
    return 0;
  }
  server::Runtime runtime;
  auto outcome = server::block_on(runtime, cloud::run(runtime, *settings));
  if (!outcome) return failed(outcome.error());
  return 0;
}
