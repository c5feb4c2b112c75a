/*
 * Checks each header name and value of a finished response, and swaps the whole response for an
 * empty 500 if one holds a forbidden character.
 */
#include "header_guard.hpp"

#include "zizo/platform/log.hpp"

#include <algorithm>

namespace zizo::server::http {
namespace {

// The length is given because a view made from the literal alone would stop at the NUL and hold
// two characters.
constexpr std::string_view kLineBreaksAndNul{"\r\n\0", 3};

bool unsafe(std::string_view text) { return text.find_first_of(kLineBreaksAndNul) != std::string_view::npos; }

}  // namespace

void refuse_unsafe_headers(Response& response, const Request& request) {
  if (std::ranges::none_of(response.headers.fields(),
                           [](const Headers::Field& f) { return unsafe(f.name) || unsafe(f.value); }))
    return;
  log::error("zizo_server::http", "http: {} {} answered a header holding CR, LF or NUL; 500 sent in its place",
             request.method, request.path());
  // Built apart from response, whose owner must be copied out before the assignment overwrites it.
  Response refused = empty_response(500);
  if (response.file_body)
    refused.file_body =
        std::make_shared<const Base64FileBody>(Base64FileBody{{}, {}, 0, {}, response.file_body->owner});
  response = std::move(refused);
}

}  // namespace zizo::server::http
