// What moving a clinic's rows through the workstation's sync client costs:
// 100,000 public.patients rows written on one workstation and sent by
// push_changes (pages of 500 log entries), then brought into a second
// workstation by pull_page (pages of 500, each after the round's push), both
// against the cloud's own route table on loopback, in rows per second against libpq's COPY of the same rows
// to the client in the same run. Then the first copy (copy_clinic) of a
// clinic of 1,000,000 rows over twenty synced tables into a new workstation,
// and of one a quarter its size: the time of each and the process's peak
// memory while it ran, which stays flat as the clinic grows.
//
//   sync_client_bench [rows, default 100000] [rows of the copied clinic, default 1000000]
//
// BENCH_IO_THREADS and BENCH_BLOCKING_THREADS override the cloud's runtime defaults.

#include "bench_server.hpp"
#include "clinic_patients.hpp"
#include "clinic_rows.hpp"
#include "zizo/workstation/sync/copy.hpp"
#include "zizo/workstation/sync/number_blocks.hpp"
#include "zizo/workstation/sync/pull.hpp"
#include "zizo/workstation/sync/push.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace zizo;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kClinic = "0190f0c2-7e4b-7000-8000-0000000000c2";

// A PC as pairing left it: the cloud's id for it, and its token.
struct Pc {
  std::string_view id;
  std::string_view token;
};
constexpr Pc kPc1{"0190f0c2-7e4b-7000-8000-0000000001c1", "bench-pc-1"};
constexpr Pc kPc2{"0190f0c2-7e4b-7000-8000-0000000001c2", "bench-pc-2"};

// Visit and person ids come from blocks the cloud hands a clinic's PCs out of
// the counter every clinic shares, as a PC reserves them. The clinic's start
// here, above the copied clinics' (from 10,000,001 and 20,000,001).
constexpr long kFirstId = 30'000'001;
constexpr long kBlock = workstation::sync::kIdBlocks[0].size;
static_assert(workstation::sync::kIdBlocks[0].entity == "patients" &&
              workstation::sync::kIdBlocks[1].entity == "patient_profiles" &&
              workstation::sync::kIdBlocks[1].size == kBlock);

// The first PC was handed as many visit blocks from kFirstId on as its desks'
// `rows` visits took, and one more that it draws from now; the second PC the
// block after those, where its own visits start. Each holds a person block.
long second_pc_visits(int rows) { return kFirstId + (rows / kBlock + 1) * kBlock; }

// The clinic, its two PCs, and the blocks the cloud handed them, recorded as
// it records its reservations, its shared counters past them.
std::string cloud_seed(int rows) {
  return fmt::format(R"sql(
    insert into public.organizations (id, name, slug) values ('{0}', 'Bench Lab', 'bench-lab');
    insert into public.zizo_workstations (id, organization_id, name, token_sha256, paired_by)
    select pc.id, '{0}', 'PC ' || pc.token, encode(sha256(convert_to(pc.token, 'UTF8')), 'hex'), gen_random_uuid()
      from (values ('{1}'::uuid, '{2}'), ('{3}'::uuid, '{4}')) pc (id, token);
    insert into public.zizo_numbers_handed (organization_id, entity, first_id, last_id)
    select '{0}'::uuid, 'patients', f, f + {6} - 1 from generate_series({5}::bigint, {7}, {6}) f
    union all
    select '{0}'::uuid, 'patient_profiles', f, f + {6} - 1 from generate_series({5}::bigint, {5} + {6}, {6}) f;
    insert into public.id_counters (organization_id, entity, next_id)
    values ('00000000-0000-0000-0000-000000000000', 'patients', {7} + {6}),
           ('00000000-0000-0000-0000-000000000000', 'patient_profiles', {5} + 2 * {6});
  )sql",
                     kClinic, kPc1.id, kPc1.token, kPc2.id, kPc2.token, kFirstId, kBlock, second_pc_visits(rows));
}

