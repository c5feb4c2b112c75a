#pragma once
// Small pieces every desk read shares for texts that reach its statements:
// a typed search text made safe for LIKE, and the check of a time a desk
// sends before a statement casts it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::desk {

// The text with a backslash before every backslash, "%" and "_", for a LIKE
// pattern written with `escape '\'`. Other characters pass unchanged.
std::string like_escape(std::string_view text);

// Whether the text is an RFC 3339 date-time: YYYY-MM-DD, "T" (either case) or
// one space, hh:mm:ss with an optional fraction (a leap second 60 allowed),
// then "Z" (either case) or an offset +hh:mm / -hh:mm. A date alone or a time
// without its offset is not one.
bool is_rfc3339(std::string_view text);

// The instant such a text names, to the microsecond (finer fractions are cut).
std::optional<std::chrono::sys_time<std::chrono::microseconds>> rfc3339_instant(std::string_view text);

}  // namespace zizo::server::desk
