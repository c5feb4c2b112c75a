#pragma once
// Golden tables: golden/*.json hold, per function name, a list of
// {"in": ..., "out": ...} cases in plain JSON, so that any implementation of
// these rules can be held to the same tables. An adapter turns a case's input
// into a call and the result back into JSON; an absent result is null.

#include <boost/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::api::golden {

using Adapter = std::function<boost::json::value(const boost::json::value& input)>;

std::map<std::string, Adapter, std::less<>>& adapters();

struct Registration {
  Registration(std::string name, Adapter adapter) { adapters().emplace(std::move(name), std::move(adapter)); }
};

// The folder of the test program's tables, named once per program with
// ZIZO_GOLDEN_TABLES; every *.json file in it is one table.
struct TableFolder {
  explicit TableFolder(std::filesystem::path folder);
};

// Readers of case inputs. A missing member or null reads as absent.
const boost::json::value& member(const boost::json::value& object, std::string_view key);
std::string text(const boost::json::value& v);
std::optional<std::string> optional_text(const boost::json::value& v);
std::int64_t integer(const boost::json::value& v);
std::optional<std::int64_t> optional_integer(const boost::json::value& v);
double number(const boost::json::value& v);
bool boolean(const boost::json::value& v);

template <typename T>
boost::json::value optional_json(const std::optional<T>& v) {
  if (!v) return nullptr;
  return boost::json::value_from(*v);
}

}  // namespace zizo::api::golden

// ZIZO_GOLDEN_TABLES(ZIZO_TEST_DIR "/golden");
#define ZIZO_GOLDEN_TABLES(folder) \
  static const ::zizo::api::golden::TableFolder zizo_golden_tables { folder }

#define ZIZO_GOLDEN_CONCAT2(a, b) a##b
#define ZIZO_GOLDEN_CONCAT(a, b) ZIZO_GOLDEN_CONCAT2(a, b)
// ZIZO_GOLDEN("csv_cell") { return ...(input) ...; }
#define ZIZO_GOLDEN(name)                                                                              \
  static boost::json::value ZIZO_GOLDEN_CONCAT(golden_fn_, __LINE__)(const boost::json::value& input); \
  static const ::zizo::api::golden::Registration ZIZO_GOLDEN_CONCAT(golden_reg_, __LINE__){            \
      name, &ZIZO_GOLDEN_CONCAT(golden_fn_, __LINE__)};                                                \
  static boost::json::value ZIZO_GOLDEN_CONCAT(golden_fn_, __LINE__)([[maybe_unused]] const boost::json::value& input)
