#include "zizo/server/sync/statements.hpp"

#include "zizo/api/json/write.hpp"

#include <cstdint>
#include <optional>

namespace zizo::server::sync {
namespace {

constexpr std::string_view kKeyColumns =
    "select a.attname::text from pg_index i join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any "
    "(i.indkey) where i.indrelid = $1::regclass and i.indisprimary order by array_position(i.indkey::int2[], "
    "a.attnum)";

constexpr std::string_view kColumns =
    "select attname::text from pg_attribute where attrelid = $1::regclass and attnum > 0 and not attisdropped and "
    "attgenerated = '' order by attnum";

std::string doubled(std::string_view text, char quote) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == quote) out += c;
  }
  return out;
}

std::optional<long double> number(const api::json::Value& value) {
  if (const auto* u = value.get_if<std::uint64_t>()) return static_cast<long double>(*u);
  if (const auto* i = value.get_if<std::int64_t>()) return static_cast<long double>(*i);
  if (const auto* d = value.get_if<double>()) return static_cast<long double>(*d);
  return std::nullopt;
}

}  // namespace

bool same_json(const api::json::Value& a, const api::json::Value& b) {
  auto x = number(a);
  auto y = number(b);
  if (x || y) return x && y && *x == *y;
  const auto* left = a.get_if<api::json::Object>();
  const auto* right = b.get_if<api::json::Object>();
  if (left || right) {
    if (!left || !right || left->size() != right->size()) return false;
    for (const auto& member : *left) {
      const auto* other = b.find(member.key);
      if (other == nullptr || !same_json(member.value, *other)) return false;
    }
    return true;
  }
  const auto* first = a.get_if<api::json::Array>();
  const auto* second = b.get_if<api::json::Array>();
  if (first || second) {
    if (!first || !second || first->size() != second->size()) return false;
    for (std::size_t i = 0; i < first->size(); ++i)
      if (!same_json((*first)[i], (*second)[i])) return false;
    return true;
  }
  return a == b;
}

std::string sync_error(const db::DbError& error) { return "sync: " + error.message; }

std::expected<std::vector<std::string>, std::string> primary_key_columns(db::Tx& tx, std::string_view table) {
  auto result = tx.query(kKeyColumns, table);
  if (!result) return std::unexpected(sync_error(result.error()));
  std::vector<std::string> columns;
  for (auto row : *result) columns.emplace_back(row.text(0));
  return columns;
}

std::expected<std::vector<std::string>, std::string> table_columns(db::Tx& tx, std::string_view table) {
  auto result = tx.query(kColumns, table);
  if (!result) return std::unexpected(sync_error(result.error()));
  std::vector<std::string> columns;
  for (auto row : *result) columns.emplace_back(row.text(0));
  return columns;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string out;
  for (const auto& piece : pieces) {
    if (!out.empty()) out += separator;
    out += piece;
  }
  return out;
}

std::string json_array(const std::vector<const api::json::Value*>& values) {
  std::string out = "[";
  for (const auto* value : values) {
    if (out.size() > 1) out += ',';
    out += api::json::to_json(*value);
  }
  return out + "]";
}

std::string quoted_identifier(std::string_view column) { return "\"" + doubled(column, '"') + "\""; }

std::string key_match(const std::vector<std::string>& key_columns) {
  std::string out;
  for (const auto& column : key_columns) {
    if (!out.empty()) out += " and ";
    out += "t." + quoted_identifier(column) + "::text = k ->> '" + doubled(column, '\'') + "'";
  }
  return out;
}

std::string clinic_expression(std::string_view clinic_column) {
  if (clinic_column == api::sync::kProfileClinic)
    return "(select p.organization_id::text from public.profiles p where p.id = t.id)";
  return "t." + quoted_identifier(clinic_column) + "::text";
}

bool row_of_clinic(std::string_view clinic_column, const api::json::Value& row, std::string_view clinic) {
  if (clinic_column == api::sync::kProfileClinic) return false;
  const auto* member = row.find(clinic_column);
  if (member == nullptr) return false;
  const auto* text = member->get_if<std::string>();
  return text != nullptr && *text == clinic;
}

api::json::Value key_of_row(const std::vector<std::string>& key_columns, const api::json::Value& row) {
  api::json::Object key;
  for (const auto& column : key_columns) {
    const auto* member = row.find(column);
    key.push_back({column, member != nullptr ? *member : api::json::Value(nullptr)});
  }
  return api::json::Value(std::move(key));
}

}  // namespace zizo::server::sync
