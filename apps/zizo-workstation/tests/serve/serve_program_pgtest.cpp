// The real `zizo-workstation serve` as a clinic PC runs it: its own database in
// a temporary data folder, free ports, HTTPS that trusts only the clinic
// authority, and an orderly stop on SIGINT.

#include "zizo/testing/eventually.hpp"
#include "zizo/workstation/serve/ca.hpp"
#include "zizo/workstation/sync/state.hpp"

#include "serve_program.hpp"

#include <gmock/gmock.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace zizo::workstation::serve_program_test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

using zizo::testing::accepts_connections;
using zizo::testing::http_get;

// The TCP ports the process listens on: its socket descriptors matched with
// the listening sockets of its network namespace.
std::set<std::uint16_t> listening_ports(pid_t pid) {
  // The inode numbers stay text, because they are only compared with the text of the table's inode
  // column.
  std::set<std::string> inodes;
  auto fds = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds)) {
    // A descriptor may close between the listing and this read. The error code then leaves an
    // empty target, which the prefix check skips, where the throwing overload would end the test.
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    // The link reads like "socket:[12345]", 14 characters: 8 for the prefix, and 14 - 9 = 5 digits
    // remain once the closing bracket is left out too.
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  // A set, so a port that is open on both IPv4 and IPv6 counts once.
  std::set<std::uint16_t> ports;
  // IPv6 sockets are listed in tcp6 alone, so both tables are needed. One that cannot be read
  // counts as empty.
  for (const char* table : {"tcp", "tcp6"}) {
    std::istringstream lines(
        platform::read_file(std::filesystem::path("/proc") / std::to_string(pid) / "net" / table).value_or(""));
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      // Splitting on blanks makes the inode the tenth field, since the two queue sizes share one
      // field and so do the timer's two values. The other names only hold their places.
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // State 0A is a listening socket. The table lists the whole namespace, so the inode check
      // drops the sockets of other processes. The port is the hexadecimal part after the colon:
      // "0100007F:0BB8" gives 0x0BB8, which is 3000.
      if (state == "0A" && inodes.contains(inode))
        ports.insert(static_cast<std::uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
    }
  }
  return ports;
}

