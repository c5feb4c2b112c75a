#pragma once
// The bodies of the cloud's sync routes that pair a workstation, keep the
// clinic's lease, share its certificate key and reserve number blocks. Members
// a body does not know are skipped.

#include "zizo/api/json/value.hpp"

#include <boost/describe.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::api::sync {

// The header a workstation names its machine in on every sync call, pairing
// included: the marks of its network cards (hashes; none is the card's
// address itself), separated by ",". A disk image or a copied data folder
// carries none of them, so the cloud tells a copy started on another machine
// from the PC it was made on. An earlier PC sends none.
inline constexpr std::string_view kMachineHeader = "x-zizo-machine";

// POST /sync/v1/pair, by the clinic's signed-in administrator. `machine`:
// the pairing PC's marks, as kMachineHeader writes them.
struct PairRequest {
  static constexpr std::string_view json_name = "PairRequest";
  static constexpr std::array<std::string_view, 1> json_omit_empty{"machine"};
  std::string name;
  std::optional<std::string> machine;
};
BOOST_DESCRIBE_STRUCT(PairRequest, (), (name, machine))

struct Paired {
  static constexpr std::string_view json_name = "Paired";
  std::string workstation_id;
  std::string organization_id;
  std::string token;  // shown once; the cloud keeps only its SHA-256
};
BOOST_DESCRIBE_STRUCT(Paired, (), (workstation_id, organization_id, token))

// POST /sync/v1/unpair. `epoch`: the epoch this PC's database syncs under
// (Push), none before its first; the cloud refuses to end the pairing of a
// database whose epoch another copy of the same workstation has replaced, so
// that a copy's disconnect leaves the copy the cloud takes paired. An earlier
// PC sends an empty object.
struct Unpair {
  static constexpr std::string_view json_name = "Unpair";
  static constexpr std::array<std::string_view, 1> json_omit_empty{"epoch"};
  std::optional<std::string> epoch;
};
BOOST_DESCRIBE_STRUCT(Unpair, (), (epoch))

// POST /sync/v1/clinic-keys, asked and answered.
struct ClinicKeys {
  static constexpr std::string_view json_name = "ClinicKeys";
  std::string ca_key_pem;
};
BOOST_DESCRIBE_STRUCT(ClinicKeys, (), (ca_key_pem))

// POST /sync/v1/reserve.
struct Reserve {
  static constexpr std::string_view json_name = "Reserve";
  std::string entity;
  std::int32_t count = 0;
};
BOOST_DESCRIBE_STRUCT(Reserve, (), (entity, count))

struct Reserved {
  static constexpr std::string_view json_name = "Reserved";
  std::int64_t first = 0;
};
BOOST_DESCRIBE_STRUCT(Reserved, (), (first))

// POST /sync/v1/numbers: the rows a PC made since it last settled its log
// that carry a number (its visits and persons, with their uuids, slips and
// MRNs; its receipts' serials; its payout vouchers), each
// {"table": ..., "row": {...}}, asked after its database started over as a
// copy of itself. Answered with the numbers other rows hold at the cloud.
struct NumbersHeld {
  static constexpr std::string_view json_name = "NumbersHeld";
  std::vector<json::Value> rows;
};
BOOST_DESCRIBE_STRUCT(NumbersHeld, (), (rows))

struct TakenNumber {
  static constexpr std::string_view json_name = "TakenNumber";
  std::string table;
  json::Value key;
  std::string column;
};
BOOST_DESCRIBE_STRUCT(TakenNumber, (), (table, key, column))

struct NumbersTaken {
  static constexpr std::string_view json_name = "NumbersTaken";
  std::vector<TakenNumber> taken;
};
BOOST_DESCRIBE_STRUCT(NumbersTaken, (), (taken))

// The workstation's state, sent with its lease request.
struct PcReport {
  static constexpr std::string_view json_name = "PcReport";
  std::string version;
  std::int64_t backlog = 0;
  std::optional<std::int64_t> backup_age_s;
  std::int64_t clock = 0;  // the workstation's clock, seconds since 1970
  std::optional<std::int64_t> free_disk_mb;
};
BOOST_DESCRIBE_STRUCT(PcReport, (), (version, backlog, backup_age_s, clock, free_disk_mb))

// POST /sync/v1/lease.
struct LeaseRequest {
  static constexpr std::string_view json_name = "LeaseRequest";
  bool want = false;
  std::optional<std::string> lan;
  std::optional<PcReport> report;
};
BOOST_DESCRIBE_STRUCT(LeaseRequest, (), (want, lan, report))

// `paired_here`: whether the asking PC is the machine its pairing was made
// on; left out for a PC that names no machine, and by an earlier cloud.
struct Lease {
  static constexpr std::string_view json_name = "Lease";
  static constexpr std::array<std::string_view, 1> json_omit_empty{"paired_here"};
  bool yours = false;
  std::optional<std::string> holder;
  std::optional<std::string> holder_lan;
  std::optional<std::string> roll_back;
  std::optional<bool> paired_here;
};
BOOST_DESCRIBE_STRUCT(Lease, (), (yours, holder, holder_lan, roll_back, paired_here))

}  // namespace zizo::api::sync
