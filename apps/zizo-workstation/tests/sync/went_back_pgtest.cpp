// A real PC whose database goes back under it while the clinic goes on at the
// real cloud: its data folder put back from a copy made while it was
// stopped, or its disk cloned to a second PC. Either keeps the database's
// identity, so only the cloud can tell, and no change of the PC is lost
// without a word.

#include "one_station.hpp"

namespace zizo::workstation::sync_test {
namespace {

using zizo::testing::eventually;

constexpr std::string_view kToldApart =
    "so it takes nothing from this copy: work saved on it since then reaches neither the cloud nor the clinic's other "
    "PCs";

class WentBack : public OneStation {
 protected:
  std::string cloud_patients(std::int64_t first, std::int64_t last) {
    return cloud_value(
        "select coalesce(string_agg(id || ' ' || surname, ',' order by id), '') from public.patients"
        " where id between $1::bigint and $2::bigint",
        first, last);
  }
};

TEST_F(WentBack, ADataFolderPutBackFromACopySendsItsNewWorkAndGetsBackWhatItPushedSince) {
  serving();
  // A patient the PC holds when the copy is made, registered at the cloud.
  cloud_value(kVisit, "72000001", clinic(), "WB-1", "Before");
  ASSERT_TRUE(eventually([&] { return pc_value("select count(*) from public.patients where id = 72000001") == "1"; }))
      << w1_pc_.output();
  stop(w1_pc_);
  copy_folder(w1_pc_.data(), w1_pc_.home() / "copy");

  // The PC goes on after the copy, its transactions running ahead as days of
  // work would, and pushes twenty patients, which all reach the cloud.
  w1_pc_.start(to_cloud_1_->url(), "-after-copy");
  ASSERT_TRUE(w1_pc_.ready()) << w1_pc_.output();
  for (int i = 0; i < 300; ++i) pc_value("select pg_catalog.pg_current_xact_id()");
  ASSERT_EQ(pc_value("insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex,"
                     " phone, net_amount, total_amount, paid_amount, payment_status)"
                     " select n, $1, 'WB-' || n, 'Since', 'Obi', '30', 'F', '0803', 0, 0, 0, 'paid'"
                     " from generate_series(72000101, 72000120) n",
                     clinic()),
            "<no row>");
  ASSERT_TRUE(eventually([&] {
    return cloud_value("select count(*) from public.patients where id between 72000101 and 72000120") == "20" &&
           pc_value("select count(*) from public.zizo_sync_log where origin is null") == "0";
  })) << w1_pc_.output();
  stop(w1_pc_);

  copy_folder(w1_pc_.home() / "copy", w1_pc_.data());
  w1_pc_.start(to_cloud_1_->url(), "-put-back");
  ASSERT_TRUE(w1_pc_.ready()) << w1_pc_.output();
  ASSERT_EQ(pc_value(kVisit, "72000002", clinic(), "WB-2", "After"), "<no row>");
  ASSERT_EQ(pc_value("update public.patients set surname = 'Edited' where id = 72000001"), "<no row>");
  EXPECT_TRUE(eventually([&] { return cloud_patients(72000001, 72000002) == "72000001 Edited,72000002 Obi"; }))
      << cloud_patients(72000001, 72000002) << w1_pc_.output();
  EXPECT_TRUE(eventually([&] {
    return pc_value("select count(*) from public.patients where id between 72000101 and 72000120") == "20";
  })) << w1_pc_.output();
  EXPECT_EQ(w1_pc_.count("sync: this database's change log lies behind what the cloud has written from this PC"), 1)
      << w1_pc_.output();

  // Started over, the PC pushes as any other.
  ASSERT_EQ(pc_value(kVisit, "72000003", clinic(), "WB-3", "Later"), "<no row>");
  EXPECT_TRUE(eventually([&] { return cloud_patients(72000003, 72000003) == "72000003 Obi"; })) << w1_pc_.output();
  EXPECT_TRUE(eventually([&] {
    return status().find(R"("set_aside":0,"parked":0,"kept_out":0)") != std::string::npos;
  })) << status();
}

// A PC's disk cloned to a second PC, both working on as one workstation: the
// first runs ahead and registers a patient, then the clone, whose log lies
// below what the cloud wrote from the first, registers one, then the first
// again. Each patient reaches the cloud, or its PC is told with a sentence,
// on its status page and in its log, and still holds the patient to send.
TEST_F(WentBack, AClonedPcsPatientReachesTheCloudOrItsPcIsToldWhy) {
  serving();
  stop(w1_pc_);
  copy_folder(w1_pc_.data(), w2_pc_.data());
  fs::copy_file(w1_pc_.home() / "secrets.json", w2_pc_.home() / "secrets.json", fs::copy_options::overwrite_existing);
  to_cloud_2_ = std::make_unique<ReplyProxy>(cloud_->port());
  w1_pc_.start(to_cloud_1_->url(), "-again");
  w2_pc_.start(to_cloud_2_->url(), "-clone");
  ASSERT_TRUE(w1_pc_.ready()) << w1_pc_.output();
  ASSERT_TRUE(w2_pc_.ready()) << w2_pc_.output();
  auto w2_db = w2_pc_.database();
  struct Turn {
    Station& pc;
    sdb::Pool& db;
    std::string id;
  };
  Turn turns[] = {{w1_pc_, pc_db(), "73000001"}, {w2_pc_, *w2_db, "73000002"}, {w1_pc_, pc_db(), "73000003"}};
  for (int i = 0; i < 500; ++i) value_on(pc_db(), "select pg_catalog.pg_current_xact_id()");
  for (auto& turn : turns) {
    ASSERT_EQ(value_on(turn.db, kVisit, turn.id, clinic(), "CL-" + turn.id, "Clone"), "<no row>") << turn.id;
    auto arrived_or_told = [&] {
      if (cloud_value("select count(*) from public.patients where id = $1::bigint", turn.id) == "1") return true;
      // The clone holds the desks of the PC it was cloned from.
      auto page = turn.pc.call("GET", "/workstation/status", "", {}, w1_pc_.desk_cookie());
      return page && page->body.find(kToldApart) != std::string::npos && turn.pc.count(kToldApart) > 0 &&
             value_on(turn.db,
                      "select count(*) from public.zizo_sync_log where key = jsonb_build_object('id', $1::bigint)",
                      turn.id) != "0";
    };
    EXPECT_TRUE(eventually(arrived_or_told)) << turn.id << "\n" << turn.pc.output();
  }
}

}  // namespace
}  // namespace zizo::workstation::sync_test