TEST_F(ServeProgram, ServesBothPortsAndStopsInOrderOnSigint) {
  auto serve = start();
  // Returns once the start is ready or failed, the process has ended or 300 seconds are over.
  // Nothing below may contact the ports before that.
  auto stages = watch_stages(*serve);
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.front(), "database");
  ASSERT_EQ(stages.back(), "ready") << serve->output() << serve->errors();
  auto log = serve->output();
  auto database = log.find("start: database at");
  auto server = log.find("start: server at");
  auto ready = log.find("start: ready at");
  // find() gives npos, the largest value, for a line that is absent. Rising order with the last
  // one found therefore proves that all three lines are there.
  EXPECT_TRUE(database < server && server < ready && ready != std::string::npos) << log;
  EXPECT_THAT(log, HasSubstr(fmt::format("workstation on https port {}, pairing on port {}", tls_port_, http_port_)));
  // The programs come from this computer's PostgreSQL: nothing is downloaded.
  EXPECT_THAT(log, HasSubstr("first start: preparing the database program from this computer's PostgreSQL 15"));
  EXPECT_THAT(log, Not(HasSubstr("150 MB")));

  // The whole set is compared, so an extra listener fails the test as surely as a missing one. The
  // database listens on db_port_ from a process of its own and so does not appear here.
  EXPECT_EQ(listening_ports(serve->pid()), (std::set<std::uint16_t>{http_port_, tls_port_}))
      << "no loopback port of its own besides the two it serves";

  auto ca_file = data_ / "tls" / "ca.crt";
  auto ca_pem = platform::read_file(ca_file);
  ASSERT_TRUE(ca_pem);

  auto plain_health = http_get(http_port_, "/health");
  EXPECT_EQ(plain_health.status, 200);
  EXPECT_EQ(plain_health.body, "ok");

  // An answer at all already proves the certificate: the client trusts only this file and checks
  // the name ostrel-workstation.local.
  auto secure_health = https_get(tls_port_, "/health", ca_file);
  ASSERT_TRUE(secure_health) << secure_health.error();
  EXPECT_EQ(secure_health->response.body, "ok");
  // The client offers h2 first, so this is the server's choice.
  EXPECT_EQ(secure_health->alpn, "http/1.1");
  EXPECT_EQ(secure_health->subject, "/CN=ostrel-workstation.local");
  EXPECT_EQ(secure_health->issuer, "/O=Ostrel/CN=Ostrel workstation");

  // A desk needs the certificate before it can trust the HTTPS port, so the plain port must hand
  // it out too, and both must send exactly the file in the data folder.
  auto plain_ca = http_get(http_port_, "/workstation/ca.crt");
  auto secure_ca = https_get(tls_port_, "/workstation/ca.crt", ca_file);
  ASSERT_TRUE(secure_ca) << secure_ca.error();
  for (const auto* answer : {&plain_ca, &secure_ca->response}) {
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(header(*answer, "content-type"), "application/x-x509-ca-cert");
    EXPECT_EQ(header(*answer, "content-disposition"), "attachment; filename=ostrel-workstation.crt");
    EXPECT_EQ(answer->body, *ca_pem);
  }

  auto steps = http_get(http_port_, "/");
  EXPECT_EQ(steps.status, 200);
  EXPECT_THAT(steps.body, HasSubstr("<title>Pair this desk \u00b7 Ostrel</title>"));
  EXPECT_THAT(steps.body, HasSubstr("href='/workstation/ca.crt'"));
  // The link has to carry the TLS port chosen for this run, not a fixed one.
  EXPECT_THAT(steps.body, HasSubstr(fmt::format("href='https://127.0.0.1:{}/'", tls_port_)));

  // A desk that trusts another authority refuses the workstation.
  // A desk that trusts another clinic's authority (same name, another key) refuses the workstation.
  auto other_ca = root_ / "other-ca.crt";
  // Because both authorities bear the same name, the issuer looks right and only the signature can
  // give the difference away.
  ASSERT_TRUE(platform::replace_file(other_ca, serve::clinic_ca_pem(serve::new_key_pem().value()).value()));
  auto refused = https_get(tls_port_, "/health", other_ca);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("certificate verify failed"));

  serve->interrupt();
  auto status = serve->wait(60s);
  // An empty status means the process was still running after 60 seconds, which is told apart here
  // from a wrong exit code.
  ASSERT_TRUE(status) << "the process did not stop";
  EXPECT_EQ(*status, 0) << serve->errors();
  EXPECT_EQ(serve->errors(), "");
  // PostgreSQL removes postmaster.pid when it shuts down in order, so a file left here would mean
  // it was killed or still runs.
  EXPECT_FALSE(std::filesystem::exists(data_ / "postgres" / "data" / "postmaster.pid")) << "the database stopped";
  EXPECT_FALSE(accepts_connections(db_port_));
  EXPECT_FALSE(accepts_connections(tls_port_));
  EXPECT_FALSE(accepts_connections(http_port_));
}

