// The data export over HTTP: the archive an independent reader accepts, its
// entries' time and rows against the reply and the audit, the reply streamed
// byte for byte as the reply writer writes it, a table that cannot be read,
// and the spool folder gone once the answer is sent.

#include "records_clinic.hpp"

#include "zizo/api/desk/reply.hpp"
#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/log_capture.hpp"
#include "zizo/testing/scratch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::desk {
namespace {

using namespace test_support;
namespace json = api::json;
namespace wire = api::desk::records;

constexpr std::string_view kExport = R"({"command":"records","records":{"records_command":"export"}})";

// 2026-03-01T08:05:09Z.
std::chrono::system_clock::time_point export_clock() {
  using namespace std::chrono;
  return sys_days{March / 1 / 2026} + hours(8) + minutes(5) + seconds(9);
}

// One entry of a stored archive with the DOS time and date of its local
// header and of its central record.
struct ExportEntry {
  std::string name;
  std::string bytes;
  std::uint32_t time = 0;
  std::uint32_t date = 0;
  std::uint32_t central_time = 0;
  std::uint32_t central_date = 0;
};

std::uint32_t little_endian(std::string_view bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

// The entries in order: the local headers carry their sizes (the writer
// fills them in place), then the central directory follows.
std::vector<ExportEntry> entries_of(std::string_view zip) {
  std::vector<ExportEntry> entries;
  std::size_t at = 0;
  while (at + 30 <= zip.size() && little_endian(zip, at, 4) == 0x04034b50) {
    const auto size = little_endian(zip, at + 18, 4);
    const auto name = little_endian(zip, at + 26, 2);
    const auto extra = little_endian(zip, at + 28, 2);
    entries.push_back({std::string(zip.substr(at + 30, name)), std::string(zip.substr(at + 30 + name + extra, size)),
                       little_endian(zip, at + 10, 2), little_endian(zip, at + 12, 2)});
    at += 30 + name + extra + size;
  }
  for (auto& entry : entries) {
    EXPECT_EQ(little_endian(zip, at, 4), 0x02014b50u) << entry.name;
    entry.central_time = little_endian(zip, at + 12, 2);
    entry.central_date = little_endian(zip, at + 14, 2);
    at += 46 + little_endian(zip, at + 28, 2) + little_endian(zip, at + 30, 2) + little_endian(zip, at + 32, 2);
  }
  return entries;
}

// The records of a CSV file after its header: line ends outside quotes.
std::uint64_t data_lines(std::string_view csv) {
  std::uint64_t lines = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < csv.size(); ++i) {
    if (csv[i] == '"') quoted = !quoted;
    if (!quoted && csv.substr(i, 2) == "\r\n") ++lines;
  }
  return lines == 0 ? 0 : lines - 1;
}

std::vector<std::string> readme_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

const ExportEntry* entry_named(const std::vector<ExportEntry>& entries, std::string_view name) {
  for (const auto& entry : entries)
    if (entry.name == name) return &entry;
  return nullptr;
}

// An export as the desk receives it, with its archive decoded.
struct TakenExport {
  std::string body;
  std::string file_name;
  std::string archive;
  std::uint64_t rows = 0;
  std::vector<ExportEntry> entries;
};

TakenExport take_export(DeskServer& desk, const std::string& admin) {
  TakenExport taken;
  auto answered = desk.command(std::string(kExport), desk_token(admin));
  EXPECT_EQ(answered.status, 200u) << answered.body.substr(0, 300);
  taken.body = answered.body;
  auto read = json::parse(answered.body);
  if (!read) {
    ADD_FAILURE() << "not JSON";
    return taken;
  }
  const auto* reply = read->find("records");
  if (!reply || !reply->find("data") || !reply->find("file_name") || !reply->find("rows")) {
    ADD_FAILURE() << answered.body.substr(0, 300);
    return taken;
  }
  taken.file_name = *reply->find("file_name")->get_if<std::string>();
  taken.rows = *reply->find("rows")->get_if<std::uint64_t>();
  // The URL alphabet without padding, as the strict decoder reads it.
  std::string data = *reply->find("data")->get_if<std::string>();
  std::ranges::replace(data, '+', '-');
  std::ranges::replace(data, '/', '_');
  while (!data.empty() && data.back() == '=') data.pop_back();
  auto archive = tokens::base64url_decode(data);
  if (!archive) {
    ADD_FAILURE() << "the data is not Base64";
    return taken;
  }
  taken.archive = std::move(*archive);
  taken.entries = entries_of(taken.archive);
  return taken;
}

bool unzip_accepts(const std::string& archive) {
  testing::TempDir folder("zizo-export-check");
  const auto path = folder.path() / "export.zip";
  std::ofstream(path, std::ios::binary) << archive;
  return std::system(("unzip -tq '" + path.string() + "' >/dev/null 2>&1").c_str()) == 0;
}

// The folder is emptied just after the last byte is sent.
bool emptied(const std::filesystem::path& folder) {
  return testing::eventually([&] { return std::filesystem::is_empty(folder); });
}

TEST(RecordsExport, AnAdministratorsArchiveAtItsClock) {
  testing::TempDir spool("zizo-export-spool");
  testing::ScopedEnv tmpdir("TMPDIR", spool.path().string());
  ServerConfig config;
  config.clock = export_clock;
  DeskServer desk(config);
  RecordsClinic c;
  RecordsClinic elsewhere("Elsewhere Labs");
  elsewhere.visit();
  ASSERT_TRUE(DeskDb::shared().sql("update public.organizations set slug = 'st-mary' where id = $1", sdb::uuid(c.org)));
  c.visit(RecordsVisit{.net = "3000.00", .first_name = "=Ada"});
  // More rows than one fetch of the cursor brings.
  ASSERT_TRUE(
      DeskDb::shared().sql("insert into public.audit_log (id, organization_id, action, entity_type, entity_id, origin)"
                           " select gen_random_uuid(), $1, 'a', 't', n::text, 'cloud' from generate_series(1, 2500) n",
                           sdb::uuid(c.org)));

  auto taken = take_export(desk, c.admin);
  EXPECT_EQ(taken.file_name, "st-mary-backup-2026-03-01-0805.zip");
  // The streamed body is the reply writer's own text of the same reply.
  api::desk::Reply reply{api::desk::FamilyReply<api::desk::family::Records>{wire::RecordsReply{
      wire::records_reply::Export{taken.file_name, tokens::base64_encode(taken.archive), taken.rows}}}};
  EXPECT_TRUE(taken.body == json::to_json(reply)) << "the streamed reply differs from the writer's";
  EXPECT_TRUE(unzip_accepts(taken.archive));

  ASSERT_EQ(taken.entries.size(), 28u);
  EXPECT_EQ(taken.entries[0].name, "README.txt");
  EXPECT_EQ(taken.entries[1].name, "clinic.csv");
  EXPECT_EQ(taken.entries[27].name, "appointments.csv");
  std::uint64_t lines = 0;
  for (const auto& entry : taken.entries) {
    EXPECT_EQ(entry.time, 16548u) << entry.name;
    EXPECT_EQ(entry.date, 23649u) << entry.name;
    EXPECT_EQ(entry.central_time, 16548u) << entry.name;
    EXPECT_EQ(entry.central_date, 23649u) << entry.name;
    if (entry.name != "README.txt") lines += data_lines(entry.bytes);
  }
  EXPECT_EQ(taken.rows, lines);
  EXPECT_EQ(c.value("select after::text from public.audit_log where organization_id = $1 and action = 'data.exported'"),
            fmt::format("{{\"rows\": {}}}", taken.rows));

  auto readme = readme_lines(taken.entries[0].bytes);
  ASSERT_GE(readme.size(), 8u);
  EXPECT_EQ(readme[2], "Taken:        2026-03-01T08:05:09.000Z");
  EXPECT_EQ(readme[4], "Requested by: Ngozi Eze");
  EXPECT_EQ(readme[6], "Workspace:    st-mary");

  // The clinic alone, every row past the first fetch, numbers as numbers.
  EXPECT_EQ(data_lines(entry_named(taken.entries, "clinic.csv")->bytes), 1u);
  EXPECT_EQ(data_lines(entry_named(taken.entries, "audit-log.csv")->bytes), 2500u);
  const auto& visits = entry_named(taken.entries, "visits.csv")->bytes;
  EXPECT_EQ(data_lines(visits), 1u);
  EXPECT_NE(visits.find(",'=Ada,"), std::string::npos);
  EXPECT_NE(visits.find(",3000.0,none,"), std::string::npos) << visits;  // stored 3000.00

  EXPECT_TRUE(emptied(spool.path())) << "the spool folder outlived the answer";
}

// Takes the caller's right to read a table for as long as it lives.
class RecordsTableHidden {
 public:
  explicit RecordsTableHidden(std::string table) : table_(std::move(table)) {
    EXPECT_TRUE(DeskDb::shared().sql(fmt::format("revoke select on public.{} from authenticated", table_)));
  }
  ~RecordsTableHidden() {
    EXPECT_TRUE(DeskDb::shared().sql(fmt::format("grant select on public.{} to authenticated", table_)));
  }
  RecordsTableHidden(const RecordsTableHidden&) = delete;
  RecordsTableHidden& operator=(const RecordsTableHidden&) = delete;

