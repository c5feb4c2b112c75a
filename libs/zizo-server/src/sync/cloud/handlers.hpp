#pragma once
// The handlers of the cloud's sync routes, one file each. Each is a plain
// function of its service-role transaction, who passed its gate and its body;
// what it needs beyond them (the pool for an audit after the commit, the seal
// key) is bound in by its route's job, made in the handler's file so that the
// route table (routes.cpp) compiles none of the routes' readers and writers.

#include "zizo/api/json/value.hpp"
#include "zizo/api/sync/account.hpp"
#include "zizo/api/sync/change.hpp"
#include "zizo/api/sync/cloud.hpp"
#include "zizo/api/sync/mail.hpp"
#include "zizo/api/sync/wire.hpp"
#include "zizo/server/auth/invitations.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/edge/shapes.hpp"
#include "zizo/server/http_error.hpp"
#include "zizo/server/sync/cloud/area.hpp"
#include "zizo/server/sync/cloud/gate.hpp"
#include "zizo/server/sync/cloud/refusal.hpp"

#include <boost/describe.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zizo::server {
struct AppState;
}

namespace zizo::server::sync::cloud {

template <class T>
using Reply = std::expected<T, HttpError>;

inline constexpr std::string_view kLog = "zizo_server::sync";

// The job of a route a paired workstation calls.
using SyncJob = edge::Job<PairedWorkstation, HttpError>;

// The one column of a statement that asks whether something exists.
struct Found {
  bool found = false;
};
BOOST_DESCRIBE_STRUCT(Found, (), (found))

// A clinic's administrator pairs a PC: a new workstation row and its token;
// the audit follows in a transaction of its own.
Reply<edge::AfterCommit<api::sync::Paired>> pair(const std::shared_ptr<db::Pool>& pool, db::Tx& tx,
                                                 const Caller& administrator, const api::sync::PairRequest& body);
edge::Job<Caller, HttpError> pair_job(std::shared_ptr<db::Pool> pool);

// A workstation ends its pairing: its token stops passing the gate, unless
// the machine asking is not the one it was paired on (409 paired_elsewhere:
// that copy leaves the place of the copy the cloud takes), or the database
// asking is a copy whose epoch another has replaced.
Reply<edge::AfterCommit<api::json::Value>> unpair(const std::shared_ptr<db::Pool>& pool, db::Tx& tx,
                                                  const PairedWorkstation& workstation,
                                                  const edge::OptionalBody<api::sync::Unpair>& body);
SyncJob unpair_job(std::shared_ptr<db::Pool> pool);

// The workstation's report and the clinic's lease.
inline constexpr std::size_t kLongestLan = 64;
Reply<api::sync::Lease> lease(db::Tx& tx, const PairedWorkstation& workstation, const api::sync::LeaseRequest& body);
SyncJob lease_job();

// The clinic's certificate key: the first one sent is kept, sealed with
// `seal_key`, and every caller gets it back.
Reply<api::sync::ClinicKeys> clinic_keys(std::string_view seal_key, db::Tx& tx, const PairedWorkstation& workstation,
                                         const api::sync::ClinicKeys& body);
SyncJob clinic_keys_job(std::string seal_key);

// A block of numbers for offline numbering.
inline constexpr std::int32_t kLargestBlock = 1000;
Reply<api::sync::Reserved> reserve(db::Tx& tx, const PairedWorkstation& workstation, const api::sync::Reserve& body);
SyncJob reserve_job();

// Which of the numbers a workstation's rows carry other rows of the cloud
// hold: asked by a PC whose database started over as a copy of itself.
Reply<api::sync::NumbersTaken> numbers(db::Tx& tx, const PairedWorkstation& workstation,
                                       const api::sync::NumbersHeld& body);
SyncJob numbers_job();

// A workstation's writes, all or none, confined to its clinic.
Reply<api::sync::Pushed> push(db::Tx& tx, const PairedWorkstation& workstation, const api::sync::Push& body);
SyncJob push_job();

// One page of the clinic's log after `after`, without the caller's own writes.
inline constexpr std::int64_t kPullPage = 500;
Reply<api::sync::StoredPulled> pull(db::Tx& tx, const PairedWorkstation& workstation, const edge::WithQuery<>& request);
SyncJob pull_job();

// One page of a synced table of the clinic in key order, after the key
// `after`, with the log position to pull from once the copy is done.
inline constexpr std::size_t kSnapshotPage = 500;
Reply<api::sync::StoredSnapshot> snapshot(db::Tx& tx, const PairedWorkstation& workstation,
                                          const edge::WithQuery<>& request);
SyncJob snapshot_job();

// A change of an account of the workstation's clinic made at the
// workstation: made here, where the accounts are kept, with every row it
// wrote in the answer; made with no origin, so every PC of the clinic pulls
// it, the asking one too. Accepting an invitation checks or hashes the
// password first, with no connection held (prepare_account).
using AccountRequest = edge::WithReady<api::sync::AccountChange, auth::InviteReady>;
std::expected<void, HttpError> prepare_account(const AppState& state, const PairedWorkstation& workstation,
                                               AccountRequest& request);
Reply<api::sync::AccountChanged> account(db::Tx& tx, const PairedWorkstation& workstation,
                                         const AccountRequest& request);
SyncJob account_job(std::shared_ptr<const AppState> state);

// A mail a workstation relays, checked against its clinic and sent once the
// request's transaction has committed.
Reply<edge::AfterCommit<api::sync::MailSent>> mail(const AppState& state, db::Tx& tx,
                                                   const PairedWorkstation& workstation, const api::sync::MailJob& job);
SyncJob mail_job(std::shared_ptr<const AppState> state);

}  // namespace zizo::server::sync::cloud
