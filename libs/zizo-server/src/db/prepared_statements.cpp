/*
 * Decides whether a statement is sent under a name and tracks which names the server holds. use()
 * looks up the hashed name in entries_, whose iterators point into order_, so the two must change
 * together. A new entry starts as not ready, and prepared() later confirms or drops it. Evicted
 * names, and stale ones passed to forget(), wait in to_close_ until closed() removes them.
 */
#include "prepared_statements.hpp"

#include "zizo/platform/ascii.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace zizo::server::db {
namespace {

// FNV-1a: the same text gets the same name in every process, which keeps the
// server's list of prepared statements readable across restarts.
std::uint64_t name_hash(std::string_view sql, std::span<const Param> params) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  auto mix = [&](unsigned char byte) {
    hash ^= byte;
    hash *= 0x100000001b3ull;
  };
  for (char c : sql) mix(static_cast<unsigned char>(c));
  mix(0);
  for (const auto& p : params) {
    auto type = static_cast<unsigned>(p.type);
    // Low byte first, whatever the machine's byte order: a type value of 258 is mixed in as 2, 1,
    // 0, 0.
    for (int shift = 0; shift < 32; shift += 8) mix(static_cast<unsigned char>(type >> shift));
  }
  return hash;
}

bool same_types(const std::vector<Type>& types, std::span<const Param> params) {
  return std::equal(types.begin(), types.end(), params.begin(), params.end(),
                    [](Type t, const Param& p) { return t == p.type; });
}

}  // namespace

bool worth_preparing(std::string_view sql) {
  static constexpr std::array<std::string_view, 6> kPlanned{"select", "insert", "update", "delete", "with", "values"};
  // Blanks and opening parentheses are skipped, so "(SELECT 1)" yields SELECT. The whole word is
  // compared, so "selection" does not match, and text that starts with a comment yields an empty
  // word and is not prepared.
  auto start = sql.find_first_not_of(" \t\r\n(");
  if (start == std::string_view::npos) return false;
  auto end = sql.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", start);
  auto word = sql.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  return std::ranges::any_of(kPlanned, [&](std::string_view planned) { return ascii::iequals(word, planned); });
}

std::optional<PreparedStatements::Use> PreparedStatements::use(std::string_view sql, std::span<const Param> params) {
  if (capacity_ == 0 || !worth_preparing(sql)) return std::nullopt;
  std::string name = fmt::format("zizo_{:016x}", name_hash(sql, params));
  if (auto found = entries_.find(name); found != entries_.end()) {
    auto entry = found->second;
    if (entry->sql != sql || !same_types(entry->types, params)) return std::nullopt;
    // Splicing moves the node without invalidating the iterator kept in entries_.
    order_.splice(order_.begin(), order_, entry);
    // A statement sent earlier in the same round trip is prepared by then.
    return Use{std::move(name), false};
  }
  // The server may still hold the old statement under this name, and preparing a name twice is an
  // error.
  if (std::ranges::find(to_close_, name) != to_close_.end()) return std::nullopt;
  std::vector<Type> types;
  types.reserve(params.size());
  for (const auto& p : params) types.push_back(p.type);
  order_.push_front(Entry{name, std::string(sql), std::move(types), false});
  entries_.emplace(name, order_.begin());
  evict();
  return Use{std::move(name), true};
}

// Walks from the least recently used end. With a capacity of 1 and the order B, A, a ready A goes
// and the new B stays; if A is not ready, both stay until a later new statement evicts again.
void PreparedStatements::evict() {
  // Statements still on their way to the server are never closed under them.
  for (auto it = order_.end(); entries_.size() > capacity_ && it != order_.begin();) {
    --it;
    if (!it->ready) continue;
    to_close_.push_back(it->name);
    entries_.erase(it->name);
    it = order_.erase(it);
  }
}

void PreparedStatements::prepared(const std::string& name, bool ok) {
  auto found = entries_.find(name);
  if (found == entries_.end()) return;
  if (ok) {
    found->second->ready = true;
    return;
  }
  // A failed preparation leaves no statement on the server, so the name is not queued for closing.
  order_.erase(found->second);
  entries_.erase(found);
}

void PreparedStatements::forget(const std::string& name, bool exists) {
  if (auto found = entries_.find(name); found != entries_.end()) {
    order_.erase(found->second);
    entries_.erase(found);
  }
  if (exists && std::ranges::find(to_close_, name) == to_close_.end()) to_close_.push_back(name);
}

void PreparedStatements::closed(const std::string& name) { std::erase(to_close_, name); }

}  // namespace zizo::server::db
