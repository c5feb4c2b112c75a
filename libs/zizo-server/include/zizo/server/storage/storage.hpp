#pragma once
// Stored files under /storage/v1/object: rows of storage.objects in the
// buckets of storage.buckets.
//
// Upload (POST or PUT /storage/v1/object/{bucket}/{*path}): a signed-in caller
// stores the last file part of a multipart form as `path` of `bucket`, as
// themselves, so the policies on storage.objects decide which names they may
// write; `x-upsert: true` overwrites. The bucket's size limit (and never more
// than 5 MiB) is checked while the form is read, its allowed types after.
//
// Public download (GET /storage/v1/object/public/{bucket}/{*path}): anyone
// reads an object of a public bucket; no token is read. The answer is sent
// with nosniff and a sandboxing CSP, so stored HTML or SVG never runs as a page
// of this server.

#include "zizo/server/caller.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/edge/shapes.hpp"
#include "zizo/server/http/message.hpp"
#include "zizo/server/http/router.hpp"
#include "zizo/server/http_error.hpp"
#include "zizo/server/rest/area.hpp"

#include <cstddef>
#include <expected>
#include <memory>

namespace zizo::server::storage {

inline constexpr std::size_t kLargestFile = 5 * 1024 * 1024;

std::expected<http::Response, HttpError> upload(db::Tx& tx, const Caller& caller, const edge::NoBody&,
                                                const http::Request& request);

// The upload route: a multipart Content-Type without a boundary is refused in
// plain text before any caller is looked at, then the gateway's road.
http::Handler upload_route(const rest::GatewayArea& gateway);

http::Response download_public(db::Pool& pool, const http::Request& request);

}  // namespace zizo::server::storage
