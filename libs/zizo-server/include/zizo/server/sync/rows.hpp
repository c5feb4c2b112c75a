#pragma once
// A synced table's rows as the JSON objects that travel between the two
// sides: every column by its name, with the value to_json would give it. The
// rows are selected column by column and written here, which costs the
// database what any select costs; to_json looks each column's type up again
// for every value. A table with a column of a type not written here is
// rendered by to_json itself.

#include "zizo/server/db/result.hpp"
#include "zizo/server/sync/statements.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::sync {

class RowWriter {
 public:
  explicit RowWriter(const TableShape& shape);

  // The select list of a row of the table aliased `t`: its columns, or its
  // JSON text when the table has a column of another type.
  std::string select_list() const;

  // The row read by that list, from its column `first` on, as compact JSON
  // text (no white space outside strings, its JSON values' taken out too).
  std::string json(const db::Row& row, int first) const;

 private:
  enum class Kind { Text, Number, Boolean, Json };
  struct Field {
    std::string quoted;  // "name":
    std::string selected;
    Kind kind = Kind::Text;
  };
  std::vector<Field> fields_;
  bool by_database_ = false;
};

}  // namespace zizo::server::sync
