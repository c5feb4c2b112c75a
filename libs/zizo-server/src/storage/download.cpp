/*
 * Answers a download of one stored object from a public bucket. A single query finds the object
 * and returns its content as hexadecimal text, which is decoded here and sent with the stored
 * media type. An unknown object, a bucket that is not public and an object without content all
 * give the same 404, while database faults and undecodable content give an internal error.
 */
#include "zizo/api/hex.hpp"
#include "zizo/platform/ascii.hpp"
#include "zizo/server/db/result.hpp"
#include "zizo/server/storage/storage.hpp"

#include <boost/describe.hpp>

#include <optional>
#include <string>

namespace zizo::server::storage {
namespace {

struct Object {
  std::string content;  // the bytes in hexadecimal
  std::optional<std::string> mimetype;
};
BOOST_DESCRIBE_STRUCT(Object, (), (content, mimetype))

constexpr std::string_view kObject =
    "select encode(o.content, 'hex') as content, o.metadata->>'mimetype' as mimetype from storage.objects o"
    " join storage.buckets b on b.id = o.bucket_id"
    " where b.public and o.bucket_id = $1 and o.name = $2 and o.content is not null";

// Two digits make one byte: "4a" gives 4 * 16 + 10 = 74. An odd length or a character that is no
// digit fails the whole text, and an empty text gives an empty file.
std::optional<std::string> bytes_of(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = api::hex_digit(hex[i]);
    const int low = api::hex_digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

// A tab or any byte from space up, but DEL: bytes of 0x80 and above pass.
bool header_value(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

}  // namespace

http::Response download_public(db::Pool& pool, const http::Request& request) {
  const std::string bucket(request.param("bucket").value_or(""));
  const std::string path(request.param("path").value_or(""));
  auto lease = pool.acquire();
  if (!lease) return internal_error(lease.error()).into_response();
  auto result = (*lease)->query(kObject, bucket, path);
  if (!result) return internal_error(result.error()).into_response();
  auto found = result->one_or_none<Object>();
  if (!found) return internal_error(found.error()).into_response();
  if (!*found) return HttpError(404, "not_found", "Object not found").into_response();
  auto bytes = bytes_of((*found)->content);
  if (!bytes) return internal_error_from_text("stored object content is not hexadecimal").into_response();
  const auto& stored = (*found)->mimetype;
  // The type was stored from an upload, so one holding a line break or another control character
  // is replaced before it reaches the header.
  const std::string type = stored && header_value(*stored) ? *stored : "application/octet-stream";
  auto response = http::text_response(200, std::move(*bytes), type);
  response.headers.set("cache-control", "public, max-age=3600");
  // With this a browser keeps to the declared type, and the sandbox below keeps an uploaded page
  // opened from here from running scripts.
  response.headers.set("x-content-type-options", "nosniff");
  response.headers.set("content-security-policy", "sandbox");
  return response;
}

}  // namespace zizo::server::storage
