#pragma once
// The one table of content types that file answers carry, by file extension.

#include <string_view>

namespace zizo::server::http {

// The content type of a file name or path by its extension, without regard to
// ASCII case; "application/octet-stream" for any other.
std::string_view content_type_of(std::string_view file_name);

}  // namespace zizo::server::http