// The clinic as a copy left it (logged as the cloud's), the PC paired with it
// and holding what is left of its blocks, then its desks' `rows` visits under
// the ids of the first PC's blocks. The cloud's address is stored once it
// serves.
std::string workstation_seed(const Pc& pc, int rows) {
  bool first = pc.id == kPc1.id;
  long visits = first ? kFirstId + rows : second_pc_visits(rows);
  long visits_last = (first ? second_pc_visits(rows) : second_pc_visits(rows) + kBlock) - 1;
  return fmt::format(R"sql(
    set zizo.origin = 'cloud';
    insert into public.organizations (id, name, slug) values ('{0}', 'Bench Lab', 'bench-lab');
    reset zizo.origin;
    insert into public.zizo_sync_state (key, value) values ('organization_id', '{0}'), ('workstation_id', '{1}');
    insert into public.zizo_id_blocks (entity, next_id, last_id)
    values ('patients', {2}, {3}), ('patient_profiles', {4}, {4} + {5} - 1);
  )sql",
                     kClinic, pc.id, visits, visits_last, first ? kFirstId : kFirstId + kBlock, kBlock) +
         bench::patients_seed(kClinic, first ? rows : 0, kFirstId - 1);
}

using Run = bench::RowsRun;

std::size_t count(server::db::Pool& pool, std::string_view sql) {
  auto lease = pool.acquire();
  if (!lease) return 0;
  auto rows = (*lease)->query(sql);
  if (!rows || rows->rows() != 1) return 0;
  return static_cast<std::size_t>(std::atoll(std::string(rows->row(0).text(0)).c_str()));
}

Run push(server::db::Pool& pool, const workstation::cloud::CloudClient& client) {
  Run run;
  auto started = Clock::now();
  for (;;) {
    auto more = workstation::sync::push_changes(pool, client);
    if (!more) {
      run.error = more.error().text();
      break;
    }
    if (!*more) break;
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return run;
}

// As the rounds pull: each round's push, with nothing to send, first trims
// the log of what the last pull applied.
Run pull(server::db::Pool& pool, const workstation::cloud::CloudClient& client) {
  Run run;
  auto started = Clock::now();
  for (;;) {
    if (auto trimmed = workstation::sync::push_changes(pool, client); !trimmed) {
      run.error = trimmed.error().text();
      break;
    }
    auto page = workstation::sync::pull_page(pool, client);
    if (!page) {
      run.error = page.error().text();
      break;
    }
    if (!page->more) break;
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return run;
}

// The process's peak resident memory starts again from what it holds now.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The peak since the last reset, in KiB.
long peak_memory_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  return 0;
}

struct CopyRun {
  Run run;
  long peak_kib = 0;
};

// A clinic of `rows` rows in the cloud, paired with a workstation of its own,
// copied into a new workstation database.
CopyRun first_copy(testing::PgCluster& cluster, server::db::Pool& cloud, const std::string& url, int number,
                   long rows) {
  CopyRun copy;
  auto clinic = fmt::format("0190f0c2-7e4b-7000-8000-0000000000d{}", number);
  auto token = fmt::format("bench-copy-{}", number);
  auto seed = bench::clinic_rows_seed(clinic, token, 10'000'000L * number, rows) + fmt::format(R"sql(
    insert into public.zizo_workstations (organization_id, name, token_sha256, paired_by)
    values ('{}', 'PC', encode(sha256(convert_to('{}', 'UTF8')), 'hex'), gen_random_uuid());
  )sql",
                                                                                               clinic, token);
  auto lease = cloud.acquire();
  if (!lease) return copy.run.error = lease.error().message, copy;
  if (auto seeded = (*lease)->exec_script(seed); !seeded) return copy.run.error = seeded.error().message, copy;
  auto pc = bench::migrated_database(cluster);
  if (!pc) return copy.run.error = pc.error(), copy;
  auto client = workstation::cloud::cloud_client(url, token);
  if (!client) return copy.run.error = client.error(), copy;
  reset_peak_memory();
  auto started = Clock::now();
  auto copied = workstation::sync::copy_clinic(*pc->admin, *client);
  copy.run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  copy.peak_kib = peak_memory_kib();
  if (!copied) copy.run.error = copied.error().text();
  copy.run.rows = count(*pc->admin, R"sql(
    select (select count(*) from public.organizations) + (select count(*) from public.referring_facilities)
         + (select count(*) from public.referring_doctors) + (select count(*) from public.test_prices)
         + (select count(*) from public.radiology_templates) + (select count(*) from public.patient_profiles)
         + (select count(*) from public.patients) + (select count(*) from public.patient_tests)
         + (select count(*) from public.billing_accounts) + (select count(*) from public.billing_ledger_transactions)
         + (select count(*) from public.visit_payments) + (select count(*) from public.receipt_prints)
         + (select count(*) from public.audit_log) + (select count(*) from public.appointments)
         + (select count(*) from public.debt_contacts) + (select count(*) from public.external_department_charges)
         + (select count(*) from public.messaging_consents) + (select count(*) from public.visit_discounts)
         + (select count(*) from public.write_offs) + (select count(*) from public.whatsapp_requests)
  )sql");
  return copy;
}

}  // namespace

