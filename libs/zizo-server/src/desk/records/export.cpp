/*
 * Builds the clinic's data export: the tables of kExportTables are read through a cursor into CSV
 * files in a spool folder, then packed with a README into one ZIP archive. Each table is read
 * inside its own savepoint, so a table that fails is left out and listed in the README while the
 * others go on. An outer savepoint holds all the reads and is rolled back before the audit entry
 * is written. The reply carries the file name and the row total, while the archive travels through
 * ctx.data_file along with the folder it lies in.
 */
#include "export_tables.hpp"
#include "frame.hpp"
#include "spool_folder.hpp"

#include "zizo/api/data_export/csv.hpp"
#include "zizo/api/data_export/file_name.hpp"
#include "zizo/api/data_export/zip_file_sink.hpp"
#include "zizo/api/json/document.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/platform/log.hpp"

#include <fmt/format.h>
#include <boost/describe/class.hpp>

#include <fstream>
#include <vector>

namespace zizo::server::desk::records {
namespace {

namespace json = api::json;
namespace dx = api::data_export;

constexpr std::string_view kClinic = "select name, slug from organizations where id = get_my_org_id()";
// information_schema.columns lists just the columns the current role may access. Their table order
// matters, because export_columns keeps it for the names that do not lead.
constexpr std::string_view kColumns =
    "select column_name::text from information_schema.columns\n"
    "    where table_schema = 'public' and table_name = $1 order by ordinal_position";
// Set anew for each table, inside kReadsSavepoint. PostgreSQL refuses further statements after an
// error until a rollback, so without it one bad table would end the reads.
constexpr std::string_view kSavepoint = "zizo_export";
constexpr std::string_view kReadsSavepoint = "zizo_export_reads";
constexpr std::string_view kReadOnly = "set local transaction_read_only = on";
// Rows come in batches through a cursor, so no table is ever held whole.
constexpr std::string_view kFetch = "fetch forward 2000 from zizo_export_rows";
// Every table uses the same cursor name, so it must be closed before the next declare. After a
// failure the rollback to the table's savepoint drops the cursor instead.
constexpr std::string_view kClose = "close zizo_export_rows";
constexpr std::size_t kCopyPiece = 1 << 20;

struct ClinicRow {
  std::optional<std::string> name;
  std::optional<std::string> slug;
};
BOOST_DESCRIBE_STRUCT(ClinicRow, (), (name, slug))

struct ColumnRow {
  std::string column_name;
};
BOOST_DESCRIBE_STRUCT(ColumnRow, (), (column_name))

struct JsonRow {
  std::string row;  // to_jsonb(t) as text
};
BOOST_DESCRIBE_STRUCT(JsonRow, (), (row))

// A table's rows from `table` (a fixed name of the list, never input).
std::string declare_rows(const ExportTable& table) {
  // An identifier cannot be a bound parameter, hence the formatting. With by_id the filter is
  // `t.id = get_my_org_id()`, otherwise `t.organization_id = get_my_org_id()`.
  return fmt::format(
      "declare zizo_export_rows no scroll cursor for "
      "select to_jsonb(t)::text as row from public.{} t where t.{} = get_my_org_id()",
      table.table, table.by_id ? "id" : "organization_id");
}

// A row of cells already written as the file holds them (a number is no
// formula, so it skips `csv_cell`).
std::string csv_line(std::span<const std::string> cells) {
  // An empty cell still gets its comma, which keeps the columns aligned: "7", "" and "Ada" give
  // `7,,Ada` and a CRLF.
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += ',';
    line += cells[i];
  }
  line += "\r\n";
  return line;
}

// Spools one table's CSV file; gives its row count or why it failed.
std::expected<std::uint64_t, std::string> spool_table(db::Tx& tx, const ExportTable& table,
                                                      const std::filesystem::path& file) {
  auto visible = tx.rows<ColumnRow>(kColumns, std::string(table.table));
  if (!visible) return std::unexpected(visible.error().message);
  std::vector<std::string> names;
  for (auto& column : *visible) names.push_back(std::move(column.column_name));
  const auto columns = export_columns(std::move(names));

  auto out = dx::FileZipSink::create(file);
  if (!out) return std::unexpected(out.error());
  // The header waits in `text` for the first batch, or for the write after the loop when there are
  // no rows, so an empty table still yields a file with its header.
  std::string text(dx::kCsvBom);
  if (!columns.empty()) dx::append_csv_row(text, std::span<const std::string>(columns));
  if (auto declared = tx.exec(declare_rows(table)); !declared) return std::unexpected(declared.error().message);
  std::uint64_t count = 0;
  std::vector<std::string> cells(columns.size());
  for (;;) {
    // Just an empty batch ends the loop: 4,500 rows take four fetches, of 2000, 2000, 500 and 0.
    auto batch = tx.rows<JsonRow>(kFetch);
    if (!batch) return std::unexpected(batch.error().message);
    if (batch->empty()) break;
    for (const auto& [row_text] : *batch) {
      auto row = json::parse(row_text);
      if (!row) return std::unexpected("a row could not be read as JSON");
      // A row that is no object, or lacks a column, gives empty cells; one that is not JSON at all
      // fails the whole table.
      const bool object = row->get_if<json::Object>() != nullptr;
      for (std::size_t i = 0; i < columns.size(); ++i)
        cells[i] = export_csv_cell(export_cell_text(object ? row->find(columns[i]) : nullptr));
      if (!columns.empty()) text += csv_line(cells);
      ++count;
    }
    if (auto written = out->write(text); !written) return std::unexpected(written.error());
    // Emptied after every write, so memory holds one batch of text at most.
    text.clear();
  }
  if (auto closed = tx.exec(kClose); !closed) return std::unexpected(closed.error().message);
  if (auto written = out->write(text); !written) return std::unexpected(written.error());
  if (auto closed = out->close(); !closed) return std::unexpected(closed.error());
  return count;
}

// Turns a failure into an outcome instead of an error, so the caller's loop goes on. The outcome
// keeps a pointer to `table`, which must therefore outlive it, as the entries of kExportTables do.
ExportOutcome read_table(db::Tx& tx, const ExportTable& table, const std::filesystem::path& file) {
  if (!tx.savepoint(kSavepoint)) return {std::nullopt, "could not start the read", &table};
  auto rows = spool_table(tx, table, file);
  if (!rows) {
    (void)tx.rollback_to(kSavepoint);
    // A half-written file may be left. Failing to remove it does no harm to the archive, since
    // export_data packs only the tables whose outcome says they were read.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    log::warn(kDataLog, "records: export could not read {}: {}", table.table, rows.error());
    return {std::nullopt, std::move(rows.error()), &table};
  }
  (void)tx.release(kSavepoint);
  return {*rows, std::nullopt, &table};
}

std::expected<void, dx::ZipError> add_file(dx::ZipWriter& zip, std::string_view name,
                                           const std::filesystem::path& file) {
  if (auto begun = zip.begin(name); !begun) return begun;
  std::ifstream in(file, std::ios::binary);
  std::string piece(kCopyPiece, '\0');
  // The last read usually comes up short and ends the loop, yet its gcount() bytes are still
  // appended: a file of 2.5 MiB goes in as pieces of 1, 1 and 0.5 MiB.
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (auto appended = zip.append(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount()))); !appended)
      return appended;
  }
  if (in.bad()) return std::unexpected(dx::ZipError{dx::ZipFault::Io, "cannot read " + file.string()});
  return zip.end();
}

