// The data export's pure pieces: which columns leave the database and in what
// order, a cell's text in the CSV file, the README's lines, and the private
// spool folder.

// The pieces are the export's own, not an interface of the server.
#include "../../src/desk/records/export_tables.hpp"
#include "../../src/desk/records/spool_folder.hpp"

#include "zizo/api/json/document.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::desk::records {
namespace {

namespace json = api::json;
using Names = std::vector<std::string>;

// Columns outside the leading names keep the order they arrive in. In the first case id, mrn,
// surname and updated_at go to the front in that order, whatever their place in the input, and
// organization_id and net_amount follow as they were.
TEST(RecordsExportColumns, LeadingNamesFirstAndNoTokenOrSecretAnywhere) {
  const struct {
    Names visible;
    Names file;
  } cases[] = {
      {{"organization_id", "updated_at", "surname", "id", "net_amount", "mrn"},
       {"id", "mrn", "surname", "updated_at", "organization_id", "net_amount"}},
      // Only exact names lead.
      {{"ids", "Name", "name", "status_note"}, {"name", "ids", "Name", "status_note"}},
      // Whatever the table: no name holding "token" or "secret" (as written) leaves.
      {{"id", "access_token", "tokens_used", "client_secret", "secretary", "TOKEN", "Secret"},
       {"id", "TOKEN", "Secret"}},
      {{}, {}},
  };
  // The inputs hold 6, 4, 7 and 0 names, so the printed size tells which case failed.
  for (const auto& c : cases) EXPECT_EQ(export_columns(c.visible), c.file) << c.visible.size();
}

TEST(RecordsExportCells, EachJsonValueAsTheCsvFileHoldsIt) {
  const struct {
    std::string_view row_member;  // JSON text; empty: no member
    std::string_view csv;
  } cases[] = {
      {"", ""},
      {"null", ""},
      {"true", "true"},
      {"false", "false"},
      {"1500", "1500"},
      {"-1500", "-1500"},  // a number, never a formula: no apostrophe
      {"1500.00", "1500.0"},
      {"-1500.0", "-1500.0"},
      {"0.50", "0.5"},
      {"-0.25", "-0.25"},
      {"1e21", "1000000000000000000000.0"},  // never in exponent form
      {"99999999999999999999", "100000000000000000000.0"},
      {"0.1", "0.1"},
      {R"("-1500")", "'-1500"},  // a text that looks like a formula keeps its apostrophe
      {"\"=SUM(A1)\"", "'=SUM(A1)"},
      {R"("Ada, Obi")", R"("Ada, Obi")"},
      {R"("Ọlá")", "Ọlá"},
      {R"({"bb":1,"a":[2,{"d":null,"c":"x"}]})", R"("{""a"":[2,{""c"":""x"",""d"":null}],""bb"":1}")"},
      {"[]", "[]"},
  };
  for (const auto& c : cases) {
    // Declared outside the if because the call below takes a pointer to it. With no row_member it
    // stays empty and a null pointer is passed, a separate path from a parsed JSON null, though
    // both end as an empty cell.
    std::optional<json::Value> value;
    if (!c.row_member.empty()) {
      auto parsed = json::parse(c.row_member);
      ASSERT_TRUE(parsed) << c.row_member;
      value = std::move(*parsed);
    }
    // The number -1500 and the string "-1500" have the same characters, so the apostrophe has to
    // follow from the JSON type and not from the printed text alone.
    EXPECT_EQ(export_csv_cell(export_cell_text(value ? &*value : nullptr)), c.csv) << c.row_member;
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Steps past the CR LF before searching again, so a blank line is kept as an empty string.
  for (auto end = text.find("\r\n"); end != std::string::npos; at = end + 2, end = text.find("\r\n", at))
    lines.push_back(text.substr(at, end - at));
  // A tail without a line end leaves `at` short of the size: "a", CR LF, "b" stops at 3 of 4.
  EXPECT_EQ(at, text.size()) << "the last line ends in CR LF";
  return lines;
}

bool has_line(const std::vector<std::string>& lines, std::string_view line) {
  return std::ranges::find(lines, line) != lines.end();
}

TEST(RecordsExportReadme, HeadTableLinesAndTheTablesNotRead) {
  // The expected lines below name these three tables, so moving one within kExportTables means
  // changing its index here.
  const ExportTable& clinic = kExportTables[0];
  const ExportTable& ledger = kExportTables[12];
  const ExportTable& appointments = kExportTables[26];
  // The failed table has no count and adds nothing to the total, which is 1 + 1204 = 1205.
  const ExportOutcome outcomes[] = {
      {1, std::nullopt, &clinic},
      {1204, std::nullopt, &ledger},
      {std::nullopt, "permission denied for table appointments", &appointments},
  };
  auto lines = lines_of(
      build_export_readme(ExportReadme{"St. Mary's", "st-mary", "2026-03-01T08:05:09.000Z", "Ngozi Eze"}, outcomes));
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[0], "St. Mary's: complete data export");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "Taken:        2026-03-01T08:05:09.000Z");
  EXPECT_EQ(lines[3], "Taken from:   the Ostrel cloud");
  EXPECT_EQ(lines[4], "Requested by: Ngozi Eze");
  EXPECT_EQ(lines[5], "Ostrel:       v0.1.8");
  EXPECT_EQ(lines[6], "Workspace:    st-mary");
  EXPECT_EQ(lines[7], "Total rows:   1,205");
  // The file names fill the longest of these three ("wallet-ledger") and 5 more.
  const struct {
    // The count column is 16 wide: "1 rows" is followed by 10 spaces and "1,204 rows" by 6. The
    // failure text has 17 characters, so it overruns the column and is followed by a single space.
    std::string_view line;
  } table_lines[] = {
      {"  clinic.csv        1 rows          The clinic\u2019s own details and letterhead"},
      {"  wallet-ledger.csv 1,204 rows      Every deposit, charge and refund on a wallet"},
      {"  appointments.csv  COULD NOT BE READ Clinic data"},
      {"TABLES THAT COULD NOT BE READ"},
      {"  appointments.csv, permission denied for table appointments"},
      {"  \u2022 Money is in naira, as plain numbers, with no thousands separator."},
      {"patient-identifiable clinical information."},
  };
  for (const auto& t : table_lines) EXPECT_TRUE(has_line(lines, t.line)) << t.line;
  EXPECT_EQ(lines.back(), "patient-identifiable clinical information.");
}

