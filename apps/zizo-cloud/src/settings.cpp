/*
 * Turns environment variables into one checked Settings value, stopping at the first one it cannot
 * use. Variables are read through the lookup passed in, so the parsing does not depend on the real
 * process environment. The number helpers return the fallback for an unset variable and an error
 * naming the variable for a malformed one. Order matters in places: the public address is built
 * from the address, port and TLS settings, and the secrets path from the data folder, so those are
 * read first.
 */
#include "zizo/cloud/settings.hpp"

#include "zizo/platform/ascii.hpp"

#include <charconv>
#include <cstdlib>

namespace zizo::cloud {
namespace {

// The whole text must be digits: from_chars stops at the x of "8080x", so `end` falls short and it
// is refused, as are a sign or a leading space. "70000" fits in `value` and is caught by the range
// check, before the cast could cut it to 4464.
std::expected<std::uint16_t, std::string> port(const Environment& environment, std::string_view name,
                                               std::uint16_t fallback) {
  auto text = environment(name);
  if (!text) return fallback;
  unsigned value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc{} || end != text->data() + text->size() || value > 65535)
    return std::unexpected(std::string(name) + ": \"" + *text + "\" is not a port number");
  return static_cast<std::uint16_t>(value);
}

// A whole number from 1 to `most`.
std::expected<std::size_t, std::string> count(const Environment& environment, std::string_view name,
                                              std::size_t fallback, std::size_t most = 1'000'000'000) {
  auto text = environment(name);
  if (!text) return fallback;
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // Zero is refused, so it cannot be used to mean "no limit". A number too large for size_t comes
  // back as an error from from_chars. The fallback itself is not checked against `most`.
  if (error != std::errc{} || end != text->data() + text->size() || value < 1 || value > most)
    return std::unexpected(std::string(name) + ": \"" + *text + "\" is not a whole number from 1 to " +
                           std::to_string(most));
  return value;
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// Blank items are dropped: "a, ,b," gives "a" and "b". At the last item `comma` is npos, so substr
// takes the rest of the text and the loop ends there.
std::vector<std::string> comma_list(std::string_view text) {
  std::vector<std::string> items;
  while (true) {
    auto comma = text.find(',');
    auto item = trimmed(text.substr(0, comma));
    if (!item.empty()) items.push_back(std::move(item));
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value || !*value) return std::nullopt;
    return std::string(value);
  };
}

// Checks form only: whether a file can be read, the address listened on or the database reached
// shows later in the start.
std::expected<Settings, std::string> read_settings(const Environment& environment) {
  Settings settings;
  auto data = environment("OSTREL_CLOUD_DATA");
  if (!data) return std::unexpected("OSTREL_CLOUD_DATA: not set (the cloud's data folder)");
  settings.data = *data;
  if (auto address = environment("OSTREL_CLOUD_ADDRESS")) settings.address = *address;
  auto listen_port = port(environment, "OSTREL_CLOUD_PORT", kDefaultPort);
  if (!listen_port) return std::unexpected(listen_port.error());
  settings.port = *listen_port;
  auto db_port = port(environment, "OSTREL_CLOUD_DB_PORT", kDefaultDbPort);
  if (!db_port) return std::unexpected(db_port.error());
  settings.db_port = *db_port;

  settings.tls_cert = environment("OSTREL_CLOUD_TLS_CERT");
  settings.tls_key = environment("OSTREL_CLOUD_TLS_KEY");
  // tls_context in run.cpp reads the key whenever a certificate is set, without testing for it, so
  // it relies on this pairing.
  if (settings.tls_cert.has_value() != settings.tls_key.has_value())
    return std::unexpected("OSTREL_CLOUD_TLS_CERT and OSTREL_CLOUD_TLS_KEY: set both or neither");

  // The scheme is compared in lower case, but the address is kept as written except for its
  // trailing slashes.
  if (auto url = environment("OSTREL_CLOUD_PUBLIC_URL")) {
    auto lower = ascii::lower(*url);
    if (!lower.starts_with("http://") && !lower.starts_with("https://"))
      return std::unexpected("OSTREL_CLOUD_PUBLIC_URL: \"" + *url + "\" is not an http or https address");
    settings.public_url = *url;
    while (settings.public_url.ends_with('/')) settings.public_url.pop_back();
  } else {
    settings.public_url = std::string(settings.tls_cert ? "https://" : "http://") + settings.address + ":" +
                          std::to_string(settings.port);
  }
  if (auto proxies = environment("OSTREL_CLOUD_TRUSTED_PROXIES")) settings.trusted_proxies = comma_list(*proxies);
  settings.database_url = environment("OSTREL_CLOUD_DATABASE_URL");
  if (auto prepared = environment("OSTREL_CLOUD_DB_PREPARED")) {
    auto word = ascii::lower(*prepared);
    if (word != "on" && word != "off")
      return std::unexpected("OSTREL_CLOUD_DB_PREPARED: \"" + *prepared + "\" is neither on nor off");
    settings.prepared_statements = word == "on";
  }
  // The direct address is used only on the outside-database path of the start. With an own cluster
  // it would be silently ignored, so it is refused instead.
  settings.direct_database_url = environment("OSTREL_CLOUD_DIRECT_DATABASE_URL");
  if (settings.direct_database_url && !settings.database_url)
    return std::unexpected("OSTREL_CLOUD_DIRECT_DATABASE_URL: set only with OSTREL_CLOUD_DATABASE_URL");

  struct Bound {
    std::string_view name;
    std::size_t* value;
  };
  // The table below holds pointers to size_t, which a duration is not, so the join time passes
  // through this local and is stored back after the loop.
  std::size_t join_seconds = static_cast<std::size_t>(settings.realtime.join_within.count());
  const Bound bounds[] = {
      {"OSTREL_CLOUD_MAX_CONNECTIONS", &settings.max_connections},
      {"OSTREL_CLOUD_MAX_CONNECTIONS_PER_ADDRESS", &settings.max_connections_per_address},
      {"OSTREL_CLOUD_REALTIME_CHANGES_PER_JOIN", &settings.realtime.changes_per_join},
      {"OSTREL_CLOUD_REALTIME_TOPICS_PER_SOCKET", &settings.realtime.topics_per_socket},
      {"OSTREL_CLOUD_REALTIME_SOCKETS_PER_USER", &settings.realtime.sockets_per_user},
      {"OSTREL_CLOUD_REALTIME_MESSAGE_BYTES", &settings.realtime.message_bytes},
      {"OSTREL_CLOUD_REALTIME_JOIN_SECONDS", &join_seconds},
  };
  for (const auto& bound : bounds) {
    // The current value serves as the fallback, so each default stays where its struct declares
    // it, and a new limit needs only a row in the table.
    auto value = count(environment, bound.name, *bound.value);
    if (!value) return std::unexpected(value.error());
    *bound.value = *value;
  }
  settings.realtime.join_within = std::chrono::seconds(join_seconds);

  // A path given here may lie outside the data folder; load_secrets tries to make its parent
  // folder when it writes a new file.
  auto secrets = environment("OSTREL_CLOUD_SECRETS");
  settings.secrets = secrets ? std::filesystem::path(*secrets) : settings.data / "secrets.json";
  return settings;
}

}  // namespace zizo::cloud
