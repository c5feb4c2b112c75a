/*
 * Parses a recorded description of an earlier release and rebuilds that release's database from
 * it, mixing the recorded scripts with parts of today's embedded ones. The text goes through
 * file_text() and read() into previous_release(), which keeps the parsed result for the rest of
 * the process. previous_release_scripts() turns that into a script set, taking change files from
 * the git history when the release's commit is there. The set is then either migrated into a fresh
 * database to list its columns, or applied piece by piece to a pool the caller owns. Failures
 * travel back as strings.
 */
#include "zizo/testing/previous_release.hpp"

#include "zizo/platform/process.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/testing/pg_cluster.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace zizo::testing {
namespace {

constexpr std::string_view kHeader = "@ ";

// Binary mode keeps the bytes as they are on disk. An empty file is no error here; read() refuses
// it later for having no release.
std::expected<std::string, std::string> file_text() {
  std::ifstream in(ZIZO_PREVIOUS_RELEASE_FILE, std::ios::binary);
  if (!in) return std::unexpected(std::string("cannot read ") + ZIZO_PREVIOUS_RELEASE_FILE);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// "@ kind rest" headers, each followed by its body up to the next header.
std::expected<PreviousRelease, std::string> read(std::string_view text) {
  PreviousRelease release;
  // Points at the sql of the newest script or statement. Adding to either vector can move its
  // elements, which is harmless because every header sets this pointer anew before more text is
  // appended.
  std::string* body = nullptr;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    // The last line may lack its newline; the whole remainder is then taken, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // A body cannot contain a line that starts with "@ ", since it would be taken for a header.
    if (!line.starts_with(kHeader)) {
      if (!body) return std::unexpected("previous-release.txt: a line before any header: " + std::string(line));
      // The newline goes between lines, not after them: the lines "a" and "b" give "a\nb" with no
      // newline at the end. Blank lines at the start of a body vanish, because the body is still
      // empty when they arrive.
      if (!body->empty()) body->push_back('\n');
      body->append(line);
      continue;
    }
    line.remove_prefix(kHeader.size());
    auto space = line.find(' ');
    auto kind = line.substr(0, space);
    // "@ script sql/put.sql" gives the kind "script" and the rest "sql/put.sql". A header with no
    // space after its kind gets an empty rest, so a bare "@ release" leaves the commit empty and
    // fails the check at the end.
    auto rest = std::string(space == std::string_view::npos ? "" : line.substr(space + 1));
    // Release and change headers take no body, so even a blank line straight after one is refused.
    body = nullptr;
    if (kind == "release") {
      release.commit = rest;
    } else if (kind == "change") {
      release.changes.push_back(rest);
    } else if (kind == "script") {
      body = &release.scripts.emplace_back(PreviousRelease::Script{rest, {}}).sql;
    } else if (kind == "statement") {
      body = &release.statements.emplace_back(PreviousRelease::Statement{rest, {}}).sql;
    } else {
      return std::unexpected("previous-release.txt: an unknown header: " + std::string(kind));
    }
  }
  // Statements are not required; a text without them is still accepted.
  if (release.commit.empty() || release.changes.empty() || release.scripts.empty())
    return std::unexpected(std::string("previous-release.txt: no release, changes or scripts"));
  return release;
}

// A script recorded with an empty body comes back as an empty string, while a path that was not
// recorded comes back as nullopt. The first script with the path wins.
std::optional<std::string> script_of(const PreviousRelease& release, std::string_view path) {
  for (const auto& script : release.scripts)
    if (script.path == path) return script.sql;
  return std::nullopt;
}

}  // namespace

// Read and parsed on the first call only. A failure is kept as well, so later calls return the
// same error without trying the file again.
const std::expected<PreviousRelease, std::string>& previous_release() {
  static const auto release = []() -> std::expected<PreviousRelease, std::string> {
    auto text = file_text();
    if (!text) return std::unexpected(text.error());
    return read(*text);
  }();
  return release;
}

// A file that cannot be read gives an empty string, so the caller cannot tell it from an empty
// file.
std::string previous_release_text() { return file_text().value_or(""); }

// Has three outcomes: the script's output, an error when the script cannot be run or fails, and
// nullopt when git cannot find the release's commit, as in a shallow clone. The "^{commit}" suffix
// makes git accept the name only if it leads to a commit.
std::expected<std::optional<std::string>, std::string> previous_release_derived_again() {
  const auto& release = previous_release();
  if (!release) return std::unexpected(release.error());
  auto has = platform::run({.argv = {"git", "-C", ZIZO_SOURCE_DIR, "cat-file", "-e", release->commit + "^{commit}"}});
  if (!has || !has->ok()) return std::nullopt;
  auto derived = platform::run(
      {.argv = {"python3", std::string(ZIZO_SOURCE_DIR) + "/scripts/previous-release"}, .separate_errors = true});
  if (!derived) return std::unexpected("scripts/previous-release: " + derived.error());
  if (!derived->ok()) return std::unexpected("scripts/previous-release failed: " + derived->errors);
  return derived->output;
}

