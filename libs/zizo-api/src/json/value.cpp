#include "zizo/api/json/value.hpp"

namespace zizo::api::json {

bool Value::operator==(const Value& other) const { return data_ == other.data_; }

}  // namespace zizo::api::json