TEST(RecordsExportReadme, WithoutANameARequesterOrAFailure) {
  const ExportOutcome outcomes[] = {{0, std::nullopt, &kExportTables[0]}};
  auto lines = lines_of(build_export_readme(ExportReadme{std::nullopt, "org-id", "t", std::nullopt}, outcomes));
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "Clinic: complete data export");
  EXPECT_EQ(lines[3], "Taken from:   the Ostrel cloud");
  // An absent requester drops its whole line, so this line and those after it stand one place
  // higher than in the test above.
  EXPECT_EQ(lines[4], "Ostrel:       v0.1.8");
  EXPECT_EQ(lines[5], "Workspace:    org-id");
  EXPECT_EQ(lines[6], "Total rows:   0");
  // With clinic as the sole table the name column shrinks to 6 + 5 = 11 characters, which leaves
  // one space after clinic.csv.
  EXPECT_TRUE(has_line(lines, "  clinic.csv 0 rows          The clinic\u2019s own details and letterhead"));
  EXPECT_FALSE(has_line(lines, "TABLES THAT COULD NOT BE READ"));
}

TEST(RecordsSpoolFolder, PrivateAndGoneWithItsLastOwner) {
  std::filesystem::path path;
  {
    auto folder = SpoolFolder::create();
    ASSERT_TRUE(folder) << folder.error();
    path = (*folder)->path();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The temporary stream closes at the end of this statement, so the folder already holds a
    // finished file when its removal is tested.
    std::ofstream(path / "rows.csv") << "id\r\n";
    auto second_owner = *folder;
    // Gives up the first handle. second_owner still holds the folder until the block ends, so the
    // file must survive this line.
    folder->reset();
    EXPECT_TRUE(std::filesystem::exists(path / "rows.csv"));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace zizo::server::desk::records
