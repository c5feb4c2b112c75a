// The update checker against a fake cloud and installer host over HTTPS on
// loopback: what it writes in update-status.json, staged/ and notice.json.

#include "release_signer.hpp"

#include "zizo/api/json/read.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/release_key.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/loopback_server.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/workstation/update.hpp"
#include "zizo/workstation/update/checker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>

namespace zizo::workstation::update::test {
namespace {

namespace fs = std::filesystem;
namespace http = server::http;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What the fake cloud answers and what it was asked.
struct CloudScript {
  // Both handlers that read the script lock this while they answer. A test sets the fields between
  // runs, since run_once returns only when the checker has ended.
  std::mutex mutex;
  int status = 200;
  std::string release;
  std::string installer = "the new Ostrel program";
  // Request targets as received, path and query together. Only the version route adds to it, so an
  // installer download does not change the count.
  std::vector<std::string> asked;
};

// The handlers share the script with the test instead of copying it, so a test can change the next
// answer without building another server.
http::Router fake_cloud(std::shared_ptr<CloudScript> script) {
  http::Router routes;
  routes.route(
      "/updates/v1/workstation/{arch}/{version}", {"GET"},
      [script](http::Request& request) {
        std::lock_guard lock(script->mutex);
        script->asked.emplace_back(request.target);
        // A 204 goes out without a body. Other statuses carry the release text, even a 500, so the
        // checker has to go by the status and not by a record that happens to read well.
        if (script->status == 204) return http::empty_response(204);
        return http::json_response(static_cast<std::uint16_t>(script->status), script->release);
      },
      http::Mode::Inline);
  routes.route(
      "/installer", {"GET"},
      [script](http::Request&) {
        std::lock_guard lock(script->mutex);
        return http::text_response(200, script->installer, "application/octet-stream");
      },
      http::Mode::Inline);
  // The address of this route is HTTPS and passes the check on the record. Only the redirect leads
  // to plain HTTP, so this covers an installer address that changes after it was accepted.
  routes.route(
      "/moved", {"GET"},
      [](http::Request&) {
        auto moved = http::empty_response(302);
        moved.headers.set("location", "http://127.0.0.1:1/installer");
        return moved;
      },
      http::Mode::Inline);
  return routes;
}

// The order of the members matters: data_ is built from temp_, and cloud_ from runtime_, script_
// and certificate_, so those must be declared first. Destruction runs the other way, which takes
// the server down before the runtime it works on.
class Checker : public ::testing::Test {
 protected:
  Checker() { std::filesystem::create_directories(data_); }

  // The record the cloud offers: signed unless the test spoils it.
  std::string release(std::string version, std::string url, std::string sha256) const {
    // The signature covers the three strings exactly as passed in. They are then joined into JSON
    // without escaping, so they must hold no quote or backslash. The "stage" member is outside the
    // signature and shows that an unknown member does no harm.
    auto signature = signer_.sign(version, url, sha256);
    return R"({"signature":")" + signature + R"(","url":")" + url + R"(","sha256":")" + sha256 + R"(","version":")" +
           version + R"(","stage":"ignored"})";
  }
  // Digest of the installer as it is at the moment of the call. A test that changes the installer
  // must do so before it builds the release, or the digest will not match the download.
  std::string installer_sha() const { return server::tokens::sha256_hex(script_->installer); }

  // Points the checker at the fake cloud and replaces its identity, health wait and sleep. The
  // lambdas hold this fixture's address, so the options must not outlive it.
  CheckerOptions options() {
    CheckerOptions options;
    options.public_key = signer_.public_hex();
    options.trusted_authority = certificate_.cert_pem;
    options.identity = [this]() -> std::expected<PcIdentity, std::string> {
      // Keeps the status file as it stands when the checker asks who it is. The health wait does
      // the same, so seen_ becomes the order of states on disk during one run.
      seen_.push_back(read_status(data_).value_or(Status{}));
      // The address gets an extra slash at its end. The first test still expects a request target
      // that begins with a single slash, so the checker has to join the two parts cleanly.
      return PcIdentity{cloud_.url("/") + "/", "0193b0a4-9c1e-7d2a-8f3e-2b4c6d8e0f12"};
    };
    options.wait_for_health = [this](std::chrono::seconds limit, std::uint16_t) -> boost::asio::awaitable<bool> {
      seen_.push_back(read_status(data_).value_or(Status{}));
      health_limit_ = limit;
      co_return true;
    };
    options.sleep = [this](std::chrono::milliseconds pause) -> boost::asio::awaitable<void> {
      // Notes the pause and returns at once, so a pause of hours costs the test nothing.
      pauses_.push_back(std::chrono::duration_cast<std::chrono::seconds>(pause));
      co_return;
    };
    // With a single check the checker's loop ends by itself, and block_on in run_once can return.
    // A test of the pauses raises it.
    options.checks = 1;
    return options;
  }

  Status run_once(CheckerOptions checker) {
    server::block_on(runtime_, run_checker(runtime_, data_, 3000, std::move(checker)));
    return read_status(data_).value_or(Status{"<none>", {}, {}});
  }
  Status run_once() { return run_once(options()); }

  std::vector<std::string> states() const {
    std::vector<std::string> words;
    for (const auto& status : seen_) words.push_back(status.state);
    return words;
  }

  testing::TempDir temp_{"zizo-checker"};
  fs::path data_ = temp_.path() / "data";
  ReleaseSigner signer_;
  std::shared_ptr<CloudScript> script_ = std::make_shared<CloudScript>();
  testing::TlsCertificate certificate_ = testing::self_signed_certificate();
  server::Runtime runtime_;
  testing::LoopbackServer cloud_{runtime_, fake_cloud(script_), certificate_};
  std::vector<Status> seen_;
  std::vector<std::chrono::seconds> pauses_;
  std::chrono::seconds health_limit_{0};
};

