#include "zizo/testing/earlier_schema.hpp"

#include "zizo/embedded.hpp"

#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace zizo::testing {
namespace {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

struct Hunk {
  std::size_t old_start = 0;       // the first line of the old side, counted from 1
  std::vector<std::string> lines;  // each with its mark: ' ', '-' or '+'
};

// Reads "@@ -153,11 +153,9 @@ ..." into the hunk's start and the counts of
// its two sides.
bool read_hunk_header(std::string_view header, Hunk& hunk, std::size_t& old_count, std::size_t& new_count) {
  auto number = [&](std::size_t& into) {
    auto [end, error] = std::from_chars(header.data(), header.data() + header.size(), into);
    if (error != std::errc()) return false;
    header.remove_prefix(static_cast<std::size_t>(end - header.data()));
    return true;
  };
  auto skip = [&](std::string_view text) {
    if (!header.starts_with(text)) return false;
    header.remove_prefix(text.size());
    return true;
  };
  std::size_t new_start = 0;
  return skip("@@ -") && number(hunk.old_start) && skip(",") && number(old_count) && skip(" +") && number(new_start) &&
         skip(",") && number(new_count) && skip(" @@") && hunk.old_start > 0 && old_count > 0;
}

// The hunks of each file, by the file's name. A hunk's lines are counted off
// its header, so a removed SQL comment ("--- text") is never taken for the
// next file's name.
std::expected<std::map<std::string, std::vector<Hunk>>, std::string> read_patch(std::string_view patch) {
  std::map<std::string, std::vector<Hunk>> files;
  std::vector<Hunk>* file = nullptr;
  auto lines = lines_of(patch);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    if (line.starts_with("--- ")) {
      file = &files[line.substr(4)];
      continue;
    }
    if (!line.starts_with("@@ ")) continue;
    if (!file) return std::unexpected("a hunk before any file");
    Hunk hunk;
    std::size_t old_left = 0, new_left = 0;
    if (!read_hunk_header(line, hunk, old_left, new_left)) return std::unexpected("unread hunk header: " + line);
    while (old_left + new_left > 0) {
      if (++i >= lines.size()) return std::unexpected("a hunk cut short: " + line);
      const auto& body = lines[i];
      char mark = body.empty() ? ' ' : body[0];
      bool old_side = mark == ' ' || mark == '-';
      bool new_side = mark == ' ' || mark == '+';
      if (!old_side && !new_side) return std::unexpected("not a hunk's line: " + body);
      if ((old_side && old_left == 0) || (new_side && new_left == 0))
        return std::unexpected("a hunk longer than it says: " + line);
      old_left -= old_side ? 1 : 0;
      new_left -= new_side ? 1 : 0;
      hunk.lines.push_back(body.empty() ? std::string(" ") : body);
    }
    file->push_back(std::move(hunk));
  }
  return files;
}

// `source` with the hunks applied; every context and removed line must match,
// so a patch that no longer fits fails loudly.
std::expected<std::string, std::string> apply(const std::string& name, const std::vector<std::string>& source,
                                              const std::vector<Hunk>& hunks) {
  std::string out;
  std::size_t next = 0;  // the next source line not yet taken
  for (const auto& hunk : hunks) {
    if (hunk.old_start - 1 < next || hunk.old_start - 1 > source.size())
      return std::unexpected(name + ": hunks out of order");
    for (; next < hunk.old_start - 1; ++next) out += source[next] + "\n";
    for (const auto& line : hunk.lines) {
      std::string_view text = std::string_view(line).substr(1);
      if (line[0] == '+') {
        out += std::string(text) + "\n";
        continue;
      }
      if (next >= source.size() || source[next] != text)
        return std::unexpected(fmt::format("{} line {} is no longer what the patch expects", name, next + 1));
      if (line[0] == ' ') out += std::string(text) + "\n";
      ++next;
    }
  }
  for (; next < source.size(); ++next) out += source[next] + "\n";
  return out;
}

// The patched files by name; read and patched once, kept for the whole run
// since the scripts' entries point into them.
const std::expected<std::map<std::string, std::string>, std::string>& earlier_files() {
  static const auto files = []() -> std::expected<std::map<std::string, std::string>, std::string> {
    std::ifstream in(ZIZO_EARLIER_SCHEMA_PATCH, std::ios::binary);
    if (!in) return std::unexpected(std::string("cannot read ") + ZIZO_EARLIER_SCHEMA_PATCH);
    std::stringstream patch;
    patch << in.rdbuf();
    auto hunks = read_patch(patch.str());
    if (!hunks) return std::unexpected("earlier-schema.patch: " + hunks.error());
    std::map<std::string, std::string> patched;
    for (const auto& [name, file_hunks] : *hunks) {
      auto original = embedded::find(name);
      if (!original) return std::unexpected("earlier-schema.patch: " + name + " is not embedded");
      auto text = apply(name, lines_of(*original), file_hunks);
      if (!text) return std::unexpected("earlier-schema.patch: " + text.error());
      patched[name] = std::move(*text);
    }
    return patched;
  }();
  return files;
}

}  // namespace

std::expected<server::db::Scripts, std::string> earlier_scripts() {
  const auto& files = earlier_files();
  if (!files) return std::unexpected(files.error());
  std::vector<embedded::Entry> entries;
  for (const auto& entry : embedded::all()) {
    auto replaced = files->find(std::string(entry.name));
    entries.push_back({entry.name, replaced == files->end() ? entry.bytes : std::string_view(replaced->second)});
  }
  auto scripts = server::db::scripts_from(entries);
  if (!scripts) return std::unexpected(scripts.error());
  // That version had none of the later changes, nor the indexes, the rules
  // on amounts and the check of references that came with them (some index
  // their columns).
  scripts->changes.clear();
  scripts->amounts.reset();
  scripts->indexes.reset();
  scripts->references.reset();
  return scripts;
}

std::expected<void, std::string> forget_schema_changes(server::db::Pool& admin) {
  auto lease = admin.acquire();
  if (!lease) return std::unexpected(lease.error().text());
  if (auto dropped = (*lease)->exec("drop table public.zizo_schema_changes"); !dropped)
    return std::unexpected(dropped.error().text());
  return {};
}

std::expected<void, std::string> forget_applied_scripts(server::db::Pool& admin) {
  auto lease = admin.acquire();
  if (!lease) return std::unexpected(lease.error().text());
  if (auto dropped = (*lease)->exec("drop table public.zizo_start_scripts"); !dropped)
    return std::unexpected(dropped.error().text());
  return {};
}

std::expected<void, std::string> make_earlier_database(server::db::Pool& admin, const server::db::Scripts& scripts) {
  if (auto migrated = server::db::migrate(admin, scripts); !migrated) return migrated;
  if (auto forgotten = forget_applied_scripts(admin); !forgotten) return forgotten;
  return forget_schema_changes(admin);
}

std::expected<void, std::string> make_earlier_database(server::db::Pool& admin) {
  auto scripts = earlier_scripts();
  if (!scripts) return std::unexpected(scripts.error());
  return make_earlier_database(admin, *scripts);
}

}  // namespace zizo::testing
