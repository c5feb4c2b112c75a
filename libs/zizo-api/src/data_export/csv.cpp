/*
 * Builds CSV text: each cell is escaped on its own, cells are joined with commas, and rows end in
 * CRLF. A whole file is the byte order mark followed by its rows.
 */
#include "zizo/api/data_export/csv.hpp"

namespace zizo::api::data_export {

// The apostrophe goes in before the quoting check, so both can apply: =a,b becomes '=a,b and then
// "'=a,b". Negative numbers get it too, so -5 is written as '-5.
std::string csv_cell(std::string_view text) {
  std::string cell;
  cell.reserve(text.size() + 2);
  if (!text.empty()) {
    switch (text.front()) {
      case '=':
      case '+':
      case '-':
      case '@':
      case '\t':
      case '\r':
        cell.push_back('\'');
        break;
      default:
        break;
    }
  }
  cell.append(text);
  if (cell.find_first_of("\",\n\r") == std::string::npos) return cell;

  std::string quoted;
  quoted.reserve(cell.size() + 4);
  quoted.push_back('"');
  for (char c : cell) {
    // A quote inside a quoted cell is doubled, so a"b comes out as "a""b".
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

namespace {

template <typename Cell>
void append_row(std::string& out, std::span<const Cell> cells) {
  bool first = true;
  for (const auto& cell : cells) {
    if (!first) out.push_back(',');
    first = false;
    out += csv_cell(cell);
  }
  out += "\r\n";
}

}  // namespace

void append_csv_row(std::string& out, std::span<const std::string_view> cells) { append_row(out, cells); }
void append_csv_row(std::string& out, std::span<const std::string> cells) { append_row(out, cells); }

std::string csv_file(std::span<const std::vector<std::string>> rows) {
  std::string out(kCsvBom);
  // With no rows the result is still the mark and one empty line.
  if (rows.empty()) return out + "\r\n";
  for (const auto& row : rows) append_csv_row(out, std::span<const std::string>(row));
  return out;
}

}  // namespace zizo::api::data_export
