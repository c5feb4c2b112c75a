#pragma once
// One POST to an outside service with libcurl: a new handle for each call, so
// nothing is shared between calls, and the whole call (name lookup, connect,
// sending, the answer) bounded by `limit`. It blocks the calling thread: run
// it on a pool meant for outside calls, never on an I/O thread.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::http {

// The answer's status, whatever it is (4xx and 5xx too; its body is read and
// dropped), or the client's error text when no answer came. `headers` are
// whole lines, "name: value". The error text never holds a header or the body.
std::expected<long, std::string> post_outside(const std::string& url, const std::vector<std::string>& headers,
                                              std::string_view body, std::chrono::milliseconds limit);

}  // namespace zizo::server::http
