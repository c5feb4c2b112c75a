#pragma once
// What the data export reads and how it writes it down: the clinic's tables in
// archive order, the columns that lead each file, a cell's text and the
// archive's README.

#include "zizo/api/json/value.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::desk::records {

struct ExportTable {
  std::string_view table;  // in schema public
  std::string_view file;   // the archive's "{file}.csv"
  std::string_view about;  // its line in README.txt
  bool by_id = false;      // rows chosen by id rather than organization_id
};

extern const std::array<ExportTable, 27> kExportTables;

// What became of one table: its row count when read, else why not.
struct ExportOutcome {
  std::optional<std::uint64_t> rows;
  std::optional<std::string> error;
  const ExportTable* table = nullptr;

  bool read() const { return rows && !error; }
};

// The visible columns in file order: the leading names the table has, then
// the rest in their own order. A column whose name holds "token" or "secret"
// never leaves the database, whatever its table.
std::vector<std::string> export_columns(std::vector<std::string> visible);

// A cell's text from the row's member (none: missing, or the row is no
// object). A number is marked so that the CSV keeps it a number: a leading
// minus sign is no formula there.
struct ExportCell {
  std::string text;
  bool number = false;
};
ExportCell export_cell_text(const api::json::Value* value);

// The cell as the CSV file holds it.
std::string export_csv_cell(const ExportCell& cell);

struct ExportReadme {
  std::optional<std::string> clinic_name;
  std::string workspace;  // the clinic's slug, else its id
  std::string taken;      // 2026-03-01T08:05:09.042Z
  std::optional<std::string> requested_by;
};

std::string build_export_readme(const ExportReadme& about, std::span<const ExportOutcome> outcomes);

}  // namespace zizo::server::desk::records
