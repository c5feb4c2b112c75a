#include "zizo/api/json/value.hpp"

namespace zizo::api::json {

bool Value::operator==(const Value& other) const = default;

}  // namespace zizo::api::json
