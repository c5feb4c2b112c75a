// Whole sync rounds of two PCs of one clinic against the real cloud: the
// first round's copy, clinic key, number blocks and lease, the role each PC
// takes from it, and the lease kept by a PC whose push fails.

#include "reply_proxy.hpp"
#include "sync_client.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/testing/log_capture.hpp"
#include "zizo/workstation/keychain.hpp"
#include "zizo/workstation/serve/ca.hpp"
#include "zizo/workstation/sync/identity.hpp"
#include "zizo/workstation/sync/loop.hpp"
#include "zizo/workstation/sync/round.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>

namespace zizo::workstation::sync_test {
namespace {

namespace fs = std::filesystem;

// One PC: its clinic database, data folder and keychain, its status and role.
struct Pc {
  SyncDb& db;
  fs::path data;
  serve::SyncStatus status;
  sync::RoleSignal::Writer role = sync::RoleSignal::make({});

  // The process's data folder and keychain become this PC's.
  void use() const {
    ::setenv("OSTREL_WORKSTATION_DATA", data.c_str(), 1);
    ::setenv("OSTREL_WORKSTATION_SECRETS", (data / "secrets.json").c_str(), 1);
  }
  // A missing value and a failed read come back as texts of their own, so a comparison in a test
  // fails showing which of the two it was.
  std::string state(std::string_view key) {
    auto value = sync::sync_state_get(db.admin(), key);
    if (!value) return "<error: " + value.error() + ">";
    return value->value_or("<none>");
  }
  std::string secret(std::string_view name) const {
    // Both PCs live in one process, and the environment says whose keychain is read: without this
    // the secret could be the other PC's.
    use();
    auto value = keychain::secret_get(name);
    if (!value) return "<error: " + value.error() + ">";
    return value->value_or("<none>");
  }
  std::string file(std::string_view name) const {
    auto text = platform::read_file(data / name);
    return text ? *text : "<missing>";
  }
};

// True when the PEM certificate is made for the key of the PEM secret.
bool certifies(const std::string& certificate, const std::string& key_secret) {
  // Text that is no PEM, such as "<missing>" for an absent file, parses to null and gives false
  // before the keys are compared. The comparison is of the certificate's public key with the
  // private key; who signed the certificate is not looked at.
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_text(BIO_new_mem_buf(certificate.data(), int(certificate.size())),
                                                      &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(cert_text.get(), nullptr, nullptr, nullptr),
                                                   &X509_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key_text(BIO_new_mem_buf(key_secret.data(), int(key_secret.size())),
                                                     &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(key_text.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  return cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
}

// Two PCs of one clinic, each with its own database, data folder and token, taking their rounds in
// turn within one process. The environment picks the data folder and keychain, so pair, round and
// secret call use() before they reach the keychain or run the sync.
class SyncRound : public CloudSuite {
 protected:
  void SetUp() override {
    CloudSuite::SetUp();
    folders_ = std::make_unique<zizo::testing::TempDir>("zizo-sync-round");
    w1 = std::make_unique<Pc>(*w1_, folders_->path() / "w1");
    w2 = std::make_unique<Pc>(*w2_, folders_->path() / "w2");
    pair(*w1, cloud_url(), clinic_.token_1);
    pair(*w2, cloud_url(), clinic_.token_2);
  }

  // As the pairing leaves a PC: its cloud, clinic and token, and a network
  // certificate key of its own.
  void pair(Pc& pc, const std::string& url, const std::string& token) {
    fs::create_directories(pc.data);
    pc.use();
    ASSERT_TRUE(keychain::secret_set("cloud_token", token));
    // Each PC starts with a different key, which lets the tests tell whose became the clinic's.
    auto key = serve::new_ca_secret();
    ASSERT_TRUE(key) << key.error();
    ASSERT_TRUE(keychain::secret_set("tls_ca_key", *key));
    ASSERT_TRUE(sync::sync_state_set(pc.db.admin(), "cloud_url", url));
    ASSERT_TRUE(sync::sync_state_set(pc.db.admin(), "organization_id", clinic_.organization_id));
  }

  // "more", "done" or the error text.
  std::string round(Pc& pc) {
    pc.use();
    auto outcome = sync::run_round(pc.db.admin(), pc.status, pc.role, clock_);
    if (!outcome.more) return outcome.more.error().text();
    return *outcome.more ? "more" : "done";
  }
  // Rounds until one has nothing more to do; its text, or the first failure's.
  std::string rounds(Pc& pc) {
    // The limit turns a sync that keeps reporting more into a failed comparison with "done"
    // instead of a test that hangs.
    for (int i = 0; i < 20; ++i) {
      auto done = round(pc);
      if (done != "more") return done;
    }
    return "more after 20 rounds";
  }

  sync::SyncClock clock_ = sync::SyncClock::real();
  std::unique_ptr<zizo::testing::TempDir> folders_;
  std::unique_ptr<Pc> w1;
  std::unique_ptr<Pc> w2;
};

TEST_F(SyncRound, TheFirstRoundsCopyReserveAgreeTheKeyAndPickTheServingPc) {
  // Read before the first round, as a round may replace the key; both PCs are held against it
  // later.
  auto w1_key = w1->secret("tls_ca_key");
  zizo::testing::LogCapture log;
  ASSERT_EQ(rounds(*w1), "done");
  EXPECT_EQ(log.count("info zizo_workstation::sync: sync: reserved "), 6) << log.text();
  EXPECT_EQ(w1->db.value("select string_agg(entity || ' ' || (last_id - next_id + 1), ',' order by entity)"
                         " from public.zizo_id_blocks"),
            "mrn 300,patient_profiles 500,patients 500,receipt 300,slip 300,voucher 50");
  auto seen = w1->status.copy();
  EXPECT_TRUE(seen.paired);
  EXPECT_TRUE(seen.copied);
  EXPECT_FALSE(seen.last_error);
  EXPECT_TRUE(seen.last_sync);
  EXPECT_EQ(seen.role, "serving");
  EXPECT_EQ(w1->file("role.txt"), "serving");
  EXPECT_EQ(w1->file("clinic.txt"), clinic_.organization_id);
  EXPECT_EQ(w1->state("role"), "serving");
  EXPECT_EQ(w1->state("clinic_key_shared"), "1");
  EXPECT_EQ(w1->secret("tls_ca_key"), w1_key) << "the first PC's key becomes the clinic's";
  EXPECT_EQ(w1->role.reader().read(), (sync::Role{.standby = false, .certificate_changes = 0}));
  EXPECT_FALSE(log.has("using the clinic's shared network certificate"));

  ASSERT_EQ(rounds(*w2), "done");
  EXPECT_EQ(log.count("info zizo_workstation::sync: sync: reserved "), 12);
  EXPECT_EQ(w2->file("role.txt"), "standby");
  EXPECT_EQ(w2->status.copy().role, "standby");
  EXPECT_EQ(w2->secret("tls_ca_key"), w1_key) << "the second PC takes the clinic's key";
  EXPECT_EQ(log.count("info zizo_workstation::sync: using the clinic's shared network certificate"), 1);
  EXPECT_EQ(log.count("info zizo_workstation::failover: workstation is now standby"), 1);
  // One certificate change, for the clinic's key that replaced w2's own; w1 kept its key and
  // stayed at 0.
  EXPECT_EQ(w2->role.reader().read(), (sync::Role{.standby = true, .certificate_changes = 1}));
  EXPECT_TRUE(certifies(w2->file("tls/ca.crt"), w1_key)) << "the window trusts the clinic's authority";

  // The two PCs' blocks never overlap.
  auto ranges = [](Pc& pc) {
    // Gives text such as "mrn:1-300,slip:1-300", which the query below takes apart again.
    return pc.db.value(
        "select string_agg(entity || ':' || next_id || '-' || last_id, ',' order by entity)"
        " from public.zizo_id_blocks");
  };
  // The cloud's database serves here just to compare two texts. Ranges of one entity meet when
  // each begins no later than the other ends: 1-300 and 301-600 do not, as 301 is beyond 300,
  // while 1-300 and 300-599 share the number 300.
  auto overlap = cloud_value(
      "select count(*) from (select split_part(a, ':', 1) e, split_part(split_part(a, ':', 2), '-', 1)::bigint f,"
      " split_part(split_part(a, ':', 2), '-', 2)::bigint l from unnest(string_to_array($1, ',')) a) one"
      " join (select split_part(b, ':', 1) e, split_part(split_part(b, ':', 2), '-', 1)::bigint f,"
      " split_part(split_part(b, ':', 2), '-', 2)::bigint l from unnest(string_to_array($2, ',')) b) two"
      " on one.e = two.e and one.f <= two.l and two.f <= one.l",
      ranges(*w1), ranges(*w2));
  EXPECT_EQ(overlap, "0") << ranges(*w1) << " / " << ranges(*w2);

  // Later rounds keep the roles and reserve nothing more.
  ASSERT_EQ(round(*w1), "done");
  ASSERT_EQ(round(*w2), "done");
  EXPECT_EQ(log.count("sync: reserved "), 12);
  // Still the one line w2 wrote in its first rounds: w1 logged no change when it began to serve,
  // and a role that stays the same logs nothing.
  EXPECT_EQ(log.count("workstation is now"), 1);
  EXPECT_EQ(w2->role.reader().read().certificate_changes, 1u);
}

TEST_F(SyncRound, APushTheCloudFailsStillRenewsTheLease) {
  ASSERT_EQ(rounds(*w1), "done");
  ASSERT_EQ(rounds(*w2), "done");
  // Placed between w1 and the cloud after the first rounds, so its counts hold the failing round
  // alone.
  ReplyProxy proxy(cloud_->port());
  ASSERT_TRUE(sync::sync_state_set(w1->db.admin(), "cloud_url", proxy.url()));
  desk_patient(*w1_, clinic_.organization_id);
  // With 5 seconds left on the lease, an expiry more than 100 seconds ahead can come from a
  // renewal alone.
  cloud_value(
      "update public.zizo_leases set expires_at = now() + interval '5 seconds' where organization_id = $1::uuid",
      sdb::uuid(clinic_.organization_id));
  // The cloud still answers the push itself; the proxy puts a 500 in place of that answer.
  proxy.arm("/sync/v1/push", ReplyProxy::Action::Fail);
  EXPECT_EQ(round(*w1), "cloud said 500: Server error");
  EXPECT_EQ(proxy.count("/sync/v1/lease"), 1u) << "the lease is asked for after the failed push";
  EXPECT_EQ(proxy.count("/sync/v1/pull"), 0u) << "nothing after the failed step but the lease";
  EXPECT_EQ(w1->status.copy().role, "serving");
  EXPECT_EQ(cloud_value("select expires_at > now() + interval '100 seconds' from public.zizo_leases"
                        " where organization_id = $1::uuid",
                        sdb::uuid(clinic_.organization_id)),
            "t");
}

TEST_F(SyncRound, APcThatNeverCopiedTheClinicDoesNotWantTheLease) {
  ReplyProxy proxy(cloud_->port());
  ASSERT_TRUE(sync::sync_state_set(w1->db.admin(), "cloud_url", proxy.url()));
  // The rule holds for one request: the first copy is cut off, and the rounds at the end of the
  // test copy through the same proxy.
  proxy.arm("/sync/v1/snapshot", ReplyProxy::Action::Drop);
  EXPECT_TRUE(round(*w1).starts_with("cloud unreachable: ")) << "the copy failed";
  // The lease request is sent even after the failed copy, yet it leaves no lease row at the cloud:
  // the PC asks without wanting it.
  EXPECT_EQ(proxy.count("/sync/v1/lease"), 1u);
  EXPECT_FALSE(w1->status.copy().copied);
  EXPECT_EQ(w1->status.copy().role, "standby") << "not the lease holder without the clinic's data";
  EXPECT_EQ(cloud_value("select count(*) from public.zizo_leases where organization_id = $1::uuid",
                        sdb::uuid(clinic_.organization_id)),
            "0");
  ASSERT_EQ(rounds(*w1), "done");
  EXPECT_EQ(w1->status.copy().role, "serving");
}

TEST_F(SyncRound, ARefusedTokenMarksThePcRevoked) {
  ASSERT_EQ(rounds(*w1), "done");
  ASSERT_TRUE(cloud::unpair(pc1()));
  w1->use();
  // Run directly, since round() would return the text and the test needs the failure itself, to
  // look at its status and to hand it to record_failed_round.
  auto failed = sync::run_round(w1->db.admin(), w1->status, w1->role, clock_).more;
  ASSERT_FALSE(failed);
  ASSERT_TRUE(failed.error().refused_with(401)) << failed.error().text();
  sync::record_failed_round(w1->db.admin(), w1->status, failed.error());
  EXPECT_TRUE(sync::is_revoked(w1->db.admin()));
  EXPECT_EQ(w1->status.copy().last_error, "cloud said 401: Not a paired workstation");
}

TEST_F(SyncRound, OnlyARefusalWith401MarksThePcRevoked) {
  using Kind = cloud::Failure::Kind;
  // Each lacks a part of a 401 refusal: the first has another status, the next two are no
  // refusals, and the last names 401 in its text alone. So the ruling goes by the kind and status,
  // not by the words.
  const sync::StepFailure others[] = {
      cloud::Failure{Kind::refused, 403, "no", {}},
      cloud::Failure{Kind::unreachable, 0, "Connection refused", {}},
      cloud::Failure{Kind::unreadable, 0, "not json", {}},
      std::string("this PC's own failure: cloud said 401"),
  };
  for (const auto& failure : others) {
    sync::record_failed_round(w1->db.admin(), w1->status, failure);
    EXPECT_EQ(w1->state("revoked"), "<none>") << failure.text();
    EXPECT_EQ(w1->status.copy().last_error, failure.text());
  }
}

TEST_F(SyncRound, ARestoredDumpIsCopiedAgainAndItsUnpushedRowsReachTheCloud) {
  // The first check has no recorded identity to compare with, so it stores this database's and
  // answers false; true means a restored one.
  auto checked = sync::check_database_identity(w1->db.admin());
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_FALSE(*checked) << "a database seen first is only recorded";
  ASSERT_EQ(rounds(*w1), "done");
  checked = sync::check_database_identity(w1->db.admin());
  ASSERT_TRUE(checked && !*checked) << "the same database again";

  // As a dump of this clinic restored into another cluster: the sync state
  // names the old database, its positions are the old cluster's.
  auto id = desk_patient(*w1_, clinic_.organization_id);
  ASSERT_TRUE(sync::sync_state_set(w1->db.admin(), "database_identity", "1:2"));
  // A position far ahead: if it were kept, the patient just written would count as pushed and not
  // reach the cloud.
  ASSERT_TRUE(sync::sync_state_set(w1->db.admin(), "pushed_to", "99999999999.5"));
  zizo::testing::LogCapture log;
  checked = sync::check_database_identity(w1->db.admin());
  ASSERT_TRUE(checked && *checked);
  // Pushing begins again from the start, the missing pull position calls for a new copy, and the
  // dropped blocks for new reservations.
  EXPECT_EQ(w1->state("pushed_to"), "0.0");
  EXPECT_EQ(w1->state("pulled_to"), "<none>");
  EXPECT_EQ(w1->db.value("select count(*) from public.zizo_id_blocks"), "0");

  ASSERT_EQ(rounds(*w1), "done");
  EXPECT_EQ(cloud_value("select count(*) from public.patients where id = $1::bigint", id), "1");
  // The capture began after the first copy, so these counts are of the restored database's rounds
  // alone: one copy and six new blocks.
  EXPECT_EQ(log.count("sync: copying the clinic from the cloud"), 1) << log.text();
  EXPECT_EQ(log.count("sync: reserved "), 6) << "blocks used after the dump are never handed out again";
  EXPECT_EQ(w1->db.value("select count(*) from public.zizo_sync_log where origin is null"), "0");
}

}  // namespace
}  // namespace zizo::workstation::sync_test
