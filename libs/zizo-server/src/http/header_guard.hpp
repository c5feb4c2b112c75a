#pragma once
// The last look at a response before it becomes bytes on the wire: a header
// name or value holding CR, LF or NUL would end the head early or add headers
// its handler never wrote, so such a response is never sent as it is.

#include "zizo/server/http/message.hpp"

namespace zizo::server::http {

// Replaces a response whose header names or values hold CR, LF or NUL with an
// empty 500, and logs it; any other response is left as it is. A file body's
// keeper stays with the 500 as an empty file body, so that the connection
// still lets it go on the blocking pool.
void refuse_unsafe_headers(Response& response, const Request& request);

}  // namespace zizo::server::http
