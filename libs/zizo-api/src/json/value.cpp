#include "zizo/api/json/value.hpp"

namespace zizo::api::json {

bool Value::operator==(const Value& other) const { return data_ == other.data_; }

const Value* Value::find(std::string_view key) const {
  const auto* members = get_if<Object>();
  if (!members) return nullptr;
  for (const Member& m : *members)
    if (m.key == key) return &m.value;
  return nullptr;
}

}  // namespace zizo::api::json