 private:
  std::string table_;
};

// Every table is read at one moment: a row committed while the export is
// under way is in none of them, even in a table the export reaches later.
TEST(RecordsExport, TheTablesAreOneSnapshot) {
  testing::TempDir spool("zizo-export-spool");
  testing::ScopedEnv tmpdir("TMPDIR", spool.path().string());
  DeskServer desk;
  RecordsClinic c;
  c.visit();
  auto& db = DeskDb::shared();
  auto writer = sdb::Tx::begin(db.admin(), std::string_view("select 1"));
  ASSERT_TRUE(writer);
  // Holds the audit log, one of the last tables read, until the row is in.
  ASSERT_TRUE(writer->query("lock table public.audit_log in access exclusive mode"));
  auto exported = std::async(std::launch::async, [&] { return take_export(desk, c.admin); });
  ASSERT_TRUE(testing::eventually([&] {
    return db.value("select count(*) from pg_locks where not granted and relation = 'public.audit_log'::regclass") !=
           "0";
  }));
  ASSERT_TRUE(
      writer->query("insert into public.audit_log (id, organization_id, action, entity_type, entity_id, origin)"
                    " values (gen_random_uuid(), $1, 'test.during_export', 'organization', $1::text, 'test')",
                    sdb::uuid(c.org)));
  ASSERT_TRUE(writer->commit());
  auto taken = exported.get();
  const auto* audit = entry_named(taken.entries, "audit-log.csv");
  ASSERT_NE(audit, nullptr);
  EXPECT_EQ(audit->bytes.find("test.during_export"), std::string::npos);
}

TEST(RecordsExport, ATableThatCannotBeReadIsNamedAndTheRestGoOn) {
  testing::TempDir spool("zizo-export-spool");
  testing::ScopedEnv tmpdir("TMPDIR", spool.path().string());
  DeskServer desk;
  RecordsClinic c;
  c.visit();
  TakenExport taken;
  {
    RecordsTableHidden hidden("write_offs");
    testing::LogCapture log;
    taken = take_export(desk, c.admin);
    EXPECT_TRUE(log.has("records: export could not read write_offs: ")) << log.text();
  }
  EXPECT_TRUE(unzip_accepts(taken.archive));
  EXPECT_EQ(taken.entries.size(), 27u);
  EXPECT_EQ(entry_named(taken.entries, "write_offs.csv"), nullptr);
  // The tables after it were read within their own savepoints.
  ASSERT_NE(entry_named(taken.entries, "appointments.csv"), nullptr);
  EXPECT_EQ(data_lines(entry_named(taken.entries, "visits.csv")->bytes), 1u);
  auto readme = readme_lines(taken.entries[0].bytes);
  auto has = [&](std::string_view start) {
    return std::ranges::any_of(readme, [&](const std::string& line) { return line.starts_with(start); });
  };
  EXPECT_TRUE(has("  write_offs.csv                 COULD NOT BE READ Clinic data"));
  EXPECT_TRUE(has("  write_offs.csv, ")) << taken.entries[0].bytes;
  EXPECT_TRUE(has("TABLES THAT COULD NOT BE READ"));
  EXPECT_TRUE(emptied(spool.path()));
}

}  // namespace
}  // namespace zizo::server::desk