// What a killed serve left behind, the export's spool folders and pg_dump's
// password files, is gone once the next start is ready; nothing else is, nor
// the spool of a process that still runs (this test's, here).
TEST_F(ServeProgram, WhatAKilledServeLeftBehindIsRemovedAtTheNextStart) {
  namespace fs = std::filesystem;
  const auto tmp = root_ / "tmp";
  // Gives a process id whose owner has surely ended. The child leaves through _exit so that it
  // runs none of the test program's exit handlers, and waitpid reaps it, since an unreaped child
  // would still count as an existing process.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  // The spool folder's name carries the id of the process that made it, which is how a dead
  // owner's folder differs from the running one below. The password files carry no id and lie in
  // two different folders.
  const std::vector<fs::path> leftovers{tmp / fmt::format("zizo-export-{}-Ab12Cd", ended),
                                        data_ / "backups" / ".pgpass-0011223344556677",
                                        data_ / "private" / ".pgpass-8899aabbccddeeff"};
  const auto running = tmp / fmt::format("zizo-export-{}-Ef34Gh", ::getpid());
  fs::create_directories(running);
  // The program has not run yet, so its data folders do not exist and the files need their parents
  // made first. Only the spool is itself a folder.
  for (const auto& path : leftovers) fs::create_directories(path.parent_path());
  fs::create_directories(leftovers[0]);
  std::ofstream(leftovers[0] / "visits.csv") << "id\r\n";
  std::ofstream(leftovers[1]) << "127.0.0.1:1:zizo:postgres:secret\n";
  std::ofstream(leftovers[2]) << "127.0.0.1:1:zizo:postgres:secret\n";
  // Shares the start "zizo-export" but has no process id after it, so a cleanup that matched too
  // loosely would remove it.
  std::ofstream(tmp / "zizo-exports.txt") << "not ours";

  // Points the program at this test's own temporary folder, so that its cleanup meets the files
  // laid out above.
  auto serve = start({{"TMPDIR", tmp.string()}});
  ASSERT_EQ(last_stage(*serve), "ready") << serve->output() << serve->errors();
  for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(tmp / "zizo-exports.txt"));
  EXPECT_TRUE(fs::exists(running)) << "a spool of a process that runs";
  // The test made this folder itself with the default mode, so the start has to narrow an existing
  // folder to its owner (0700), not merely create new ones that way. The mask leaves out bits that
  // are not permissions.
  EXPECT_EQ(fs::status(data_ / "private").permissions() & fs::perms::all, fs::perms::owner_all);
  serve->interrupt();
  EXPECT_TRUE(serve->wait(60s).has_value());
}

TEST_F(ServeProgram, APortAlreadyTakenEndsTheStartInPlainWords) {
  // Close-on-exec keeps the program from inheriting this listener. It must be listening before the
  // start, and on all addresses, so that it clashes with whichever address the program binds.
  int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(http_port_);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);

  auto serve = start();
  // No interrupt is sent: the program has to end by itself. The long limit leaves room for the
  // first start's database work, which comes before the ports.
  auto status = serve->wait(300s);
  ::close(taken);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  // The whole error output is compared, so the failure is reported in this one line and nothing
  // else.
  EXPECT_EQ(serve->errors(), fmt::format("zizo-workstation: port {} is taken: Address already in use\n", http_port_));
  // The status file outlives the process, and its detail is worded for the person at the PC, while
  // the error output names the port and the system's reason.
  auto start_status = startup::read_start_status(data_);
  ASSERT_TRUE(start_status);
  EXPECT_TRUE(start_status->failed);
  EXPECT_EQ(start_status->detail,
            "Another program is using Ostrel's network port. Close it or restart this PC, then try again.");
  EXPECT_THAT(serve->output(), Not(HasSubstr("start: ready")));
  EXPECT_FALSE(std::filesystem::exists(data_ / "postgres" / "data" / "postmaster.pid")) << "the database stopped";
}

