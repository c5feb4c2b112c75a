#include "arrays.hpp"

namespace zizo::server::desk::portal {

db::Param int8_array(std::span<const std::int64_t> values) { return db::to_param(values); }

db::Param uuid_array(std::span<const std::string> values) {
  // The text array's literal, read by the database as uuid[].
  auto param = db::to_param(values);
  param.type = db::Type::UuidArray;
  return param;
}

}  // namespace zizo::server::desk::portal
