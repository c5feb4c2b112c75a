/*
 * Stores a file sent as form data in a bucket. The role, the form and the bucket's own size and
 * type limits are checked before one statement inserts the row or, if the caller asks, overwrites
 * it. A missing bucket is not refused when it is looked up: the insert then writes no row, which
 * gives the same 409 as a name already taken. The route wraps this job and turns away a bad
 * boundary before the job is reached.
 */
#include "zizo/api/json/read.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/server/rest/gateway_statement.hpp"
#include "zizo/server/storage/multipart.hpp"
#include "zizo/server/storage/storage.hpp"

#include <boost/describe.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace zizo::server::storage {
namespace {

struct Bucket {
  std::optional<std::int64_t> file_size_limit;
  std::optional<std::string> allowed_mime_types;  // a JSON array of texts
};
BOOST_DESCRIBE_STRUCT(Bucket, (), (file_size_limit, allowed_mime_types))

struct Stored {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(Stored, (), (id))

constexpr std::string_view kBucket =
    "select file_size_limit, array_to_json(allowed_mime_types)::text as allowed_mime_types"
    " from storage.buckets where id = $1";

// The select gives no row when the bucket does not exist, so nothing is inserted. An empty $3 is
// stored as a null owner. The text stops after the conflict target and must be completed by one of
// the two endings below.
constexpr std::string_view kInsert =
    "insert into storage.objects (bucket_id, name, owner, metadata, content)"
    " select $1, $2, nullif($3, '')::uuid, jsonb_build_object('mimetype', $4::text, 'size', $5::bigint), $6"
    " where exists (select 1 from storage.buckets where id = $1) on conflict (bucket_id, name) ";
// The id and owner of the existing row stay as they were.
constexpr std::string_view kOverwrite =
    "do update set content = excluded.content, metadata = excluded.metadata, updated_at = now()";
constexpr std::string_view kKeep = "do nothing";

constexpr std::string_view kDefaultType = "application/octet-stream";

HttpError invalid(std::string_view message) { return HttpError(400, "InvalidRequest", message); }

bool allowed(const std::vector<std::string>& types, std::string_view essence) {
  if (types.empty()) return true;
  return std::ranges::any_of(types, [&](const std::string& type) {
    auto wanted = media_essence(type);
    if (wanted.ends_with("/*")) return essence.starts_with(std::string_view(wanted).substr(0, wanted.size() - 1));
    return wanted == essence;
  });
}

}  // namespace

std::expected<http::Response, HttpError> upload(db::Tx& tx, const Caller& caller, const edge::NoBody&,
                                                const http::Request& request) {
  if (caller.role == "anon") return std::unexpected(HttpError(403, "Unauthorized", "Sign in to upload"));
  const auto form = form_boundary(request.headers.get("content-type"));
  if (form.kind != FormBoundary::Multipart) return std::unexpected(invalid("Send the file as multipart form data"));
  const std::string bucket(request.param("bucket").value_or(""));
  const std::string path(request.param("path").value_or(""));

  auto found = tx.one_or_none<Bucket>(kBucket, bucket);
  if (!found) return std::unexpected(rest::db_error_response(found.error(), false));
  std::size_t limit = kLargestFile;
  std::vector<std::string> types;
  if (*found) {
    // A bucket can lower the general limit but not raise it. A null or negative limit leaves the
    // general one, and 0 lets only an empty file through.
    if (auto bucket_limit = (*found)->file_size_limit; bucket_limit && *bucket_limit >= 0)
      limit = std::min(limit, static_cast<std::size_t>(*bucket_limit));
    if (const auto& listed = (*found)->allowed_mime_types) {
      // The elements are optional because an SQL array may hold nulls, which are skipped. A list
      // of nothing but nulls thus ends up empty and restricts nothing.
      auto read = api::json::read<std::vector<std::optional<std::string>>>(*listed);
      if (!read) return std::unexpected(internal_error_from_text("allowed_mime_types: " + read.error().what()));
      for (auto& type : *read)
        if (type) types.push_back(std::move(*type));
    }
  }

  auto file = read_form_file(request.body, form.boundary, limit);
  if (!file) {
    if (file.error() == FormFault::NoFile) return std::unexpected(invalid("No file in the upload"));
    return std::unexpected(invalid("Error parsing `multipart/form-data` request"));
  }
  // The reader reports an oversized file as a result, not an error, and its bytes are empty;
  // without this test an empty object would be stored.
  if (file->too_large) return std::unexpected(HttpError(413, "EntityTooLarge", "The file is too large"));
  const std::string content_type = file->content_type.value_or(std::string(kDefaultType));
  // Only the bare type is compared with the bucket's list; the type is stored with its parameters.
  const auto essence = media_essence(content_type);
  if (!allowed(types, essence))
    return std::unexpected(
        HttpError::with_message(415, "InvalidMimeType", "This bucket does not take files of type " + essence));

  // Only the exact value "true" asks for overwriting; a missing header or another spelling keeps
  // the existing object.
  const bool overwrite = request.headers.get("x-upsert") == std::optional<std::string_view>("true");
  const std::string statement = std::string(kInsert) + std::string(overwrite ? kOverwrite : kKeep) + " returning id";
  // The order must follow $1 to $6 in kInsert.
  const db::Param params[] = {db::to_param(bucket),
                              db::to_param(path),
                              db::to_param(claim_sub(caller).value_or("")),
                              db::to_param(content_type),
                              db::to_param(static_cast<std::int64_t>(file->bytes.size())),
                              db::bytea(file->bytes)};
  auto inserted = tx.exec_and_commit(statement, params);
  if (!inserted) return std::unexpected(rest::db_error_response(inserted.error(), false));
  auto stored = inserted->one_or_none<Stored>();
  if (!stored) return std::unexpected(internal_error(stored.error()));
  // No id came back: the name was taken and kept, or the bucket was not there. The statement does
  // not tell which, so the message names both.
  if (!*stored)
    return std::unexpected(HttpError(409, "Duplicate", "The resource already exists, or the bucket does not"));
  api::json::Object reply{{"Id", (*stored)->id}, {"Key", bucket + "/" + path}};
  return http::json_response(200, api::json::to_json(api::json::Value(std::move(reply))));
}

// Only an Invalid boundary is answered here, in plain text. A request that is no form at all goes
// on to `upload`, which refuses it with its own error.
http::Handler upload_route(const rest::GatewayArea& gateway) {
  auto road = gateway.serve(rest::gateway_job(upload));
  return [road = std::move(road)](http::Request& request) {
    if (form_boundary(request.headers.get("content-type")).kind == FormBoundary::Invalid)
      return http::text_response(400, "Invalid `boundary` for `multipart/form-data` request",
                                 "text/plain; charset=utf-8");
    return road(request);
  };
}

}  // namespace zizo::server::storage
