#pragma once
// A typed search text made safe for LIKE before it reaches a statement. The
// check of a time a desk sends is api::is_rfc3339 (zizo/api/time_text.hpp).

#include <string>
#include <string_view>

namespace zizo::server::desk {

// The text with a backslash before every backslash, "%" and "_", for a LIKE
// pattern written with `escape '\'`. Other characters pass unchanged.
std::string like_escape(std::string_view text);

}  // namespace zizo::server::desk
