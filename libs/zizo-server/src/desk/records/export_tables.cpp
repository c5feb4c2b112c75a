/*
 * Holds the export's table list and the text work around it, without touching the database or the
 * disk. A row's JSON member becomes an ExportCell, whose number mark then decides whether the CSV
 * escaping applies. The README is built from the outcomes, so it can be written only after every
 * table was tried. The order of kExportTables is at once the order of reading, of the archive's
 * CSV files and of the README's lines.
 */
#include "export_tables.hpp"

#include "zizo/api/data_export/csv.hpp"
#include "zizo/api/data_export/file_name.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/rules/money.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <type_traits>

namespace zizo::server::desk::records {
namespace {

// The order here is the order in the file; names a table lacks are skipped.
constexpr std::array<std::string_view, 15> kLeadColumns{
    "id",   "slip_number", "mrn",        "uuid",   "first_name", "middle_name",   "surname",   "full_name",
    "name", "test_name",   "department", "status", "created_at", "registered_at", "updated_at"};

// Matches anywhere in the name and by exact case, so `access_token` and `token_hash` are both
// dropped.
bool kept_secret(std::string_view column) {
  return column.find("token") != std::string_view::npos || column.find("secret") != std::string_view::npos;
}

// The shortest text that reads back to the same double, never in exponent
// form, with ".0" on a whole value.
std::string double_text(double value) {
  // The largest doubles have 309 digits before the point and the smallest need under 330
  // characters in fixed form, so 400 is enough.
  std::array<char, 400> buffer{};
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (error != std::errc{}) return fmt::format("{}", value);
  std::string text(buffer.data(), end);
  // 1500 comes out of to_chars as "1500" and becomes "1500.0", while 0.5 already has its point.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// "1,204": a whole count grouped as the money texts group naira.
std::string grouped(std::uint64_t count) {
  // A naira is 100 kobo, so a count of 1204 goes in as 120400 kobo and is written as 1,204 naira.
  auto text = api::rules::money_text_grouped(static_cast<api::rules::Kobo>(count) * 100);
  // The money text may carry a sign or a currency mark: keep digits and commas.
  std::erase_if(text, [](char c) { return !(c == ',' || (c >= '0' && c <= '9')); });
  return text;
}

// Never cuts: text as long as `width` or longer comes back unchanged, with no space after it.
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

}  // namespace

// The size is repeated in the header and both must change together; with too few entries the last
// ones would be blank and fail to read. Each `file` must be unique, as it names both the spooled
// file and the archive entry. Outcomes point into this array, so it has to live as long as the
// program.
const std::array<ExportTable, 27> kExportTables{{
    {"organizations", "clinic", "The clinic\u2019s own details and letterhead", true},
    {"profiles", "staff", "Staff accounts, roles and signatures"},
    {"referring_facilities", "referring-facilities", "Referring clinics and hospitals"},
    {"referring_doctors", "referring-doctors", "Referring physicians and their commission terms"},
    {"test_prices", "price-list", "The clinic\u2019s price for each investigation"},
    {"custom_tests", "custom-investigations", "Investigations this clinic defined itself"},
    {"antibiotic_panels", "antibiotic-panels", "The sensitivity panels used by the lab"},
    {"radiology_templates", "radiology-templates", "Saved report templates for imaging"},
    {"patient_profiles", "patients", "One row per person, with their MRN"},
    {"patients", "visits", "One row per visit: billing, referral, slip number"},
    {"patient_tests", "investigations-and-results", "Every investigation ordered and its result"},
    {"billing_accounts", "wallet-accounts", "Company and family billing accounts"},
    {"billing_ledger_transactions", "wallet-ledger", "Every deposit, charge and refund on a wallet"},
    {"external_department_charges", "external-charges", "Charges raised by other departments"},
    {"visit_payments", "visit_payments", "Clinic data"},
    {"write_offs", "write_offs", "Clinic data"},
    {"debt_contacts", "debt_contacts", "Clinic data"},
    {"visit_discounts", "visit_discounts", "Clinic data"},
    {"receipt_prints", "receipt_prints", "Clinic data"},
    {"commission_payouts", "commission_payouts", "Clinic data"},
    {"audit_log", "audit-log", "Who changed what, and when"},
    {"messaging_consents", "messaging_consents", "Clinic data"},
    {"whatsapp_accounts", "whatsapp_accounts", "Clinic data"},
    {"whatsapp_requests", "whatsapp_requests", "Clinic data"},
    {"whatsapp_conversations", "whatsapp_conversations", "Clinic data"},
    {"whatsapp_messages", "whatsapp_messages", "Clinic data"},
    {"appointments", "appointments", "Clinic data"},
}};

std::vector<std::string> export_columns(std::vector<std::string> visible) {
  // Dropped before the ordering, so a leading name would get no exemption either.
  std::erase_if(visible, [](const std::string& column) { return kept_secret(column); });
  std::vector<std::string> ordered;
  ordered.reserve(visible.size());
  // For example created_at, notes, id becomes id, created_at, notes: the leading names first in
  // their own order, then the others as the table has them. The second loop passes over the
  // leading names, so no column appears twice.
  for (auto lead : kLeadColumns)
    if (std::ranges::find(visible, lead) != visible.end()) ordered.emplace_back(lead);
  for (auto& column : visible)
    if (std::ranges::find(kLeadColumns, column) == kLeadColumns.end()) ordered.push_back(std::move(column));
  return ordered;
}

ExportCell export_cell_text(const api::json::Value* value) {
  // A missing member and a JSON null both become an empty cell, so the file does not tell them
  // apart.
  if (!value) return {};
  return std::visit(
      [&](const auto& v) -> ExportCell {
        using T = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<T, api::json::Value::Null>) {
          return {};
        } else if constexpr (std::is_same_v<T, bool>) {
          return {v ? "true" : "false"};
        } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>) {
          return {std::to_string(v), true};
        } else if constexpr (std::is_same_v<T, api::json::Decimal>) {
          return {double_text(v.to_double()), true};
        } else if constexpr (std::is_same_v<T, std::string>) {
          // Left unmarked even when it is all digits, so a phone number held as text goes through
          // csv_cell like other text.
          return {v};
        } else {
          // Arrays and objects stay whole in one cell, as their JSON text.
          return {api::json::to_json(*value)};
        }
      },
      value->data());
}

