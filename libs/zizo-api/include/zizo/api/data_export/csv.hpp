#pragma once
// CSV text of the data export: cells safe to open in a spreadsheet, rows ended
// by CR LF, files that begin with the UTF-8 byte order mark.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::api::data_export {

// Spreadsheets need the byte order mark to read the file as UTF-8.
inline constexpr std::string_view kCsvBom = "\xEF\xBB\xBF";

// The cell text: an apostrophe before a text a spreadsheet would take for a
// formula, and quotes around a text holding a quote, comma or line break.
std::string csv_cell(std::string_view text);

// Appends one row: the cells through `csv_cell`, joined by ",", then CR LF.
void append_csv_row(std::string& out, std::span<const std::string_view> cells);
void append_csv_row(std::string& out, std::span<const std::string> cells);

// A whole file: the byte order mark, then every row followed by CR LF.
std::string csv_file(std::span<const std::vector<std::string>> rows);

}  // namespace zizo::api::data_export
