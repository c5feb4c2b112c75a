#pragma once
// The platform signs each webhook delivery with the app secret: HMAC-SHA-256
// of the body's raw bytes, sent as "x-hub-signature-256: sha256={hex}".

#include "zizo/server/http/message.hpp"

#include <string_view>

namespace zizo::server::desk::portal::wa {

// Whether the header carries the HMAC of `body` keyed with `secret`. An empty
// secret matches nothing. Checked on the bytes as received, before anything
// reads them, and compared in constant time.
bool verify_hub_signature(std::string_view secret, const http::Headers& headers, std::string_view body);

}  // namespace zizo::server::desk::portal::wa
