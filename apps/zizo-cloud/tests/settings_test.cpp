/*
 * Checks how read_settings turns environment variables into the cloud's settings, and how
 * cloud_config joins those with the secrets into the server's configuration. The variables come
 * through a lookup function over a map, so the process's real environment is neither read nor
 * changed. One test sets the data folder alone and sees the defaults, one sets values throughout
 * and follows them into the configuration, and one goes through inputs that must be refused with
 * an exact message.
 */
#include "zizo/cloud/settings.hpp"
#include "zizo/cloud/run.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zizo::cloud {
namespace {

// The returned lookup owns the map, so it stays valid after the caller's temporary is gone. A name
// not in the map gives nullopt, which keeps "not set" apart from "set to an empty string".
Environment environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// The data folder is the one variable without a default: it is given here, and its absence is the
// first refusal in the last test.
TEST(CloudSettings, DefaultsBesideTheDataFolder) {
  auto settings = read_settings(environment({{"OSTREL_CLOUD_DATA", "/srv/cloud"}}));
  ASSERT_TRUE(settings.has_value()) << settings.error();
  EXPECT_EQ(settings->data, "/srv/cloud");
  EXPECT_EQ(settings->address, "127.0.0.1");
  EXPECT_EQ(settings->port, kDefaultPort);
  // With no public URL set, it is made from the listening address and port, over plain http.
  EXPECT_EQ(settings->public_url, "http://127.0.0.1:8080");
  EXPECT_TRUE(settings->trusted_proxies.empty());
  EXPECT_FALSE(settings->database_url.has_value());
  EXPECT_EQ(settings->db_port, kDefaultDbPort);
  EXPECT_TRUE(settings->prepared_statements);
  EXPECT_FALSE(settings->tls_cert.has_value());
  // The secrets file goes inside the data folder unless a path of its own is given.
  EXPECT_EQ(settings->secrets, "/srv/cloud/secrets.json");
  EXPECT_FALSE(settings->direct_database_url.has_value());
  EXPECT_EQ(settings->max_connections, 512u);
  // Half the total of 512, so by default one address cannot take up all the connections.
  EXPECT_EQ(settings->max_connections_per_address, 256u);
  EXPECT_EQ(settings->realtime.changes_per_join, 100u);
  EXPECT_EQ(settings->realtime.topics_per_socket, 20u);
  EXPECT_EQ(settings->realtime.sockets_per_user, 32u);
  EXPECT_EQ(settings->realtime.message_bytes, 65536u);
  EXPECT_EQ(settings->realtime.join_within, std::chrono::seconds(30));
}

// The limits given here all differ from their defaults (4000 for 512, 7 for 100, 11 seconds for
// 30), so a variable that was ignored, or read into the wrong field, would show.
TEST(CloudSettings, ReadsEverySetting) {
  auto settings = read_settings(environment({
      {"OSTREL_CLOUD_DATA", "/srv/cloud"},
      {"OSTREL_CLOUD_ADDRESS", "0.0.0.0"},
      {"OSTREL_CLOUD_PORT", "9000"},
      {"OSTREL_CLOUD_PUBLIC_URL", "https://ostrel.example/"},
      {"OSTREL_CLOUD_TRUSTED_PROXIES", " 10.0.0.2, 10.0.0.3 ,,"},
      {"OSTREL_CLOUD_DATABASE_URL", "postgresql://cloud@db/ostrel"},
      {"OSTREL_CLOUD_DB_PORT", "6000"},
      {"OSTREL_CLOUD_DB_PREPARED", "off"},
      {"OSTREL_CLOUD_TLS_CERT", "/etc/cloud.crt"},
      {"OSTREL_CLOUD_TLS_KEY", "/etc/cloud.key"},
      {"OSTREL_CLOUD_SECRETS", "/etc/cloud-secrets.json"},
      {"OSTREL_CLOUD_DIRECT_DATABASE_URL", "postgresql://cloud@db-direct/ostrel"},
      {"OSTREL_CLOUD_MAX_CONNECTIONS", "4000"},
      {"OSTREL_CLOUD_MAX_CONNECTIONS_PER_ADDRESS", "900"},
      {"OSTREL_CLOUD_REALTIME_CHANGES_PER_JOIN", "7"},
      {"OSTREL_CLOUD_REALTIME_TOPICS_PER_SOCKET", "8"},
      {"OSTREL_CLOUD_REALTIME_SOCKETS_PER_USER", "9"},
      {"OSTREL_CLOUD_REALTIME_MESSAGE_BYTES", "10000"},
      {"OSTREL_CLOUD_REALTIME_JOIN_SECONDS", "11"},
  }));
  ASSERT_TRUE(settings.has_value()) << settings.error();
  EXPECT_EQ(settings->address, "0.0.0.0");
  EXPECT_EQ(settings->port, 9000);
  // The trailing slash of the value given is dropped.
  EXPECT_EQ(settings->public_url, "https://ostrel.example");
  EXPECT_EQ(settings->trusted_proxies, (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(settings->database_url, "postgresql://cloud@db/ostrel");
  EXPECT_EQ(settings->db_port, 6000);
  EXPECT_FALSE(settings->prepared_statements);
  EXPECT_EQ(settings->tls_cert, "/etc/cloud.crt");
  EXPECT_EQ(settings->tls_key, "/etc/cloud.key");
  EXPECT_EQ(settings->secrets, "/etc/cloud-secrets.json");
  EXPECT_EQ(settings->direct_database_url, "postgresql://cloud@db-direct/ostrel");
  EXPECT_EQ(settings->max_connections, 4000u);
  EXPECT_EQ(settings->max_connections_per_address, 900u);

  // The same settings go on into the server's configuration, where the mail key comes from the
  // secrets and not from the environment.
  auto config = cloud_config(*settings, Secrets{.signing_key = "s", .db_key = "d", .seal_key = "k", .brevo_key = "b"});
  EXPECT_EQ(config.public_url, "https://ostrel.example");
  // The site address and the single allowed redirect have no variable in this test; both follow
  // the public URL, already without its slash.
  EXPECT_EQ(config.site_url, "https://ostrel.example");
  EXPECT_EQ(config.redirect_urls, std::vector<std::string>{"https://ostrel.example"});
  EXPECT_EQ(config.trusted_proxies, settings->trusted_proxies);
  EXPECT_EQ(config.brevo_key, "b");
  EXPECT_EQ(config.realtime.changes_per_join, 7u);
  EXPECT_EQ(config.realtime.topics_per_socket, 8u);
  EXPECT_EQ(config.realtime.sockets_per_user, 9u);
  EXPECT_EQ(config.realtime.message_bytes, 10000u);
  EXPECT_EQ(config.realtime.join_within, std::chrono::seconds(11));
}

TEST(CloudSettings, RefusesWhatCannotBeUsed) {
  // One environment and the whole message it must bring.
  struct Case {
    std::map<std::string, std::string> env;
    std::string error;
  };
  const std::string data = "/srv/cloud";
  // After the first, each case sets the data folder and one further variable, so the error can
  // only be about that one. The values sit at the edges: 65536 is one above the highest port, 0 is
  // one below the lowest limit, and "64k" begins with digits but is not a number as a whole. "no"
  // is refused rather than taken for "off", and a certificate without its key is refused as half a
  // pair.
  const Case cases[] = {
      {{}, "OSTREL_CLOUD_DATA: not set (the cloud's data folder)"},
      {{{"OSTREL_CLOUD_DATA", data}, {"OSTREL_CLOUD_PORT", "http"}},
       "OSTREL_CLOUD_PORT: \"http\" is not a port number"},
      {{{"OSTREL_CLOUD_DATA", data}, {"OSTREL_CLOUD_PORT", "65536"}},
       "OSTREL_CLOUD_PORT: \"65536\" is not a port number"},
      {{{"OSTREL_CLOUD_DATA", data}, {"OSTREL_CLOUD_DB_PORT", "-1"}},
       "OSTREL_CLOUD_DB_PORT: \"-1\" is not a port number"},
      {{{"OSTREL_CLOUD_DATA", data}, {"OSTREL_CLOUD_TLS_CERT", "/etc/c.crt"}},
       "OSTREL_CLOUD_TLS_CERT and OSTREL_CLOUD_TLS_KEY: set both or neither"},
      {{{"OSTREL_CLOUD_DATA", data}, {"OSTREL_CLOUD_PUBLIC_URL", "ostrel.example"}},
       "OSTREL_CLOUD_PUBLIC_URL: \"ostrel.example\" is not an http or https address"},
      {{{"OSTREL_CLOUD_DATA", data}, {"OSTREL_CLOUD_DB_PREPARED", "no"}},
       "OSTREL_CLOUD_DB_PREPARED: \"no\" is neither on nor off"},
      {{{"OSTREL_CLOUD_DATA", data}, {"OSTREL_CLOUD_DIRECT_DATABASE_URL", "postgresql://db/ostrel"}},
       "OSTREL_CLOUD_DIRECT_DATABASE_URL: set only with OSTREL_CLOUD_DATABASE_URL"},
      {{{"OSTREL_CLOUD_DATA", data}, {"OSTREL_CLOUD_MAX_CONNECTIONS_PER_ADDRESS", "0"}},
       "OSTREL_CLOUD_MAX_CONNECTIONS_PER_ADDRESS: \"0\" is not a whole number from 1 to 1000000000"},
      {{{"OSTREL_CLOUD_DATA", data}, {"OSTREL_CLOUD_REALTIME_MESSAGE_BYTES", "64k"}},
       "OSTREL_CLOUD_REALTIME_MESSAGE_BYTES: \"64k\" is not a whole number from 1 to 1000000000"},
  };
  for (const auto& c : cases) {
    auto settings = read_settings(environment(c.env));
    // Stops here if the input was accepted, since a result that holds a value has no error to
    // read; the expected message says which case it was.
    ASSERT_FALSE(settings.has_value()) << c.error;
    // Compared in full, as the message names the variable and quotes the value that whoever runs
    // the cloud has to correct.
    EXPECT_EQ(settings.error(), c.error);
  }
}

}  // namespace
}  // namespace zizo::cloud
