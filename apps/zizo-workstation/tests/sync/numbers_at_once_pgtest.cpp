// Numbers taken at the same moment on a clinic's two PCs and at the cloud,
// through the numbering functions a desk's registration runs, as the desk's
// signed-in member: no number of a kind is handed out twice, while the PCs
// refill their blocks from the cloud and after the second PC took over.

#include "stations.hpp"
#include "zizo/server/caller.hpp"

#include <boost/describe/class.hpp>

#include <future>
#include <latch>
#include <map>
#include <vector>

namespace zizo::workstation::sync_test {
namespace {

// One number of every kind in one request, as a registration and its receipt take them.
constexpr std::string_view kOneOfEachKind = R"sql(
  select public.allocate_numeric_id($1::uuid, 'patients', 1)::text as patients,
         public.allocate_numeric_id($1::uuid, 'patient_profiles', 1)::text as patient_profiles,
         public.allocate_receipt_serial($1::uuid, 1)::text as receipt,
         public.allocate_mrn($1::uuid) as mrn,
         public.allocate_slip_number($1::uuid) as slip
)sql";

struct Taken {
  std::string patients;
  std::string patient_profiles;
  std::string receipt;
  std::string mrn;
  std::string slip;
};
BOOST_DESCRIBE_STRUCT(Taken, (), (patients, patient_profiles, receipt, mrn, slip))

// Where a desk takes numbers: a database as the server's login, and the
// clinic's member signed in at that desk.
struct TakingDesk {
  std::string where;
  std::shared_ptr<sdb::Pool> database;
  server::Caller member;
  std::string organization;
};

// A PC that spent a block before its next round refilled it refuses the
// registration; the desk tries again until the block is there.
std::expected<Taken, std::string> one_of_each_kind(const TakingDesk& desk) {
  std::expected<Taken, std::string> taken = std::unexpected("not tried");
  zizo::testing::eventually([&] {
    auto tx = server::begin_as(*desk.database, desk.member);
    if (!tx) {
      taken = std::unexpected(tx.error().message);
      return true;
    }
    auto got = tx->one<Taken>(kOneOfEachKind, sdb::uuid(desk.organization));
    if (!got) {
      taken = std::unexpected(got.error().message);
      return !got.error().message.starts_with("WORKSTATION_IDS_EXHAUSTED");
    }
    if (auto committed = tx->commit(); !committed) {
      taken = std::unexpected(committed.error().message);
      return true;
    }
    taken = std::move(*got);
    return true;
  });
  return taken;
}

// MRNs and slips differ only in their sequence: the prefix is the clinic's,
// the slip's date the day's.
std::string sequence_of(const std::string& formatted) { return formatted.substr(formatted.rfind('-') + 1); }

// Every number handed out so far, by kind, with where it was taken.
class Ledger {
 public:
  void add(const std::string& where, const Taken& taken) {
    const std::pair<std::string_view, std::string> numbers[] = {
        {"patients", taken.patients},      {"patient_profiles", taken.patient_profiles},
        {"receipt", taken.receipt},        {"mrn", sequence_of(taken.mrn)},
        {"slip", sequence_of(taken.slip)},
    };
    for (const auto& [kind, number] : numbers) {
      auto [at, added] = taken_[std::string(kind)].emplace(number, where);
      if (!added) ADD_FAILURE() << kind << " " << number << " taken on " << at->second << " and again on " << where;
    }
  }
  std::size_t count(std::string_view kind) const {
    auto found = taken_.find(std::string(kind));
    return found == taken_.end() ? 0 : found->second.size();
  }

 private:
  std::map<std::string, std::map<std::string, std::string>> taken_;
};

constexpr int kDesksPerPlace = 3;
constexpr int kTakesPerDesk = 110;  // 330 of each kind per place: past a block of 300

// Every desk of every place takes its numbers at once.
void take_at_once(const std::vector<TakingDesk>& places, Ledger& ledger) {
  std::latch start(static_cast<std::ptrdiff_t>(places.size()) * kDesksPerPlace);
  std::vector<std::pair<std::string, std::future<std::vector<std::expected<Taken, std::string>>>>> desks;
  for (const auto& place : places) {
    for (int d = 0; d < kDesksPerPlace; ++d) {
      desks.emplace_back(place.where, std::async(std::launch::async, [&] {
                           std::vector<std::expected<Taken, std::string>> all;
                           start.arrive_and_wait();
                           for (int i = 0; i < kTakesPerDesk; ++i) all.push_back(one_of_each_kind(place));
                           return all;
                         }));
    }
  }
  for (auto& [where, desk] : desks) {
    for (const auto& taken : desk.get()) {
      if (taken) {
        ledger.add(where, *taken);
      } else {
        ADD_FAILURE() << where << ": " << taken.error();
      }
    }
  }
}

class NumbersAtOnce : public TwoServes {
 protected:
  TakingDesk pc(const std::string& where, Station& station) {
    return TakingDesk{where, station.login_database(kDesksPerPlace), admin(), organization_};
  }
  TakingDesk cloud() {
    auto database =
        sdb::Pool::open(zizo::testing::cluster().conninfo(cloud_db_) + " user=zizo_api", {.max_connections = 3});
    EXPECT_TRUE(database) << database.error().message;
    return TakingDesk{"the cloud", database ? *database : nullptr, admin(), organization_};
  }
  server::Caller admin() {
    auto user = cloud_value("select id::text from auth.users where email = $1", email_);
    return server::Caller{"authenticated", api::json::Object{{"sub", user}, {"role", "authenticated"}}};
  }
};

// Each place takes 330 numbers of every kind, so each PC spends its first
// blocks of 300 and must have refilled them in its rounds while its desks
// went on taking.
TEST_F(NumbersAtOnce, NeverRepeatOnEitherPcOrTheCloudAcrossATakeover) {
  two_pcs();
  auto cloud_desk = cloud();
  ASSERT_TRUE(cloud_desk.database);
  Ledger ledger;
  take_at_once({pc("W1", w1_pc_), pc("W2", w2_pc_), cloud_desk}, ledger);
  for (auto* station : {&w1_pc_, &w2_pc_}) {
    for (std::string_view kind : {"receipt", "mrn", "slip"})
      EXPECT_GE(station->count(fmt::format("sync: reserved 300 {} numbers from ", kind)), 2)
          << kind << station->output();
  }

  w1_pc_.stop();
  cloud_value("update public.zizo_leases set expires_at = now() - interval '1 second' where organization_id = $1::uuid",
              sdb::uuid(organization_));
  ASSERT_TRUE(zizo::testing::eventually([&] { return w2_pc_.file("role.txt") == "serving"; })) << w2_pc_.output();
  take_at_once({pc("W2 serving", w2_pc_), cloud_desk}, ledger);
  EXPECT_GE(w2_pc_.count("sync: reserved 500 patients numbers from "), 2) << w2_pc_.output();

  for (std::string_view kind : {"patients", "patient_profiles", "receipt", "mrn", "slip"})
    EXPECT_EQ(ledger.count(kind), 5u * kDesksPerPlace * kTakesPerDesk) << kind;
}

}  // namespace
}  // namespace zizo::workstation::sync_test
