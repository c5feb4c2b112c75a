/*
 * Feeds fixed libpq messages to connect_failure and checks the state and the text of the error it
 * makes of them, so no server is needed. A login that was refused must come out as 28P01 or 28000,
 * and any other failure here as 08006, whatever state the message itself carried. The text must
 * still read as a plain libpq message, without the verbose additions.
 */
#include "../../src/db/connect_failure.hpp"

#include <gtest/gtest.h>

namespace zizo::server::db {
namespace {

// libpq's verbose messages of failed connections, as PostgreSQL 15 and
// PgBouncer 1.18 answer them: a refused login is told apart by its state,
// everything else stays a failed connection, its text as libpq usually words it.
TEST(ConnectFailure, ARefusedLoginIsToldApartFromADatabaseThatDoesNotAnswer) {
  struct Case {
    std::string_view name;
    // The state, where there is one, stands between the severity and the words, as in "FATAL:
    // 28P01: password ...". Messages made on the client's side, such as "Connection refused", have
    // none.
    std::string_view message;
    // True only for the row where no password was supplied: its message carries no state, yet
    // 28P01 is expected.
    bool needs_password;
    // Not always the state in the message. Both PgBouncer rows carry 08P01, but "SASL
    // authentication failed" becomes 28P01 and "client_login_timeout (server down)" becomes 08006,
    // so the state alone cannot decide.
    std::string_view sqlstate;
    // The message less its state, its LOCATION line and the line break at its end. Breaks and tabs
    // inside it stay, as in the "Connection refused" hint.
    std::string_view text;
  };
  // The first five rows are refused logins, the last four failed connections. With two hosts, the
  // refusal by the last one sets the state, while the text keeps what both answered.
  const Case cases[] = {
      {"a wrong password",
       "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28P01: password authentication failed for "
       "user \"postgres\"\nLOCATION:  auth_failed, auth.c:334\n",
       false, "28P01",
       "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password authentication failed for user "
       "\"postgres\""},
      {"a login the server's rules do not let in",
       "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28000: no pg_hba.conf entry for host "
       "\"10.0.0.5\", user \"zizo\", database \"cloud\", no encryption\nLOCATION:  ClientAuthentication, auth.c:542\n",
       false, "28000",
       "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  no pg_hba.conf entry for host \"10.0.0.5\", "
       "user \"zizo\", database \"cloud\", no encryption"},
      {"a wrong password at PgBouncer",
       "connection to server at \"127.0.0.1\", port 6432 failed: FATAL:  08P01: SASL authentication failed\n", false,
       "28P01", "connection to server at \"127.0.0.1\", port 6432 failed: FATAL:  SASL authentication failed"},
      {"no password where one is asked",
       "connection to server at \"127.0.0.1\", port 5432 failed: fe_sendauth: no password supplied\n", true, "28P01",
       "connection to server at \"127.0.0.1\", port 5432 failed: fe_sendauth: no password supplied"},
      {"the last of two hosts refusing the login",
       "connection to server at \"10.0.0.1\", port 5432 failed: Connection refused\n\tIs the server running on that "
       "host and accepting TCP/IP connections?\nconnection to server at \"10.0.0.2\", port 5432 failed: FATAL:  "
       "28P01: password authentication failed for user \"zizo\"\nLOCATION:  auth_failed, auth.c:334\n",
       false, "28P01",
       "connection to server at \"10.0.0.1\", port 5432 failed: Connection refused\n\tIs the server running on that "
       "host and accepting TCP/IP connections?\nconnection to server at \"10.0.0.2\", port 5432 failed: FATAL:  "
       "password authentication failed for user \"zizo\""},
      {"PgBouncer whose database is down",
       "connection to server at \"127.0.0.1\", port 6432 failed: FATAL:  08P01: client_login_timeout (server down)\n",
       false, "08006",
       "connection to server at \"127.0.0.1\", port 6432 failed: FATAL:  client_login_timeout (server down)"},
      {"a database starting up",
       "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  57P03: the database system is starting up\n"
       "LOCATION:  ProcessStartupPacket, postmaster.c:2404\n",
       false, "08006",
       "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  the database system is starting up"},
      {"a database that is not there",
       "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  3D000: database \"nope\" does not exist\n"
       "LOCATION:  InitPostgres, postinit.c:948\n",
       false, "08006",
       "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  database \"nope\" does not exist"},
      {"no server",
       "connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server running on that host "
       "and accepting TCP/IP connections?\n",
       false, "08006",
       "connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server running on that host "
       "and accepting TCP/IP connections?"},
  };
  for (const auto& c : cases) {
    auto error = connect_failure(c.message, c.needs_password);
    EXPECT_EQ(error.sqlstate, c.sqlstate) << c.name;
    EXPECT_EQ(error.text(), c.text) << c.name;
    // False in every row, even where the message holds a FATAL answer that a server sent.
    EXPECT_FALSE(error.from_server) << c.name;
  }
}

}  // namespace
}  // namespace zizo::server::db