TEST_F(Checker, StagesASignedReleaseAndTellsTheUser) {
  script_->release = release("0.1.9", cloud_.url("/installer"), installer_sha());
  auto status = run_once();

  // The wait for the local server comes before the question of identity, so "waiting" is recorded
  // first and "checking" second.
  EXPECT_THAT(states(), ElementsAre("waiting", "checking"));
  // At the second record the first check is still under way, so there is no time of a finished
  // check yet.
  EXPECT_EQ(seen_[1].checked_at, std::nullopt);
  // 900 seconds: the checker gives the local server 15 minutes to become healthy.
  EXPECT_EQ(health_limit_, std::chrono::seconds(900));
  EXPECT_EQ(status.state, "ready");
  EXPECT_TRUE(status.checked_at && status.checked_at->ends_with("+00:00"));
  EXPECT_EQ(status.error, std::nullopt);
  ASSERT_EQ(script_->asked.size(), 1u);
  // The path carries the running version, 0.1.8, not the one on offer, and the query carries the
  // workstation id from the identity. The expected text holds for an x86_64 build.
  EXPECT_EQ(script_->asked[0], "/updates/v1/workstation/x86_64/0.1.8?id=0193b0a4-9c1e-7d2a-8f3e-2b4c6d8e0f12");

  auto installer = data_ / "staged" / "Ostrel-Setup-0.1.9.exe";
  EXPECT_EQ(platform::read_file(installer).value_or(""), script_->installer);
  struct stat info {};
  ASSERT_EQ(::stat(installer.c_str(), &info), 0);
  // The exact mode is compared: the installer must be executable, because it is later started as a
  // program.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  // The download goes to this name first. Once the installer is staged under its own name, nothing
  // may be left here.
  EXPECT_FALSE(fs::exists(data_ / "staged" / "download.part"));
  // Compares the exact bytes: two-space indents, this member order, the full path of the installer
  // and no newline at the end.
  EXPECT_EQ(platform::read_file(data_ / "staged" / "ready.json").value_or(""),
            "{\n  \"version\": \"0.1.9\",\n  \"file\": \"" + installer.string() + "\",\n  \"sha256\": \"" +
                installer_sha() + "\"\n}");
  EXPECT_EQ(read_notice(data_).value_or(Notice{}).text, kUpdatedNotice);
  EXPECT_THAT(platform::read_file(data_ / "supervisor.log").value_or(""),
              HasSubstr("update 0.1.9 staged; it loads at the next restart, or from Update now"));
}