// Two runs share one data folder: the first creates the database in which the role is stored, and
// the second reads that role at its start.
TEST_F(ServeProgram, APcThatStandsByOpensNoPort) {
  auto first = start();
  ASSERT_EQ(last_stage(*first), "ready") << first->errors();
  auto admin = database();
  ASSERT_TRUE(sync::sync_state_set(*admin, "role", "standby"));
  // Gives up the test's own connections before the database is asked to stop.
  admin.reset();
  first->interrupt();
  // Comparing the optional with 0 also fails when the process has not ended in time, as an empty
  // optional equals no value.
  ASSERT_EQ(first->wait(60s), 0);

  auto standby = start();
  // Waits for the log line and not for a stage: a standby stays at "server", which is neither
  // ready nor failed, so watch_stages would run its full 300 seconds.
  EXPECT_TRUE(zizo::testing::eventually([&] {
    return standby->output().find("standing by: another workstation serves this clinic") != std::string::npos;
  }));
  // Repeats the check so that a failure prints the output.
  EXPECT_THAT(standby->output(), HasSubstr("standing by: another workstation serves this clinic"));
  EXPECT_THAT(standby->output(), Not(HasSubstr("start: ready")));
  EXPECT_EQ(startup::read_start_status(data_)->stage, "server");
  EXPECT_FALSE(accepts_connections(http_port_));
  EXPECT_FALSE(accepts_connections(tls_port_));
  standby->interrupt();
  EXPECT_EQ(standby->wait(60s), 0) << standby->errors();
}