std::string export_csv_cell(const ExportCell& cell) {
  // The number -250 is written as it stands; the text "-250" goes through csv_cell. Number text
  // holds digits, a sign and a point, so it has no comma or quote to escape.
  return cell.number ? cell.text : api::data_export::csv_cell(cell.text);
}

std::string build_export_readme(const ExportReadme& about, std::span<const ExportOutcome> outcomes) {
  std::uint64_t total = 0;
  std::size_t longest = 0;
  for (const auto& outcome : outcomes) {
    // Adds up only the tables that were read, by the same rule as export_data, so the README and
    // the reply show the same total.
    if (outcome.read()) total += *outcome.rows;
    longest = std::max(longest, outcome.table->file.size());
  }
  std::vector<std::string> lines{
      fmt::format("{}: complete data export", about.clinic_name.value_or("Clinic")),
      "",
      "Taken:        " + about.taken,
      "Taken from:   the Ostrel cloud",
  };
  if (about.requested_by) lines.push_back("Requested by: " + *about.requested_by);
  lines.insert(lines.end(), {
                                "Ostrel:       v0.1.8",
                                "Workspace:    " + about.workspace,
                                "Total rows:   " + grouped(total),
                                "",
                                "WHAT IS IN HERE",
                                "",
                                "One CSV per table. Every column is included, exactly as stored. This is",
                                "your data, not a report. Open them in Excel, LibreOffice, or load them",
                                "into any other system. Text is UTF-8.",
                                "",
                            });
  bool any_failed = false;
  for (const auto& outcome : outcomes) {
    // "COULD NOT BE READ" overfills its 16 characters: one space still sets it off.
    std::string count = outcome.read() ? grouped(*outcome.rows) + " rows" : "COULD NOT BE READ ";
    any_failed = any_failed || !outcome.read();
    // The 5 is ".csv" and one space. The longest name, investigations-and-results, has 26
    // characters, so the column is 31 wide and that line still has a space before its count.
    lines.push_back("  " + padded(api::data_export::csv_file_name(outcome.table->file), longest + 5) +
                    padded(count, 16) + std::string(outcome.table->about));
  }
  // Left out altogether when every table was read. The reason shown is the one that spool_table or
  // read_table gave.
  if (any_failed) {
    lines.insert(lines.end(), {"", "TABLES THAT COULD NOT BE READ", "",
                               "These are missing from this export. Nothing has been deleted, the read",
                               "failed. Take the export again, and tell Ostrel if it keeps happening.", ""});
    for (const auto& outcome : outcomes)
      if (!outcome.read())
        lines.push_back(fmt::format("  {}.csv, {}", outcome.table->file, outcome.error.value_or("")));
  }
  // These notes use the file names, not the table names: `visits` is the table patients, and
  // `patients` is patient_profiles.
  lines.insert(lines.end(), {
                                "",
                                "NOTES",
                                "",
                                "  \u2022 Dates and times are ISO-8601 and UTC unless the column says otherwise.",
                                "  \u2022 Money is in naira, as plain numbers, with no thousands separator.",
                                "  \u2022 Columns holding structured data (results, letterheads) contain JSON.",
                                "  \u2022 Rows are joined by id: visits.patient_profile_id points at patients.id,",
                                "    investigations-and-results.patient_id points at visits.id.",
                                "",
                                "This file was generated by Ostrel. Keep it somewhere safe: it contains",
                                "patient-identifiable clinical information.",
                            });
  std::string text;
  // Every line ends in CRLF, the last one included.
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace zizo::server::desk::records
