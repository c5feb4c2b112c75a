#include "zizo/server/db/param.hpp"

#include "zizo/api/hex.hpp"

#include <fmt/format.h>

namespace zizo::server::db {

Param bytea(std::string_view bytes) { return Param{"\\x" + api::hex_lower(bytes), Type::Bytea}; }

// fmt writes the shortest text that reads back as the same double.
Param to_param(double v) { return Param{fmt::format("{}", v), Type::Float8}; }

}  // namespace zizo::server::db
