#pragma once
// The statements one connection has prepared on its server, so that a
// statement run again skips the server's parsing and planning. Each is named
// by a hash of its text and parameter types; past the capacity the least
// recently used one is closed. Only the connection that owns the cache uses it,
// and the cache dies with the connection, as the server's statements do.

#include "zizo/server/db/param.hpp"

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zizo::server::db {

class PreparedStatements {
 public:
  static constexpr std::size_t kDefaultCapacity = 256;

  explicit PreparedStatements(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
  void set_capacity(std::size_t capacity) { capacity_ = capacity; }

  // How to send one statement: under `name`, preparing it first when `prepare`.
  struct Use {
    std::string name;
    bool prepare = false;
  };
  // Nothing: send it unnamed (a statement not worth keeping, a hash that two
  // texts share, a name still waiting to be closed, or a capacity of 0).
  std::optional<Use> use(std::string_view sql, std::span<const Param> params);

  // The server's answer to the preparation of `name`.
  void prepared(const std::string& name, bool ok);
  // The server no longer knows the statement (`exists` false), or knows a
  // stale one that must be closed before the name can be used again.
  void forget(const std::string& name, bool exists);

  // Statements to close on the server before the next transaction.
  const std::vector<std::string>& to_close() const { return to_close_; }
  void closed(const std::string& name);

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string name;
    std::string sql;
    std::vector<Type> types;
    bool ready = false;  // prepared on the server, not only sent
  };
  using Order = std::list<Entry>;  // most recently used first

  void evict();

  std::size_t capacity_;
  Order order_;
  std::unordered_map<std::string, Order::iterator> entries_;  // by name
  std::vector<std::string> to_close_;
};

// Whether a statement gains from preparing: a query or a data change, not a
// command such as BEGIN, SAVEPOINT or SET, which has no plan to keep.
bool worth_preparing(std::string_view sql);

}  // namespace zizo::server::db