int main(int argc, char** argv) {
  int rows = static_cast<int>(zizo::bench::argument(argc, argv, 1, 100'000, 1'000));
  long copy_rows = zizo::bench::argument(argc, argv, 2, 1'000'000, 4'000, 100);

  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto cloud_db = bench::migrated_database(**cluster, cloud_seed(rows));
  if (!cloud_db) return std::fprintf(stderr, "cloud database: %s\n", cloud_db.error().c_str()), 1;
  auto first = bench::migrated_database(**cluster, workstation_seed(kPc1, rows));
  if (!first) return std::fprintf(stderr, "first workstation: %s\n", first.error().c_str()), 1;
  auto second = bench::migrated_database(**cluster, workstation_seed(kPc2, rows));
  if (!second) return std::fprintf(stderr, "second workstation: %s\n", second.error().c_str()), 1;
  auto served = bench::serve_database(**cluster, cloud_db->name, [](server::AppState& state) {
    state.clinic_requests = std::make_shared<server::ClinicRequestCounter>();
    state.sync_service = std::make_shared<const server::SyncService>(server::SyncService{std::string(32, 'k')});
  });
  if (!served) return std::fprintf(stderr, "server: %s\n", served.error().c_str()), 1;
  auto url = "http://127.0.0.1:" + std::to_string((*served)->port());
  for (auto* pc : {&*first, &*second})
    if (auto stored = workstation::sync::sync_state_set(*pc->admin, "cloud_url", url); !stored)
      return std::fprintf(stderr, "cloud address: %s\n", stored.error().c_str()), 1;
  auto pc1 = workstation::cloud::cloud_client(url, kPc1.token);
  auto pc2 = workstation::cloud::cloud_client(url, kPc2.token);
  if (!pc1 || !pc2) return std::fprintf(stderr, "cloud client\n"), 1;

  auto copied = bench::copy_patients(**cluster, first->name, kClinic);
  auto pushed = push(*first->admin, *pc1);
  pushed.rows = count(*cloud_db->admin, "select count(*) from public.patients");
  auto pulled = pull(*second->admin, *pc2);
  pulled.rows = count(*second->admin, "select count(*) from public.patients");

  std::printf("cores                          %u\n", std::thread::hardware_concurrency());
  std::printf("rows of public.patients        %d\n", rows);
  std::printf("COPY to the client             %10.0f rows/s (%zu rows, %.2f s)\n", copied.per_second(), copied.rows,
              copied.seconds);
  for (const auto& [name, run] : {std::pair{"push_changes", pushed}, std::pair{"pull_page", pulled}}) {
    std::printf("%-30s %10.0f rows/s (%zu rows, %.2f s), COPY / client %.1f%s%s\n", name, run.per_second(), run.rows,
                run.seconds, run.per_second() > 0 ? copied.per_second() / run.per_second() : 0.0,
                run.error.empty() ? "" : ", stopped: ", run.error.c_str());
  }
  bool complete = pushed.rows == static_cast<std::size_t>(rows) && pulled.rows == static_cast<std::size_t>(rows);

  std::printf("first copy, %d synced tables:\n", bench::kClinicTables);
  bool copies_complete = true;
  int number = 1;
  for (long clinic_rows : {copy_rows / 4, copy_rows}) {
    auto copy = first_copy(**cluster, *cloud_db->admin, url, number++, clinic_rows);
    std::printf("  %8ld rows                  %10.0f rows/s (%zu rows, %.2f s), peak memory %ld MiB%s%s\n", clinic_rows,
                copy.run.per_second(), copy.run.rows, copy.run.seconds, copy.peak_kib / 1024,
                copy.run.error.empty() ? "" : ", stopped: ", copy.run.error.c_str());
    copies_complete = copies_complete && copy.run.error.empty() && copy.run.rows > 0;
  }
  return complete && copies_complete && pushed.error.empty() && pulled.error.empty() ? 0 : 1;
}
