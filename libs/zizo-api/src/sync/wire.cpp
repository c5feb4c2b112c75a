/*
 * Instantiates the JSON reading and writing templates for the sync types, so that other sources
 * can link to them.
 */
#include "zizo/api/sync/wire.hpp"

namespace zizo::api::json {

#define ZIZO_SYNC_READ(T) template std::expected<T, Error> from_value<T>(Value);
#define ZIZO_SYNC_WRITTEN(T) template std::string to_json<T>(const T&);
ZIZO_SYNC_WIRE(ZIZO_SYNC_READ, ZIZO_SYNC_WRITTEN)
#undef ZIZO_SYNC_READ
#undef ZIZO_SYNC_WRITTEN

}  // namespace zizo::api::json
