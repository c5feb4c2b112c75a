#pragma once
// The JSON of the sync requests the cloud reads and of the answers it writes,
// compiled once (src/sync/wire.cpp) rather than in every file of the cloud's
// sync routes: a file that includes this header reads and writes them with the
// JSON toolkit as usual and links that one copy.

#include "zizo/api/json/read.hpp"
#include "zizo/api/json/value.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/sync/account.hpp"
#include "zizo/api/sync/change.hpp"
#include "zizo/api/sync/cloud.hpp"
#include "zizo/api/sync/mail.hpp"

#include <expected>
#include <string>

// The types, each read (a request) or written (an answer) by the cloud.
#define ZIZO_SYNC_WIRE(READ, WRITTEN) \
  READ(sync::PairRequest)             \
  READ(sync::LeaseRequest)            \
  READ(sync::ClinicKeys)              \
  READ(sync::Reserve)                 \
  READ(sync::Push)                    \
  READ(sync::AccountChange)           \
  READ(sync::MailJob)                 \
  WRITTEN(sync::Paired)               \
  WRITTEN(sync::Lease)                \
  WRITTEN(sync::ClinicKeys)           \
  WRITTEN(sync::Reserved)             \
  WRITTEN(sync::Pushed)               \
  WRITTEN(sync::StoredPulled)         \
  WRITTEN(sync::StoredSnapshot)       \
  WRITTEN(sync::AccountChanged)       \
  WRITTEN(sync::MailSent)

namespace zizo::api::json {

#define ZIZO_SYNC_READ(T) extern template std::expected<T, Error> from_value<T>(Value);
#define ZIZO_SYNC_WRITTEN(T) extern template std::string to_json<T>(const T&);
ZIZO_SYNC_WIRE(ZIZO_SYNC_READ, ZIZO_SYNC_WRITTEN)
#undef ZIZO_SYNC_READ
#undef ZIZO_SYNC_WRITTEN

}  // namespace zizo::api::json