// "2026-03-01-0805" from "2026-03-01T08:05:09.000Z".
std::string file_stamp(std::string_view taken) {
  // Cuts at fixed positions, so `taken` must be in the full-width form that utc_millis_text gives.
  return fmt::format("{}-{}{}", taken.substr(0, 10), taken.substr(11, 2), taken.substr(14, 2));
}

// The reason goes to the log alone; the caller gets a plain Internal error without it.
ApiError spool_failed(std::string_view what) {
  log::warn(kDataLog, "records: export could not be built: {}", what);
  return ApiError{ErrorCode::Internal, std::nullopt};
}

}  // namespace

std::expected<wire::RecordsReply, ApiError> export_data(Context& ctx) {
  auto acting = ctx.actor();
  if (!acting) return std::unexpected(std::move(acting.error()));
  const Actor& actor = *acting;
  db::Tx& tx = ctx.tx;
  const auto now = ctx.now();
  std::optional<http::Base64FileBody>& archive_file = ctx.data_file;
  auto clinic = tx.one_or_none<ClinicRow>(kClinic);
  if (!clinic) return std::unexpected(desk_internal_error(clinic.error()));
  // A missing organization row is no error: the README then falls back to "Clinic" and to the
  // organization's id.
  std::optional<std::string> name = *clinic ? (*clinic)->name : std::nullopt;
  std::optional<std::string> slug = *clinic ? (*clinic)->slug : std::nullopt;

  const auto taken = api::utc_millis_text(now);
  auto folder = SpoolFolder::create();
  if (!folder) return std::unexpected(spool_failed(folder.error()));
  const auto& dir = (*folder)->path();

  // The request's transaction reads every table in the snapshot it began with
  // (the command road begins the export REPEATABLE READ), read-only until the
  // reads are done: the rollback to the savepoint ends that, for the audit.
  if (!tx.savepoint(kReadsSavepoint)) return std::unexpected(spool_failed("could not start the reads"));
  // Must come after the savepoint. A SET LOCAL made before it would survive the rollback, and the
  // transaction would still be read-only when the audit entry is due.
  if (auto read_only = tx.exec(kReadOnly); !read_only) return std::unexpected(desk_internal_error(read_only.error()));
  std::vector<ExportOutcome> outcomes;
  outcomes.reserve(kExportTables.size());
  std::uint64_t total = 0;
  for (const auto& table : kExportTables) {
    outcomes.push_back(read_table(tx, table, dir / dx::csv_file_name(table.file)));
    if (outcomes.back().read()) total += *outcomes.back().rows;
  }
  if (!tx.rollback_to(kReadsSavepoint)) return std::unexpected(spool_failed("could not end the reads"));

  const auto readme =
      build_export_readme(ExportReadme{name, slug.value_or(actor.org_id), taken, actor.full_name}, outcomes);
  const auto archive_path = dir / "archive.zip";
  auto sink = dx::FileZipSink::create(archive_path);
  if (!sink) return std::unexpected(spool_failed(sink.error()));
  const auto stamp = dx::dos_stamp(now);
  dx::ZipWriter zip(*sink, stamp.time, stamp.date);
  std::expected<void, dx::ZipError> built = zip.add("README.txt", readme);
  for (const auto& outcome : outcomes) {
    // After the first ZIP error the remaining files are skipped and `built` keeps that error for
    // the check below.
    if (!built || !outcome.read()) continue;
    const auto file = dx::csv_file_name(outcome.table->file);
    built = add_file(zip, file, dir / file);
  }
  if (built) built = zip.finish();
  if (!built) {
    // The one failure the user is told about in words; the others are logged and reported as
    // Internal.
    if (built.error().fault == dx::ZipFault::TooLarge)
      return std::unexpected(
          ApiError{ErrorCode::RecordsRefused, "The export is too large to build in one file. Contact support."});
    return std::unexpected(spool_failed(built.error().detail));
  }
  // Closed before its size is taken, so that the size covers everything written.
  if (auto closed = sink->close(); !closed) return std::unexpected(spool_failed(closed.error()));
  std::error_code error;
  const auto size = std::filesystem::file_size(archive_path, error);
  if (error) return std::unexpected(spool_failed(error.message()));

  // Written once the archive is complete, so a failed build leaves no "data.exported" entry. It
  // must also follow the rollback above, which would otherwise undo it.
  record_audit_entry(tx, kRecordsAudit, actor,
                     RecordsAuditEntry{"data.exported", "organization", actor.org_id, std::nullopt, std::nullopt,
                                       json::Object{{"rows", total}}, std::nullopt, std::nullopt});

  archive_file = http::Base64FileBody{{}, archive_path.string(), size, {}, *folder};
  return wire::records_reply::Export{dx::export_file_name(slug, file_stamp(taken)), "", total};
}

}  // namespace zizo::server::desk::records