// The schema and the sync triggers come from today's scripts, the others from the release. A
// script the release did not record stays nullopt.
std::expected<server::db::Scripts, std::string> previous_release_scripts() {
  const auto& release = previous_release();
  if (!release) return std::unexpected(release.error());
  auto today = server::db::embedded_scripts();
  if (!today) return std::unexpected(today.error());
  server::db::Scripts scripts{
      .put = script_of(*release, "sql/put.sql"),
      .compat = script_of(*release, "sql/compat.sql"),
      .schema = today->schema,
      .amounts = script_of(*release, "sql/amounts.sql"),
      .indexes = script_of(*release, "sql/indexes.sql"),
      .realtime = script_of(*release, "sql/realtime.sql"),
      .sync = script_of(*release, "sql/sync.sql"),
      .control = script_of(*release, "sql/control.sql"),
      .sync_triggers = today->sync_triggers,
      .workstation = script_of(*release, "sql/workstation.sql"),
      .rows = script_of(*release, "sql/rows.sql"),
  };
  // A change file shipped with the release may have been mended since for
  // the databases that had not applied it: the release's database is made
  // from the release's own text where the git history holds it.
  auto has = platform::run({.argv = {"git", "-C", ZIZO_SOURCE_DIR, "cat-file", "-e", release->commit + "^{commit}"}});
  // Without the commit, today's text of each change is used. With it, a change that git cannot
  // show is an error, not a reason to fall back to today's text.
  const bool history = has && has->ok();
  // Walks today's list so that the changes keep today's order, and copies each one so that its sql
  // can be replaced. Changes newer than the release are skipped.
  for (auto change : today->changes) {
    if (std::ranges::find(release->changes, change.name) == release->changes.end()) continue;
    if (history) {
      auto shipped = platform::run(
          {.argv = {"git", "-C", ZIZO_SOURCE_DIR, "show", release->commit + ":sql/changes/" + change.name},
           .separate_errors = true});
      if (!shipped || !shipped->ok()) return std::unexpected("the previous release's " + change.name + ": not read");
      change.sql = std::move(shipped->output);
    }
    scripts.changes.push_back(std::move(change));
  }
  // Catches a name the release lists but today's set lacks: with 1, 2, 3 in the release and 1, 2,
  // 4 today, only two are collected against three.
  if (scripts.changes.size() != release->changes.size())
    return std::unexpected(std::string("a schema change the previous release knew is missing from this version"));
  return scripts;
}

// Needs the running cluster, so the first call has to come after the test environment's SetUp. The
// database is made once, and its result or error is kept.
const std::expected<std::map<std::string, std::set<std::string>>, std::string>& previous_release_columns() {
  static const auto columns = []() -> std::expected<std::map<std::string, std::set<std::string>>, std::string> {
    auto scripts = previous_release_scripts();
    if (!scripts) return std::unexpected(scripts.error());
    auto name = cluster().create_database("previous_release");
    if (!name) return std::unexpected(name.error());
    auto pool = server::db::Pool::open(cluster().conninfo(*name), {.max_connections = 2});
    if (!pool) return std::unexpected(pool.error().text());
    if (auto made = server::db::migrate(**pool, *scripts); !made) return std::unexpected(made.error());
    auto lease = (*pool)->acquire();
    if (!lease) return std::unexpected(lease.error().text());
    // Takes ordinary and partitioned tables. System columns have attnum below 1, and dropped
    // columns keep a row in pg_attribute, so both are filtered out. Keys look like "public.name".
    auto rows = (*lease)->exec(
        "select 'public.' || c.relname, a.attname from pg_catalog.pg_attribute a"
        " join pg_catalog.pg_class c on c.oid = a.attrelid"
        " where c.relnamespace = 'public'::regnamespace and c.relkind in ('r', 'p') and a.attnum > 0"
        " and not a.attisdropped");
    if (!rows) return std::unexpected(rows.error().text());
    std::map<std::string, std::set<std::string>> tables;
    for (int i = 0; i < rows->rows(); ++i) tables[std::string(rows->row(i).text(0))].emplace(rows->row(i).text(1));
    return tables;
  }();
  return columns;
}

// Applies only the scripts listed here: the schema and the changes in the set are not run. The
// list order is the order of execution, and the first failure ends it.
std::expected<void, std::string> start_previous_release(server::db::Pool& admin) {
  auto scripts = previous_release_scripts();
  if (!scripts) return std::unexpected(scripts.error());
  // Holds pointers into scripts to avoid copying the texts, so scripts has to outlive the loop.
  const std::pair<std::string_view, const std::optional<std::string>*> kInOrder[] = {
      {"put.sql", &scripts->put},
      {"compat.sql", &scripts->compat},
      {"amounts.sql", &scripts->amounts},
      {"indexes.sql", &scripts->indexes},
      {"realtime triggers", &scripts->realtime},
      {"sync.sql", &scripts->sync},
      {"control.sql", &scripts->control},
      {"sync triggers", &scripts->sync_triggers},
      {"workstation.sql", &scripts->workstation},
      {"rows.sql", &scripts->rows},
  };
  for (const auto& [label, sql] : kInOrder) {
    if (!*sql) continue;
    if (auto done = server::db::apply_at_start(admin, label, **sql); !done) return done;
  }
  return {};
}

}  // namespace zizo::testing
