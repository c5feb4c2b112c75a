/*
 * Looks up tables and functions in a loaded schema and lets it be swapped while readers work. A
 * reader holds its snapshot's shared_ptr, which keeps that cache alive and unchanged after a
 * replace.
 */
#include "zizo/server/schema/cache.hpp"

#include <mutex>

namespace zizo::server::schema {

// The pointer leads into this cache, so it must not outlive the snapshot it came from.
const TableInfo* SchemaCache::table(std::string_view name) const {
  auto found = tables.find(std::string(name));
  return found == tables.end() ? nullptr : &found->second;
}

const std::vector<Function>& SchemaCache::overloads(std::string_view name) const {
  static const std::vector<Function> kNone;
  auto found = functions.find(std::string(name));
  return found == functions.end() ? kNone : found->second;
}

std::shared_ptr<const SchemaCache> SchemaStore::snapshot() const {
  std::shared_lock read(lock_);
  return cache_;
}

void SchemaStore::replace(SchemaCache cache) {
  // Built before the lock is taken, so readers wait only for the pointer swap.
  auto next = std::make_shared<const SchemaCache>(std::move(cache));
  std::unique_lock write(lock_);
  cache_ = std::move(next);
}

}  // namespace zizo::server::schema