// A new PC met by a desk, set up through the cloud, then a desk paired by the
// clinic's administrator: the way in, end to end, on the real program.
TEST_F(ServeProgram, TheGuardTheSetupAndDeskPairingOnTheRealProgram) {
  // The runtime must outlive the cloud that uses it, and the cloud the program that calls it.
  // Locals are destroyed in reverse, so this order of declaration matters.
  server::Runtime runtime{server::RuntimeOptions{.io_threads = 1, .blocking_threads = 1}};
  zizo::testing::FakeCloud cloud(runtime);
  auto serve = start({{"OSTREL_CLOUD_URL", cloud.url()}});
  ASSERT_EQ(last_stage(*serve), "ready") << serve->output() << serve->errors();

  // Without a cookie: a browser is sent to pairing, a call is refused.
  auto page = send(page_request("GET", "/", "text/html"));
  EXPECT_EQ(page.status, 303);
  EXPECT_EQ(header(page, "location"), "/workstation/desk");
  // Path and method are the same as above; only the Accept header differs, so that is what picks
  // between redirect and refusal.
  auto call = send(page_request("GET", "/", "application/json"));
  EXPECT_EQ(call.status, 401);
  EXPECT_EQ(call.body, "This desk is not paired with the workstation");

  // Plain HTTP sends an interface call to the same path over HTTPS.
  {
    auto request = zizo::testing::make("GET", "/api/v1/query");
    // The redirect keeps the host the caller used but replaces port 3000 with the TLS port. Status
    // 307 makes the client repeat its method and body, which an interface call depends on.
    request.headers.set("host", "192.0.2.10:3000");
    auto redirect = zizo::testing::LoopbackClient(http_port_).send(request);
    EXPECT_EQ(redirect.status, 307);
    EXPECT_EQ(header(redirect, "location"), fmt::format("https://192.0.2.10:{}/api/v1/query", tls_port_));
  }

  // Not set up: desks go to the setup, whose pairing the cloud first refuses.
  EXPECT_EQ(header(send(form_post("/workstation/desk", "name=a&email=b&password=c")), "location"),
            "/workstation/setup");
  // The sign-in succeeds and only the pairing is refused, so the message shown must come from the
  // second answer.
  cloud.script("/auth/v1/token", {http::json_response(200, R"({"access_token":"access-1"})")});
  cloud.script("/sync/v1/pair", {http::json_response(403, R"({"message":"Not allowed..."})")});
  const std::string setup_body(kServeSetupForm);
  auto refused = send(form_post("/workstation/setup", setup_body));
  EXPECT_EQ(refused.status, 200);
  // The cloud's "Not allowed..." is shown with a single full stop. The refusal is a page with
  // status 200, and no cookie comes with it.
  EXPECT_THAT(refused.body, HasSubstr("<span>Not allowed.</span>"));
  EXPECT_EQ(header(refused, "set-cookie"), "");

  auto first_desk = set_up_through(cloud);
  EXPECT_EQ(cloud.requests().size(), 2u);
  // Works only after a start has written db_key to the secrets file.
  auto admin = database();
  for (auto [key, value] : {std::pair<std::string, std::string>{"cloud_url", cloud.url()},
                            {"organization_id", std::string(kServeOrg)},
                            {"workstation_id", "0190f0c2-7e4b-7000-8000-0000000000d1"}})
    EXPECT_EQ(sync::sync_state_get(*admin, key).value(), value) << key;
  EXPECT_EQ(keychain::read_secrets_file(root_ / "secrets.json").value().at("cloud_token"), "station-token");
  // The desk that did the setup is paired by it and needs no second step. Only the redirect to
  // pairing is ruled out; what "/" answers is not the point here.
  EXPECT_NE(send(page_request("GET", "/", "text/html", "ostrel_desk=" + first_desk)).status, 303);

  // This answer is there to stay unused: the second setup must be turned away before it signs in.
  cloud.script("/auth/v1/token", {http::json_response(200, R"({"access_token":"access-1"})")});
  auto again = send(form_post("/workstation/setup", setup_body));
  EXPECT_EQ(again.status, 303);
  EXPECT_EQ(header(again, "location"), "/");
  EXPECT_TRUE(cloud.requests().empty()) << "a set-up PC never asks the cloud again";

  // The clinic's administrator pairs a second desk.
  add_administrator(*admin, "right horse");
  auto paired = send(form_post("/workstation/desk", "name=Front+desk&email=HEAD%40CLINIC.TEST&password=right+horse"));
  EXPECT_EQ(paired.status, 303);
  EXPECT_EQ(header(paired, "location"), "/");
  auto set_cookie = header(paired, "set-cookie");
  // The expression must match the whole value. The key is 64 hexadecimal digits, the length
  // key_of() cuts out, and 34560000 seconds are 400 days.
  EXPECT_THAT(set_cookie, ::testing::MatchesRegex("ostrel_desk=[0-9a-f]{64}; Path=/; Max-Age=34560000; Secure; "
                                                  "HttpOnly; SameSite=Strict"));
  auto key = key_of(set_cookie);
  auto lease = admin->acquire().value();
  // The row is found by the SHA-256 of the key, not by the key the desk holds, and paired_by must
  // be the administrator whose password was given.
  auto stored = lease->query("select paired_by::text from public.zizo_desks where key_sha256 = $1",
                             server::tokens::sha256_hex(key));
  ASSERT_TRUE(stored && stored->rows() == 1);
  EXPECT_EQ(stored->row(0).text(0), "0190f0c2-7e4b-7000-8000-0000000000e1");
  auto through = send(page_request("GET", "/", "application/json", "ostrel_desk=" + key));
  EXPECT_NE(through.status, 401) << "the desk passes the guard";

  // Every refusal of the form comes back as a page with status 200, so only the text in the body
  // tells them apart.
  auto message = [&](std::string body) {
    auto answer = send(form_post("/workstation/desk", std::move(body)));
    EXPECT_EQ(answer.status, 200);
    return answer.body;
  };
  EXPECT_THAT(message("name=Front&email=head%40clinic.test&password=wrong"),
              HasSubstr("That is not a clinic administrator&#39;s email and password."));
  // 61 letters are one over the limit, and the password is right, so the name alone causes this
  // refusal.
  EXPECT_THAT(message("name=" + std::string(61, 'a') + "&email=head%40clinic.test&password=right+horse"),
              HasSubstr("Give this desk a name of up to 60 letters."));
  // With the one above, these make four wrong passwords, with the overlong name in between. After
  // them even the right password is refused, so the limit outranks a correct sign-in. The order of
  // these posts matters, because they all add to the same run of tries.
  for (int i = 0; i < 3; ++i) message("name=Front&email=head%40clinic.test&password=wrong");
  EXPECT_THAT(message("name=Front&email=head%40clinic.test&password=right+horse"),
              HasSubstr("Too many tries. Wait ten minutes and try again."));
}

}  // namespace
}  // namespace zizo::workstation::serve_program_test
