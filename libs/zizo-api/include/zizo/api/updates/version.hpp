#pragma once
// The system's one comparison of version texts ("0.1.10" is newer than "0.1.8"),
// shared by the cloud's update route and the workstation's update code.

#include <string_view>

namespace zizo::api::updates {

// True when `a` is newer than `b`. Each text is trimmed and loses its leading
// lower-case "v"s; its dotted parts read as unsigned numbers (a part that is not
// plain digits, or overflows, reads as 0); the first differing number decides,
// and a list that extends the other is newer.
bool version_is_newer(std::string_view a, std::string_view b);

}  // namespace zizo::api::updates