TEST_F(Checker, AnUpperCaseDigestWithATrailingBlankMatches) {
  // The digest is signed in upper case with its blank, so the checker must verify the signature on
  // the text as received and may trim and fold case only when it compares digests. Whoever reads
  // ready.json later has to compare in the same way.
  auto sha = installer_sha();
  std::ranges::transform(sha, sha.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  script_->release = release("0.1.9", cloud_.url("/installer"), sha + " ");
  EXPECT_EQ(run_once().state, "ready");
  EXPECT_EQ(read_staged_update(data_).value_or(Ready{}).sha256, sha + " ") << "kept as received";
}

// Each case spoils one thing in an otherwise acceptable offer. They share one data folder, which
// works because a refused offer must leave no partial download, no ready.json and no notice
// behind.
TEST_F(Checker, RefusesWhatDoesNotCheckOut) {
  auto good = [&](std::string url) { return release("0.1.9", std::move(url), installer_sha()); };
  struct Case {
    std::string_view name;
    std::string record;
    std::string_view error;
  };
  auto flipped = good(cloud_.url("/installer"));
  // The searched text, from its opening quote to the quote before the value, is 13 characters
  // long, so this is the index of the first hex digit. In this record the text is found at 1 and
  // the digit is at 14.
  auto at = flipped.find(R"("signature":")") + 13;
  // Always changes the digit and always leaves a valid hex digit, so the record fails on the
  // signature's value and not on its form.
  flipped[at] = flipped[at] == '0' ? '1' : '0';
  auto short_signature = good(cloud_.url("/installer"));
  // The text found begins at the quote that closes the signature, so the two characters before it
  // are the last hex digits. Removing them turns 128 digits into 126, a signature one byte short.
  short_signature.erase(short_signature.find(R"(","url")") - 2, 2);
  // The wrong digest and the bad addresses are signed correctly, so they get past the signature
  // and fail on their own rule. The two localhost look-alikes need the host to be parsed: one only
  // begins with that name, and in the other the real host comes after the @.
  const Case cases[] = {
      {"a flipped signature byte", flipped, kBadSignature},
      {"a signature of 126 digits", short_signature, kBadSignature},
      {"a wrong digest", release("0.1.9", cloud_.url("/installer"), std::string(64, 'a')), kBadDigest},
      {"plain HTTP to another host", release("0.1.9", "http://example.test/installer", installer_sha()), kNotSecure},
      {"a host that begins with localhost", release("0.1.9", "http://localhost.example.test/x", installer_sha()),
       kNotSecure},
      {"localhost as a user part", release("0.1.9", "http://localhost:1@example.test/x", installer_sha()), kNotSecure},
      {"not JSON", "<html>", kNotARecord},
      {"a member twice", R"({"version":"0.1.9","version":"0.1.9","url":"","sha256":"","signature":""})", kNotARecord},
      {"a redirect to plain HTTP", release("0.1.9", cloud_.url("/moved"), installer_sha()), "not supported"},
  };
  for (const auto& c : cases) {
    script_->release = c.record;
    auto status = run_once();
    EXPECT_EQ(status.state, "error") << c.name;
    // Looks for a part of the message, because the redirect case knows only a fragment of its
    // error text.
    EXPECT_THAT(status.error.value_or(""), HasSubstr(std::string(c.error))) << c.name;
    EXPECT_FALSE(fs::exists(data_ / "staged" / "download.part")) << c.name;
    EXPECT_FALSE(fs::exists(data_ / "staged" / "ready.json")) << c.name;
    EXPECT_FALSE(fs::exists(data_ / "notice.json")) << c.name;
  }
}

// The first two cases offer a newer, well-signed 0.1.9, so only the HTTP status makes them
// current. The last is newer too, and only rejected.txt holds it back.
TEST_F(Checker, NothingNewIsCurrent) {
  struct Case {
    std::string_view name;
    int status;
    std::string version;
  };
  const Case cases[] = {
      {"204", 204, "0.1.9"},
      {"500", 500, "0.1.9"},
      {"the running version", 200, "0.1.8"},
      {"an older version", 200, "0.1.7"},
      {"the rejected version", 200, "0.1.10"},
  };
  fs::create_directories(data_ / "staged");
  // The newline at the end is deliberate: the version must match although the file has one.
  ASSERT_TRUE(platform::replace_file(data_ / "staged" / "rejected.txt", "0.1.10\n"));
  for (const auto& c : cases) {
    script_->status = c.status;
    script_->release = release(c.version, cloud_.url("/installer"), installer_sha());
    EXPECT_EQ(run_once().state, "current") << c.name;
  }
  EXPECT_FALSE(fs::exists(data_ / "staged" / "download.part"));
  EXPECT_FALSE(fs::exists(data_ / "staged" / "ready.json"));

  // An older version with a bad signature is an error: the signature is checked first.
  script_->status = 200;
  script_->release = R"({"version":"0.1.7","url":"https://x","sha256":"","signature":"00"})";
  EXPECT_EQ(run_once().error, std::string(kBadSignature));
}

TEST_F(Checker, BoundsTheInstallersSize) {
  auto checker = options();
  // The limit is the installer's exact length, 22 bytes, which must still be accepted. One more
  // character below makes 23, the smallest size that is too large.
  checker.largest_installer = script_->installer.size();
  script_->release = release("0.1.9", cloud_.url("/installer"), installer_sha());
  EXPECT_EQ(run_once(checker).state, "ready") << "exactly the limit";

  script_->installer += "!";
  // Signed again after the installer grew, so the digest matches and only the size can fail. The
  // version goes up as well, because a version already staged would not be downloaded.
  script_->release = release("0.1.10", cloud_.url("/installer"), installer_sha());
  auto status = run_once(checker);
  EXPECT_EQ(status.error, std::string(kTooLarge));
  EXPECT_FALSE(fs::exists(data_ / "staged" / "download.part"));
  // A failed download of 0.1.10 must leave the staged 0.1.9 ready to install.
  EXPECT_EQ(read_staged_update(data_).value_or(Ready{}).version, "0.1.9");
}

TEST_F(Checker, DownloadsANewerReleaseBesideAStagedOne) {
  script_->release = release("0.1.9", cloud_.url("/installer"), installer_sha());
  ASSERT_EQ(run_once().state, "ready");
  // With the installer gone the check still answers "current", so the checker goes by the version
  // in ready.json and does not look for the file.
  fs::remove(data_ / "staged" / "Ostrel-Setup-0.1.9.exe");
  EXPECT_EQ(run_once().state, "current") << "ready.json names it: not downloaded again";

  // A plain-HTTP address of this PC itself is taken, with a port and a path.
  auto local = cloud_.url("/installer");
  local.replace(0, std::string("https://127.0.0.1").size(), "http://localhost");
  script_->release = release("0.1.10", local, installer_sha());
  auto plain = run_once();
  EXPECT_NE(plain.error.value_or(""), kNotSecure) << "the address passes; the fake speaks TLS only";

  script_->release = release("0.1.10", cloud_.url("/installer"), installer_sha());
  // The same version failed just before, and a failed download must not keep it from being staged
  // on the next check.
  EXPECT_EQ(run_once().state, "ready");
  EXPECT_EQ(read_staged_update(data_).value_or(Ready{}).version, "0.1.10");
  EXPECT_TRUE(fs::exists(data_ / "staged" / "Ostrel-Setup-0.1.10.exe"));
}

TEST_F(Checker, PausesAfterEachCheckByItsOutcome) {
  auto checker = options();
  // Two checks have one pause between them, so each run adds one entry to pauses_.
  checker.checks = 2;
  script_->status = 204;
  run_once(checker);
  script_->status = 200;
  script_->release = "not json";
  run_once(checker);
  // After an answer with nothing new the next check is six hours away (21,600 seconds). After an
  // error it is one hour (3,600 seconds).
  EXPECT_THAT(pauses_, ElementsAre(std::chrono::seconds(21'600), std::chrono::seconds(3'600)));
}

TEST_F(Checker, TrustsOnlyTheKeyBuiltIn) {
  script_->release = release("0.1.9", cloud_.url("/installer"), installer_sha());
  auto checker = options();
  // With no key in the options the checker falls back to the one built into the program, and the
  // release above was signed with another.
  checker.public_key.clear();
  EXPECT_EQ(run_once(checker).error, std::string(kBadSignature)) << "the test's own key is not the program's";

  // Skips only what follows; the refusal above has been checked by then in every build.
  if (std::string_view(ZIZO_RELEASE_TEST_KEY).empty()) GTEST_SKIP() << "this build names a real release key";
  ReleaseSigner throwaway(ZIZO_RELEASE_TEST_KEY);
  EXPECT_EQ(throwaway.public_hex(), kReleasePublicKey);
  Release record{"0.1.9", "https://x/y", "ab"};
  record.signature = throwaway.sign(record.version, record.url, record.sha256);
  EXPECT_TRUE(release_signed(record, ""));
}

}  // namespace
}  // namespace zizo::workstation::update::test
