#pragma once
// The gateway's view of the clinic schema `public`: its tables and views with
// their columns and primary keys, the foreign keys between them and the
// functions a request may call. Read once at start (load.hpp); names are kept
// exactly as the catalogues hold them and looked up case-sensitively.

#include <boost/describe.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zizo::server::schema {

struct TableInfo {
  std::vector<std::pair<std::string, std::string>> columns;  // (name, type text) in column order
  std::vector<std::string> primary_key;                      // empty for a view or a table without one
};

struct ForeignKey {
  std::string name;
  std::string table;
  std::vector<std::string> cols;
  std::string ref_table;
  std::vector<std::string> ref_cols;  // pairwise with cols
  static constexpr std::string_view json_name = "struct ForeignKey";
};
BOOST_DESCRIBE_STRUCT(ForeignKey, (), (name, table, cols, ref_table, ref_cols))

struct Arg {
  // Absent when the function names none of its arguments; empty for an
  // unnamed one of a function that names others.
  std::optional<std::string> name;
  std::string ty;  // without a modifier; an array type ends in "[]"
  static constexpr std::string_view json_name = "struct Arg";
};
BOOST_DESCRIBE_STRUCT(Arg, (), (name, ty))

struct Function {
  std::string name;
  std::vector<Arg> args;      // input arguments in declaration order
  std::int32_t defaults = 0;  // how many of the last arguments have a default
  bool retset = false;
  bool void_ = false;
  static constexpr std::string_view json_name = "struct Function";
};
BOOST_DESCRIBE_STRUCT(Function, (), (name, args, defaults, retset, void_))

struct SchemaCache {
  std::unordered_map<std::string, TableInfo> tables;
  std::vector<ForeignKey> foreign_keys;
  std::unordered_map<std::string, std::vector<Function>> functions;  // overloads in catalogue order

  const TableInfo* table(std::string_view name) const;
  // Empty when no function has that name.
  const std::vector<Function>& overloads(std::string_view name) const;
};

// The process's one catalogue: requests take their own reference under the
// read lock and keep working on it whatever is stored after them.
class SchemaStore {
 public:
  std::shared_ptr<const SchemaCache> snapshot() const;
  void replace(SchemaCache cache);

 private:
  mutable std::shared_mutex lock_;
  std::shared_ptr<const SchemaCache> cache_ = std::make_shared<const SchemaCache>();
};

}  // namespace zizo::server::schema
