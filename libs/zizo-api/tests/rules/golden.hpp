#pragma once
// Golden tables: golden/*.json beside this file hold, per function name, a list
// of {"in": ..., "out": ...} cases in plain JSON, so that any other
// implementation of the shared rules can be held to the same tables. Each
// function is adapted here from JSON arguments to a JSON result; an absent
// result is JSON null.

#include <boost/json.hpp>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace zizo::api::rules::golden {

using Adapter = std::function<boost::json::value(const boost::json::value& in)>;

using Adapters = std::map<std::string, Adapter>;

// Every function the tables name, by the name the tables use.
const Adapters& adapters();

// One filler per module of rules.
void add_money(Adapters& into);
void add_phone(Adapters& into);
void add_catalogue(Adapters& into);
void add_forms(Adapters& into);
void add_mappings(Adapters& into);

// Small readers of JSON arguments shared by the fillers.
std::string text_of(const boost::json::value& v);
std::optional<std::string> optional_text_of(const boost::json::value& v);
boost::json::value optional_json(const std::optional<std::string>& text);

}  // namespace zizo::api::rules::golden
