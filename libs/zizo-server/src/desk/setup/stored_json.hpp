#pragma once
// A jsonb column as the desk passes it on. Some clinics' rows hold their JSON
// as a JSON string of the JSON text; such a string is read once more. A text
// that does not read as JSON, or a null column, is JSON null: stored JSON of
// the wrong shape never fails a read. The value itself is read by
// api::desk::bench::json_value_from_text, which the bench reads share.

#include "zizo/api/json/raw.hpp"
#include "zizo/api/json/value.hpp"
#include "zizo/api/rules/payment_settings.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zizo::server::desk::setup {

// The column kept as text so that numbers and member order stay as stored.
api::json::RawJson stored_json_text(const std::optional<std::string>& column);

// The string elements of a stored array, in order; none for any other value.
std::vector<std::string> stored_strings(const std::optional<std::string>& column);

// The methods a clinic's stored list names exactly, in the fixed order cash,
// pos, transfer, wallet; all four when it names none of them.
std::vector<api::rules::PaymentMethod> stored_payment_methods(const std::optional<std::string>& column);

}  // namespace zizo::server::desk::setup
