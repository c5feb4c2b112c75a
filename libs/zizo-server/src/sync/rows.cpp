/*
 * Writes a table's rows as JSON objects without asking the database to build them, except for
 * tables with a column type not handled here. The constructor settles for each column how it is
 * selected and written; select_list then goes into the query, and json reads the values back by
 * position. The two must therefore come from the same writer, with the list's columns side by side
 * in the result, starting at `first`.
 */
#include "zizo/server/sync/rows.hpp"

#include "zizo/api/json/raw.hpp"
#include "zizo/api/json/write.hpp"

namespace zizo::server::sync {
namespace {

// Base types by their oid.
constexpr std::uint32_t kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kJson = 114, kBpchar = 1042,
                        kVarchar = 1043, kDate = 1082, kTimestamp = 1114, kTimestamptz = 1184, kNumeric = 1700,
                        kUuid = 2950, kJsonb = 3802;

}  // namespace

RowWriter::RowWriter(const TableShape& shape) {
  for (const auto& column : shape.columns) {
    Field field;
    std::string selected = "t." + quoted_identifier(column.name);
    switch (column.base_type) {
      case kText:
      case kBpchar:
      case kVarchar:
      case kUuid:
        field.kind = Kind::Text;
        break;
      case kInt2:
      case kInt4:
      case kInt8:
      case kNumeric:
        field.kind = Kind::Number;
        break;
      case kBool:
        field.kind = Kind::Boolean;
        break;
      case kJson:
      case kJsonb:
        field.kind = Kind::Json;
        break;
      // Their text follows DateStyle; to_json writes the one form JSON
      // readers take.
      case kDate:
      case kTimestamp:
      case kTimestamptz:
        field.kind = Kind::Json;
        selected = "to_json(" + selected + ")::text";
        break;
      default:
        by_database_ = true;
        break;
    }
    field.selected = std::move(selected);
    std::string key;
    api::json::append_quoted(key, column.name);
    field.quoted = key + ':';
    fields_.push_back(std::move(field));
  }
  // One unhandled type gives up the whole table: its row then comes as a single to_json text, so
  // no column is written on its own.
  if (by_database_) fields_.clear();
}

std::string RowWriter::select_list() const {
  // The query must give the table the alias t, here and for the columns' own expressions.
  if (by_database_) return "to_json(t)::text";
  std::string list;
  for (const auto& field : fields_) {
    if (!list.empty()) list += ", ";
    list += field.selected;
  }
  return list;
}

std::string RowWriter::json(const db::Row& row, int first) const {
  if (by_database_) return api::json::without_outer_space(row.text(first));
  // Sized once for the common row (no escapes), so that writing it moves no
  // text: names, values, their quotes and the commas.
  std::size_t size = 2;
  // A column named id holding a 36-character uuid counts 5 for "id": with its colon, 4 more and
  // 36, so 45. It is only an estimate: the string still grows if escapes outrun it.
  for (std::size_t i = 0; i < fields_.size(); ++i)
    size += fields_[i].quoted.size() + 4 + row.length(first + static_cast<int>(i));
  std::string out;
  out.reserve(size);
  out += '{';
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const auto& field = fields_[i];
    if (i > 0) out += ',';
    out += field.quoted;
    auto value = row.get(first + static_cast<int>(i));
    // Nulls are settled before the kinds, so a null text becomes null and not an empty string.
    if (!value) {
      out += "null";
      continue;
    }
    switch (field.kind) {
      case Kind::Text:
        api::json::append_quoted(out, *value);
        break;
      case Kind::Number:
        // numeric's special values are no JSON numbers: to_json quotes them.
        if (*value == "NaN" || *value == "Infinity" || *value == "-Infinity")
          api::json::append_quoted(out, *value);
        else
          out += *value;
        break;
      case Kind::Boolean:
        // PostgreSQL's text form of a boolean is t or f, which JSON does not know.
        out += *value == "t" ? "true" : "false";
        break;
      case Kind::Json:
        api::json::append_without_outer_space(out, *value);
        break;
    }
  }
  out += '}';
  return out;
}

}  // namespace zizo::server::sync
