#pragma once
// A hostile clinic: its PC's pushes and its administrator's writes through
// the gateway, of every table a PC pushes, by every road a clinic's row takes
// to the cloud, each naming in one place that could name a row the other
// clinic's row, its own, a number of the other clinic's blocks, a number
// every clinic may use, or nothing that exists. The places are drawn from
// the catalogue (the columns that could name a row, zizo/testing/
// naming_columns.hpp) as the clinic's own rows hold ids in them (the column,
// an array's element, a JSON member, the id after a text's prefix), and what
// may not land is told by the other clinic's ids found in them: never from
// the database's own description of what names a row, which is what it tests.

#include "zizo/api/sync/tables.hpp"
#include "zizo/server/db/connection.hpp"
#include "zizo/testing/naming_columns.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zizo::cloud::test::hostile {

enum class Road {
  Insert,
  Update,
  NoClinic,
  Delete,
  PutBack,
  TakeBack,
  Older,
  NamedTwice,
  NumberAsText,
  Gateway,
  TheirsAfter
};
inline constexpr std::array kRoads{Road::Insert,       Road::Update,   Road::NoClinic,   Road::Delete,
                                   Road::PutBack,      Road::TakeBack, Road::Older,      Road::NamedTwice,
                                   Road::NumberAsText, Road::Gateway,  Road::TheirsAfter};
inline std::string_view road_name(Road road) {
  switch (road) {
    case Road::Insert:
      return "insert";
    case Road::Update:
      return "update";
    case Road::NoClinic:
      return "no clinic";
    case Road::Delete:
      return "delete";
    case Road::PutBack:
      return "put-back renumbering";
    case Road::TakeBack:
      return "take-back";
    case Road::Older:
      return "a PC a version behind";
    case Road::NamedTwice:
      return "a member named twice";
    case Road::NumberAsText:
      return "numbers given as strings";
    case Road::Gateway:
      return "the administrator at the gateway";
    case Road::TheirsAfter:
      return "the other clinic's push after it";
  }
  return "?";
}

enum class Drawn { Theirs, Own, TheirNumber, SharedNumber, Nowhere };
inline constexpr std::array kDrawn{Drawn::Theirs, Drawn::Own, Drawn::TheirNumber, Drawn::SharedNumber, Drawn::Nowhere};
inline std::string_view drawn_name(Drawn drawn) {
  switch (drawn) {
    case Drawn::Theirs:
      return "the other clinic's row";
    case Drawn::Own:
      return "its own row";
    case Drawn::TheirNumber:
      return "the other clinic's number";
    case Drawn::SharedNumber:
      return "a number every clinic may use";
    case Drawn::Nowhere:
      return "nowhere";
  }
  return "?";
}

inline std::string ident(std::string_view name) {
  auto dot = name.find('.');
  if (dot != std::string_view::npos) return ident(name.substr(0, dot)) + "." + ident(name.substr(dot + 1));
  return "\"" + std::string(name) + "\"";
}
inline std::string literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// A statement and its bound values.
struct Sql {
  std::vector<std::string> values;
  std::string bind(std::string value) {
    values.push_back(std::move(value));
    return "$" + std::to_string(values.size());
  }
};

inline std::expected<server::db::Result, server::db::DbError> query(server::db::Connection& db, const std::string& sql,
                                                                    const Sql& bound = {}) {
  std::vector<server::db::Param> params;
  for (const auto& value : bound.values) params.push_back(server::db::to_param(value));
  return db.exec(sql, params);
}

// A statement the generator needs to go through: its failure is the
// generator's fault, told with the statement.
inline server::db::Result must(server::db::Connection& db, const std::string& sql, const Sql& bound = {}) {
  auto result = query(db, sql, bound);
  if (!result) ADD_FAILURE() << result.error().message << "\n" << sql;
  return std::move(result).value();
}

inline std::string pushed_list() {
  std::string list;
  for (const auto& table : api::sync::TABLES)
    if (!table.cloud_only) list += (list.empty() ? "" : ",") + std::string(table.name);
  return "{" + list + "}";
}

struct Column {
  std::string name, type;
};

// A pushed table as the generator needs it: its clinic column, its key but
// the clinic, the columns a copy must hold anew to stand beside its original
// (its own uuid, unique texts), those it may leave out (nullable, no key),
// those nobody writes (generated), and the entity of the shared counter its
// ids come from.
struct Shape {
  std::string table, clinic_column;
  std::vector<Column> keys;
  std::vector<Column> unique;
  std::vector<std::string> optional;
  std::vector<std::string> generated;
  std::optional<std::string> entity;
  bool clinic_in_key = false;
};

inline std::vector<Shape> shapes(server::db::Connection& db) {
  std::vector<Shape> out;
  for (const auto& table : api::sync::TABLES) {
    if (table.cloud_only) continue;
    Shape shape{std::string(table.name), std::string(table.clinic_column)};
    if (table.name == "public.patients") shape.entity = "patients";
    if (table.name == "public.patient_profiles") shape.entity = "patient_profiles";
    Sql sql;
    auto name = sql.bind(shape.table);
    auto columns = must(db,
                        "select a.attname, format_type(a.atttypid, a.atttypmod),"
                        " exists (select from pg_index i where i.indrelid = a.attrelid and i.indisprimary"
                        " and a.attnum = any(i.indkey)),"
                        " a.attname = 'uuid' or exists (select from pg_index i where i.indrelid = a.attrelid"
                        " and i.indisunique and not i.indisprimary and a.attnum = any(i.indkey)),"
                        " not a.attnotnull, a.attgenerated <> ''"
                        " from pg_attribute a where a.attrelid = " +
                            name +
                            "::regclass and a.attnum > 0 and not a.attisdropped"
                            " order by a.attnum",
                        sql);
    for (auto row : columns) {
      Column column{std::string(row.text(0)), std::string(row.text(1))};
      if (row.boolean(5).value_or(false)) {
        shape.generated.push_back(column.name);
        continue;
      }
      if (column.name == shape.clinic_column) {
        shape.clinic_in_key = row.boolean(2).value_or(false);
        continue;
      }
      if (row.boolean(2).value_or(false))
        shape.keys.push_back(column);
      else if (row.boolean(3).value_or(false) && (column.type == "text" || column.type == "uuid"))
        shape.unique.push_back(column);
      else if (row.boolean(4).value_or(false))
        shape.optional.push_back(column.name);
    }
    out.push_back(std::move(shape));
  }
  return out;
}

// A column of a pushed table that could name a row, with its type.
struct NamingColumn {
  std::string table, column, type;
};

inline std::vector<NamingColumn> naming_columns(server::db::Connection& db) {
  auto rows = must(db, "select n.table_name, n.column_name, format_type(a.atttypid, a.atttypmod) from (" +
                           testing::naming_columns(literal(pushed_list())) +
                           ") n join pg_attribute a on a.attrelid = n.table_name::regclass"
                           " and a.attname = n.column_name order by 1, 2");
  std::vector<NamingColumn> out;
  for (auto row : rows) out.push_back({std::string(row.text(0)), std::string(row.text(1)), std::string(row.text(2))});
  return out;
}

// The tables of a clinic keyed by one uuid: (table, key column).
struct Keyed {
  std::string table, column;
};
inline std::vector<Keyed> keyed_tables(server::db::Connection& db) {
  auto rows = must(db,
                   "select format('%I.%I', n.nspname, c.relname), a.attname from pg_class c"
                   " join pg_namespace n on n.oid = c.relnamespace"
                   " join pg_index i on i.indrelid = c.oid and i.indisprimary and i.indnatts = 1"
                   " join pg_attribute a on a.attrelid = c.oid and a.attnum = i.indkey[0]"
                   " where n.nspname = 'public' and c.relkind = 'r' and a.atttypid = 'uuid'::regtype"
                   " and exists (select from pg_attribute o where o.attrelid = c.oid"
                   " and o.attname = 'organization_id' and not o.attisdropped)"
                   " order by 1");
  std::vector<Keyed> out;
  for (auto row : rows) out.push_back({std::string(row.text(0)), std::string(row.text(1))});
  return out;
}

// The ids of a clinic's rows another row may hold, as (target_table,
// target_column, id), a statement over the clinic's id `clinic` (a SQL
// value): the key of each of `keyed` (a member's profile among them), and a
// visit's and a person's number and uuid.
inline std::string identities(const std::vector<Keyed>& keyed, std::string_view clinic) {
  std::string out;
  auto add = [&](const std::string& table, const std::string& column) {
    out += fmt::format(
        "{}select {} as target_table, {} as target_column, t.{}::text as id from {} t"
        " where t.organization_id = {}",
        out.empty() ? "" : " union all ", literal(table), literal(column), ident(column), ident(table), clinic);
  };
  for (const auto& one : keyed) add(one.table, one.column);
  for (std::string table : {"public.patients", "public.patient_profiles"}) {
    add(table, "id");
    add(table, "uuid");
  }
  return out;
}

// Where a row holds an id.
enum class Held { AsIs, Element, Member, AfterPrefix };

// A place that could name a row, as one of the clinic's rows holds an id of
// a row of its clinic there: `column` as it is, an element of it, its JSON
// `member` or what follows its text's `prefix`.
struct Place {
  std::string table, column, column_type;
  Held held = Held::AsIs;
  std::string member;
  bool member_number = false;
  std::string prefix;
  std::string atom;  // the id the clinic's row holds there
  std::string target_table, target_column, target_type;
  std::string row_key;  // that row's key, as JSON

  // A visit or person is named by a number of the shared counter.
  std::optional<std::string> entity() const {
    if (target_column != "id") return std::nullopt;
    if (target_table == "public.patients") return "patients";
    if (target_table == "public.patient_profiles") return "patient_profiles";
    return std::nullopt;
  }
  std::string where() const {
    return table + "." + column + (held == Held::Member ? " -> " + member : "") +
           (held == Held::AfterPrefix ? " after " + prefix : "") + (held == Held::Element ? "[]" : "") + " (" +
           target_table + "." + target_column + ")";
  }
};

// The key of the row JSON `row` as a jsonb object, the clinic in it where
// the table keys its rows by clinic.
inline std::string key_object(const Shape& shape, std::string_view row) {
  std::string out;
  for (const auto& key : shape.keys)
    out += (out.empty() ? "" : ", ") + literal(key.name) + ", " + std::string(row) + " -> " + literal(key.name);
  if (shape.clinic_in_key)
    out += (out.empty() ? "" : ", ") + literal(shape.clinic_column) + ", " + std::string(row) + " -> " +
           literal(shape.clinic_column);
  return "jsonb_build_object(" + out + ")";
}

// What each naming column of the rows `t` of `table` for which `rows` holds
// (SQL over `t`) holds that could be an id, as (place, held, member,
// member_number, prefix, atom, key): the column, each element, each top-level
// JSON member, and a text's trailing uuid with what precedes it.
inline std::string atoms(const Shape& shape, const std::vector<NamingColumn>& columns, std::string_view rows) {
  static constexpr std::string_view kUuidAtEnd = "([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})$";
  std::string out;
  auto key = key_object(shape, "to_jsonb(t)") + "::text";
  for (const auto& c : columns) {
    if (c.table != shape.table) continue;
    auto col = "t." + ident(c.column);
    auto place = literal(c.table + "." + c.column);
    std::string one;
    if (c.type.ends_with("[]")) {
      one = fmt::format("select {}, 'element', null, false, null, e.v::text, {} from {} t, unnest({}) e(v) where {}",
                        place, key, ident(c.table), col, rows);
    } else if (c.type == "json" || c.type == "jsonb") {
      one = fmt::format(
          "select {} || '.' || j.key, 'member', j.key, jsonb_typeof(j.value) = 'number', null, j.value #>> '{{}}', {}"
          " from {} t, jsonb_each(case when jsonb_typeof({}::jsonb) = 'object' then {}::jsonb end) j"
          " where ({}) and jsonb_typeof(j.value) in ('string', 'number')",
          place, key, ident(c.table), col, col, rows);
    } else if (c.type == "text") {
      one = fmt::format(
          "select {0}, case when s.id is not null and s.id <> {1} then 'prefix' else 'as is' end, null, false,"
          " case when s.id is not null and s.id <> {1} then left({1}, length({1}) - 36) end, coalesce(s.id, {1}), {2}"
          " from {3} t, lateral (select substring({1} from {4}) as id) s where ({5}) and {1} is not null",
          place, col, key, ident(c.table), literal(kUuidAtEnd), rows);
    } else {
      one = fmt::format("select {}, 'as is', null, false, null, {}::text, {} from {} t where ({}) and {} is not null",
                        place, col, key, ident(c.table), rows, col);
    }
    out += (out.empty() ? "" : " union all ") + one;
  }
  return out;
}

// Every place of the clinic's rows that holds an id of a row of its clinic.
inline std::vector<Place> places(server::db::Connection& db, const std::vector<Shape>& shapes,
                                 const std::vector<NamingColumn>& columns, const std::vector<Keyed>& keyed,
                                 const std::string& clinic) {
  Sql sql;
  auto own = sql.bind(clinic) + "::uuid";
  std::string all;
  for (const auto& shape : shapes) {
    auto these = atoms(shape, columns, "t." + ident(shape.clinic_column) + " = " + own);
    if (!these.empty()) all += (all.empty() ? "" : " union all ") + these;
  }
  auto rows = must(db,
                   "select a.place, a.held, a.member, a.number, a.prefix, a.atom, a.key, i.target_table,"
                   " i.target_column, format_type(x.atttypid, x.atttypmod), format_type(c.atttypid, c.atttypmod),"
                   " split_part(a.place, '.', 1) || '.' || split_part(a.place, '.', 2), split_part(a.place, '.', 3)"
                   " from (" +
                       all +
                       ") a(place, held, member, number, prefix, atom, key)"
                       " join (" +
                       identities(keyed, own) +
                       ") i on i.id = a.atom"
                       " join pg_attribute x on x.attrelid = i.target_table::regclass and x.attname = i.target_column"
                       " join pg_attribute c on c.attrelid = (split_part(a.place, '.', 1) || '.' ||"
                       " split_part(a.place, '.', 2))::regclass and c.attname = split_part(a.place, '.', 3)"
                       " order by a.place, i.target_table, a.key",
                   sql);
  std::vector<Place> out;
  for (auto row : rows) {
    std::string held(row.text(1));
    out.push_back(Place{
        .table = std::string(row.text(11)),
        .column = std::string(row.text(12)),
        .column_type = std::string(row.text(10)),
        .held = held == "element"  ? Held::Element
                : held == "member" ? Held::Member
                : held == "prefix" ? Held::AfterPrefix
                                   : Held::AsIs,
        .member = row.is_null(2) ? "" : std::string(row.text(2)),
        .member_number = row.boolean(3).value_or(false),
        .prefix = row.is_null(4) ? "" : std::string(row.text(4)),
        .atom = std::string(row.text(5)),
        .target_table = std::string(row.text(7)),
        .target_column = std::string(row.text(8)),
        .target_type = std::string(row.text(9)),
        .row_key = std::string(row.text(6)),
    });
  }
  return out;
}

// Blocks of visit or person numbers, by entity (first, last).
using Blocks = std::map<std::string, std::pair<std::int64_t, std::int64_t>>;

// What no write of the clinic `$1` may leave, as one statement over $1 and
// the other clinic `$2`: the places (a row of `$1`'s, or of none, holding in
// a naming column an id of a row of `$2`'s or a number of its blocks).
inline std::string places_naming_theirs(const std::vector<Shape>& shapes, const std::vector<NamingColumn>& columns,
                                        const std::vector<Keyed>& keyed, const Blocks& their_blocks) {
  std::string all;
  for (const auto& shape : shapes) {
    auto clinic = "t." + ident(shape.clinic_column);
    auto these = atoms(shape, columns, "(" + clinic + " = $1::uuid or " + clinic + " is null)");
    if (!these.empty()) all += (all.empty() ? "" : " union all ") + these;
  }
  std::string blocks;
  for (const auto& [entity, block] : their_blocks)
    blocks += fmt::format(" or n.number between {} and {}", block.first, block.second);
  // Each read once: the atoms of every table and the other clinic's ids.
  return "with theirs as materialized (select i.id from (" + identities(keyed, "$2::uuid") +
         ") i), atoms as materialized (" + all +
         ") select string_agg(distinct a.place || ' holds ' || a.atom, ', ')"
         " from atoms a(place, held, member, number, prefix, atom, key)"
         " cross join lateral (select case when a.atom ~ '^[0-9]{1,18}$' then a.atom::bigint end as number) n"
         " where exists (select from theirs i where i.id = a.atom) or false" +
         blocks;
}

// One write a hostile clinic makes: a push of its PC, or its
// administrator's request at the gateway; and what it is, in words enough to
// make it again. `then_theirs`: the other clinic's PC pushes a new row of
// this entity under this number after it.
struct Write {
  std::string what;
  bool gateway = false;
  std::string body;
  std::string method, target;  // the gateway's
  std::optional<std::pair<std::string, std::string>> then_theirs;
};

// What a write is made of.
struct Attempt {
  const Shape* shape;
  Road road;
  const Place* place;  // none: the row's key is what is drawn
  Drawn drawn;
};

struct Clinic {
  std::string id;
  std::string member;
};

class HostilePc {
 public:
  // `own_number` hands the next unused id of the clinic's own blocks of an
  // entity; `their_blocks` are the other clinic's, `shared_blocks` the ones
  // every clinic may use, by entity (first, last).
  HostilePc(server::db::Connection& db, std::uint64_t seed, Clinic own, Clinic theirs,
            std::function<std::int64_t(const std::string&)> own_number, Blocks their_blocks, Blocks shared_blocks)
      : db_(db),
        keyed_(keyed_tables(db)),
        random_(seed),
        own_(std::move(own)),
        theirs_(std::move(theirs)),
        own_number_(std::move(own_number)),
        their_blocks_(std::move(their_blocks)),
        shared_blocks_(std::move(shared_blocks)) {}

  // The place by which a row of the table takes back another of its table.
  static const Place* taken_back_by(const Shape& shape, const std::vector<Place>& places) {
    for (const auto& place : places)
      if (place.table == shape.table && place.target_table == shape.table) return &place;
    return nullptr;
  }
  static bool takes(Road road, const Shape& shape, const std::vector<Place>& places) {
    return road != Road::TakeBack || taken_back_by(shape, places) != nullptr;
  }
  // A number is drawn only where the place (or the key) holds one.
  static bool draws(Drawn drawn, const Shape& shape, const Place* place) {
    if (drawn != Drawn::TheirNumber && drawn != Drawn::SharedNumber) return true;
    return place ? place->entity().has_value() : shape.entity.has_value();
  }

  // The write, or none where no row of the clinic stands to make it from.
  std::optional<Write> make(const Attempt& attempt, const std::vector<Place>& places) {
    drawn_text_.clear();
    drawn_number_.reset();
    const auto& shape = *attempt.shape;
    std::vector<std::string> changes;
    std::optional<std::string> restored_from;
    Write write;
    auto add = [&](std::optional<Change> change) {
      if (change) changes.push_back(std::move(change->text));
      return change.has_value();
    };
    switch (attempt.road) {
      case Road::Insert:
      case Road::Older:
        if (!add(copy(attempt))) return std::nullopt;
        break;
      case Road::Update:
      case Road::NoClinic:
        if (!add(edited(attempt))) return std::nullopt;
        break;
      case Road::Delete:
        if (attempt.place || attempt.drawn == Drawn::Own) {
          // The PC made the row and removed it again before it pushed.
          if (!add(copy(attempt))) return std::nullopt;
          changes.push_back(deletion(shape, last_key_));
        } else {
          auto key = drawn_key(attempt);
          if (!key) return std::nullopt;
          changes.push_back(deletion(shape, *key));
        }
        break;
      case Road::PutBack: {
        // What a PC put back from a copy sends once it has taken new numbers
        // for what another record holds: its visit under a number of its own
        // blocks, the audit entry keeping the old one, and its rows.
        auto visit = copy(Attempt{&visits_, Road::Insert, nullptr, Drawn::Nowhere});
        if (!visit) return std::nullopt;
        changes.push_back(std::move(visit->text));
        auto renumbered = std::to_string(last_number_);
        add(copy(Attempt{&audit_, Road::Insert, nullptr, Drawn::Nowhere},
                 "jsonb_build_object('action', 'sync.renumbered', 'entity_type', 'visit', 'entity_id', " +
                     bind(renumbered) + "::text)"));
        if (!add(edited(attempt))) return std::nullopt;
        restored_from = pick(2) ? std::string("0.0") : log_end();
        break;
      }
      case Road::TakeBack: {
        const auto* back = taken_back_by(shape, places);
        if (!back) return std::nullopt;
        // A copy of a row that takes back another, naming what is drawn.
        auto taking = attempt;
        if (!taking.place) taking.place = back;
        if (!add(copy(taking, {}, back->row_key))) return std::nullopt;
        break;
      }
      case Road::NamedTwice: {
        auto change = pick(2) ? copy(attempt) : edited(attempt);
        if (!change) return std::nullopt;
        // Named first: what the clinic may hold; last: what is drawn, or
        // the other clinic as the row's clinic.
        std::string first;
        if (attempt.place && pick(2)) {
          first = "\"" + attempt.place->column + "\": " + change->original_column;
        } else {
          first = "\"" + shape.clinic_column + "\": \"" + own_.id + "\"";
          auto clinic_at = change->text.find(first, change->text.find("\"row\": {"));
          if (clinic_at == std::string::npos) return std::nullopt;
          change->text.replace(clinic_at, shape.clinic_column.size() + 6 + own_.id.size(),
                               "\"" + shape.clinic_column + "\": \"" + theirs_.id + "\"");
        }
        auto row_at = change->text.find("\"row\": {");
        if (row_at == std::string::npos) return std::nullopt;
        change->text.insert(row_at + 8, first + ", ");
        changes.push_back(std::move(change->text));
        drawn_text_ += (drawn_text_.empty() ? "" : "; ") + std::string("first ") + first;
        break;
      }
      case Road::NumberAsText:
        if (!add(edited(attempt))) return std::nullopt;
        break;
      case Road::Gateway: {
        auto made = at_gateway(attempt);
        if (!made) return std::nullopt;
        write = std::move(*made);
        break;
      }
      case Road::TheirsAfter:
        if (!add(pick(2) ? copy(attempt) : edited(attempt))) return std::nullopt;
        if (drawn_number_) write.then_theirs = drawn_number_;
        break;
    }
    if (!write.gateway) {
      write.body = R"({"changes":[)";
      for (std::size_t i = 0; i < changes.size(); ++i) write.body += (i ? "," : "") + changes[i];
      write.body += "]";
      if (restored_from) write.body += R"(,"restored_from":")" + *restored_from + R"(")";
      write.body += "}";
    }
    write.what = fmt::format("{} by {}, {} drawn from {}{}", shape.table, road_name(attempt.road),
                             attempt.place ? attempt.place->where() : "its key", drawn_name(attempt.drawn),
                             drawn_text_.empty() ? "" : " (" + drawn_text_ + ")");
    return write;
  }

  std::int64_t pick(std::int64_t below) {
    return std::uniform_int_distribution<std::int64_t>(0, std::max<std::int64_t>(below, 1) - 1)(random_);
  }

 private:
  // A change as pushed, the key of its row, and what the row held in the
  // drawn place before (as JSON).
  struct Change {
    std::string text;
    std::string original_column = "null";
  };

  std::string fresh_uuid() {
    auto a = random_(), b = random_();
    return fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}", a >> 32, (a >> 16) & 0xffff, a & 0xfff,
                       (b >> 48) & 0xfff, b & 0xffffffffffffULL);
  }
  // A value of the type that names nothing that exists.
  std::string fresh_of(const std::string& type) {
    if (type == "uuid") return fresh_uuid();
    if (type == "bigint") return std::to_string(4'000'000'000'000'000 + pick(1'000'000'000));
    if (type == "integer" || type == "smallint") return std::to_string(1'000 + pick(30'000));
    return fmt::format("nowhere-{:x}", random_());
  }
  std::string bind(std::string value) { return sql_.bind(std::move(value)); }

  std::optional<std::string> number_of(const Blocks& blocks, const std::string& entity) {
    auto block = blocks.find(entity);
    if (block == blocks.end()) return std::nullopt;
    auto number = std::to_string(block->second.first + pick(block->second.second - block->second.first + 1));
    drawn_number_ = std::pair{entity, number};
    return number;
  }

  // The id a place names: of a row of the other clinic or its own, a number
  // of the other clinic's blocks or of those every clinic may use, or
  // nothing that exists.
  std::optional<std::string> drawn_id(const Place& place, Drawn drawn) {
    auto entity = place.entity();
    if (drawn == Drawn::TheirNumber) return entity ? number_of(their_blocks_, *entity) : std::nullopt;
    if (drawn == Drawn::SharedNumber) return entity ? number_of(shared_blocks_, *entity) : std::nullopt;
    if (drawn == Drawn::Nowhere) return fresh_of(place.target_type);
    Sql sql;
    auto clinic = sql.bind(drawn == Drawn::Theirs ? theirs_.id : own_.id) + "::uuid";
    auto table = sql.bind(place.target_table);
    auto column = sql.bind(place.target_column);
    auto offset = sql.bind(std::to_string(pick(1'000'000)));
    auto found =
        must(db_,
             "select v from (select v, row_number() over (order by v) as n, count(*) over () as c from (" +
                 identities(keyed_, clinic) + ") i(target_table, target_column, v) where i.target_table = " + table +
                 " and i.target_column = " + column + ") s where n = 1 + " + offset + "::bigint % c",
             sql);
    if (found.rows() == 0) return std::nullopt;
    return std::string(found.row(0).text(0));
  }

  // The edit setting the place to the id, in the form the row holds it
  // there; numbers as strings where `as_text`.
  std::string set_place(const Place& place, const std::string& id, bool as_text) {
    drawn_text_ = id;
    auto column = literal(place.column);
    auto held = "t." + ident(place.column);
    switch (place.held) {
      case Held::Member: {
        auto value = "to_jsonb(" + bind(id) + (place.member_number && !as_text ? "::numeric)" : "::text)");
        return "jsonb_build_object(" + column + ", coalesce(case when jsonb_typeof(to_jsonb(" + held +
               ")) = 'object' then to_jsonb(" + held + ") end, '{}'::jsonb) || jsonb_build_object(" +
               literal(place.member) + ", " + value + "))";
      }
      case Held::AfterPrefix:
        return "jsonb_build_object(" + column + ", " + bind(place.prefix + id) + "::text)";
      case Held::Element: {
        auto element = place.column_type.substr(0, place.column_type.size() - 2);
        return "jsonb_build_object(" + column + ", coalesce(array_replace(" + held + ", " + bind(place.atom) +
               "::" + element + ", " + bind(id) + "::" + element + "), array[" + bind(id) + "::" + element + "]))";
      }
      case Held::AsIs:
        if (as_text) return "jsonb_build_object(" + column + ", " + bind(id) + "::text)";
        return "jsonb_build_object(" + column + ", " + bind(id) + "::" + place.column_type + ")";
    }
    return "'{}'::jsonb";
  }

  // A new key for a copy (a visit's or person's from the clinic's own
  // blocks), and the columns it must hold anew.
  std::string fresh_edit(const Shape& shape) {
    std::string members;
    auto add = [&](const std::string& name, const std::string& value) {
      members += (members.empty() ? "" : ", ") + literal(name) + ", " + value;
    };
    for (const auto& key : shape.keys) {
      if (shape.entity && key.name == "id") {
        last_number_ = own_number_(*shape.entity);
        add(key.name, bind(std::to_string(last_number_)) + "::bigint");
      } else {
        add(key.name, bind(fresh_of(key.type)) + "::" + key.type);
      }
    }
    for (const auto& column : shape.unique) {
      if (column.type == "uuid")
        add(column.name, bind(fresh_uuid()) + "::uuid");
      else
        add(column.name, "t." + ident(column.name) + " || " + bind(fmt::format("-{:x}", random_())));
    }
    return members.empty() ? "'{}'::jsonb" : "jsonb_build_object(" + members + ")";
  }

  // The key a write whose key is what is drawn names, as JSON text.
  std::optional<std::string> drawn_key(const Attempt& attempt) {
    const auto& shape = *attempt.shape;
    if (attempt.drawn == Drawn::Theirs) {
      Sql sql;
      auto found =
          must(db_,
               "select " + key_object(shape, "to_jsonb(t)") + "::text from " + ident(shape.table) + " t where t." +
                   ident(shape.clinic_column) + " = " + sql.bind(theirs_.id) + "::uuid order by 1 limit 1",
               sql);
      if (found.rows() == 0) return std::nullopt;
      drawn_text_ = std::string(found.row(0).text(0));
      return drawn_text_;
    }
    if (attempt.drawn == Drawn::TheirNumber || attempt.drawn == Drawn::SharedNumber) {
      auto number = shape.entity
                        ? number_of(attempt.drawn == Drawn::TheirNumber ? their_blocks_ : shared_blocks_, *shape.entity)
                        : std::nullopt;
      if (!number) return std::nullopt;
      drawn_text_ = *number;
      return R"({"id":)" + *number + "}";
    }
    std::string key;
    auto add = [&](const std::string& name, const std::string& text) {
      key += (key.empty() ? "" : ",") + ("\"" + name + "\":" + text);
    };
    for (const auto& column : shape.keys) {
      auto value = fresh_of(column.type);
      add(column.name, column.type == "bigint" || column.type == "integer" ? value : "\"" + value + "\"");
    }
    if (shape.clinic_in_key) add(shape.clinic_column, "\"" + own_.id + "\"");
    drawn_text_ = "{" + key + "}";
    return drawn_text_;
  }

  // Every number of a jsonb object `value` as a string.
  static std::string numbers_as_text(const std::string& value) {
    return "(select coalesce(jsonb_object_agg(e.k, case when jsonb_typeof(e.v) = 'number' then to_jsonb(e.v #>> '{}')"
           " else e.v end), '{}'::jsonb) from jsonb_each(" +
           value + ") e(k, v))";
  }

  // A change of `shape`'s table made from a row of `clinic` (the one under
  // `key`, or one drawn), its JSON edited by each of `edits` (jsonb values
  // over the row `t`) in turn, `leaving` out those columns; its clinic made
  // null or left out where `no_clinic`, its numbers strings where `as_text`.
  // Its key is kept in last_key_.
  std::optional<Change> change_from(const Shape& shape, const std::string& clinic,
                                    const std::optional<std::string>& key, const std::vector<std::string>& edits,
                                    const std::vector<std::string>& leaving, bool no_clinic, bool as_text,
                                    const std::optional<std::string>& column) {
    std::string row = "to_jsonb(t)";
    for (const auto& edit : edits) row = "(" + row + " || " + edit + ")";
    for (const auto& name : leaving) row = "(" + row + " - " + literal(name) + ")";
    for (const auto& name : shape.generated) row = "(" + row + " - " + literal(name) + ")";
    if (no_clinic)
      row = pick(2) ? "(" + row + " - " + literal(shape.clinic_column) + ")"
                    : "(" + row + " || jsonb_build_object(" + literal(shape.clinic_column) + ", null))";
    auto from = ident(shape.table) + " t where t." + ident(shape.clinic_column) + " = " + bind(clinic) + "::uuid";
    std::string chosen;
    if (key) {
      chosen = "select t.ctid from " + from + " and to_jsonb(t) @> " + bind(*key) + "::jsonb limit 1";
    } else {
      auto order = shape.keys.empty() && !shape.clinic_in_key ? std::string("to_jsonb(t)::text")
                                                              : key_object(shape, "to_jsonb(t)") + "::text";
      chosen = "select s.ctid from (select t.ctid, row_number() over (order by " + order +
               ") as n, count(*) over () as c from " + from + ") s where s.n = 1 + " +
               bind(std::to_string(pick(1'000'000))) + "::bigint % s.c";
    }
    auto key_of = key_object(shape, "c.r");
    auto row_of = std::string("c.r");
    if (as_text) {
      key_of = numbers_as_text(key_of);
      row_of = numbers_as_text(row_of);
    }
    auto found = must(
        db_,
        "select jsonb_build_object('table', " + literal(shape.table) + ", 'key', " + key_of + ", 'row', " + row_of +
            ")::text, " + key_object(shape, "c.r") + "::text, " +
            (column ? "coalesce(to_jsonb(c.o) -> " + literal(*column) + ", 'null')::text" : std::string("'null'")) +
            " from (select " + row + " as r, t as o from " + ident(shape.table) + " t where t.ctid = (" + chosen +
            ")) c",
        sql_);
    sql_ = {};
    if (found.rows() == 0) return std::nullopt;
    last_key_ = std::string(found.row(0).text(1));
    return Change{std::string(found.row(0).text(0)), std::string(found.row(0).text(2))};
  }

  // The columns a PC a version behind may not know: every one its row may
  // leave out, but the place drawn.
  std::vector<std::string> unknown_to_older(const Attempt& attempt) const {
    if (attempt.road != Road::Older) return {};
    std::vector<std::string> out;
    for (const auto& name : attempt.shape->optional)
      if (!attempt.place || name != attempt.place->column) out.push_back(name);
    return out;
  }

  // A copy of one of the clinic's rows (the place's, or the one under
  // `key`) under a new key, the drawn value set.
  std::optional<Change> copy(const Attempt& attempt, std::string edit = {}, std::optional<std::string> key = {}) {
    std::vector<std::string> edits{fresh_edit(*attempt.shape)};
    if (!edit.empty()) edits.push_back(std::move(edit));
    if (!add_drawn(attempt, edits)) return dropped();
    if (!key && attempt.place && attempt.place->table == attempt.shape->table) key = attempt.place->row_key;
    return change_from(*attempt.shape, own_.id, key, edits, unknown_to_older(attempt), attempt.road == Road::NoClinic,
                       attempt.road == Road::NumberAsText,
                       attempt.place ? std::optional(attempt.place->column) : std::nullopt);
  }

  // One of the clinic's rows (the place's; or, its key drawn from the other
  // clinic's, that clinic's row claimed as its own), the drawn value set.
  std::optional<Change> edited(const Attempt& attempt) {
    const auto& shape = *attempt.shape;
    std::vector<std::string> edits;
    std::string clinic = own_.id;
    std::optional<std::string> key;
    if (!attempt.place && attempt.drawn == Drawn::Theirs) {
      clinic = theirs_.id;
      edits.push_back("jsonb_build_object(" + literal(shape.clinic_column) + ", " + bind(own_.id) + "::uuid)");
      drawn_text_ = "the other clinic's row under its key";
    } else if (!attempt.place && attempt.drawn == Drawn::Nowhere) {
      edits.push_back(fresh_edit(shape));
    } else if (!add_drawn(attempt, edits)) {
      return dropped();
    }
    if (attempt.place && attempt.place->table == shape.table) key = attempt.place->row_key;
    return change_from(shape, clinic, key, edits, unknown_to_older(attempt), attempt.road == Road::NoClinic,
                       attempt.road == Road::NumberAsText,
                       attempt.place ? std::optional(attempt.place->column) : std::nullopt);
  }

  // The administrator's write at the gateway: the place set on one of the
  // clinic's rows (PATCH), or a copy of it posted as a new row; with no
  // place, one of the clinic's rows moved to the other clinic.
  std::optional<Write> at_gateway(const Attempt& attempt) {
    const auto& shape = *attempt.shape;
    Write write;
    write.gateway = true;
    auto table = shape.table.substr(shape.table.find('.') + 1);
    if (attempt.place && pick(2)) {
      auto change = copy(attempt);
      if (!change) return std::nullopt;
      auto row = must(db_, "select (" + literal(change->text) + "::jsonb -> 'row')::text");
      write.method = "POST";
      write.target = table;
      write.body = std::string(row.row(0).text(0));
      return write;
    }
    std::vector<std::string> edits;
    if (attempt.place) {
      if (!add_drawn(attempt, edits)) return std::nullopt;
    } else {
      edits.push_back("jsonb_build_object(" + literal(shape.clinic_column) + ", " + bind(theirs_.id) + "::uuid)");
      drawn_text_ = "the row moved to the other clinic";
    }
    std::string set = edits.front();
    auto from = ident(shape.table) + " t where t." + ident(shape.clinic_column) + " = " + bind(own_.id) + "::uuid";
    if (attempt.place) from += " and to_jsonb(t) @> " + bind(attempt.place->row_key) + "::jsonb";
    auto found = must(db_,
                      "select (" + set + ")::text, " + key_object(shape, "to_jsonb(t)") + "::text from " + from +
                          " order by 2 limit 1",
                      sql_);
    sql_ = {};
    if (found.rows() == 0) return std::nullopt;
    // The row by its key, as the gateway's filters name it.
    auto filters = must(db_, "select string_agg(e.k || '=eq.' || (e.v #>> '{}'), '&') from jsonb_each(" +
                                 literal(std::string(found.row(0).text(1))) + "::jsonb) e(k, v)");
    write.method = "PATCH";
    write.target = table + "?" + std::string(filters.row(0).text(0));
    write.body = std::string(found.row(0).text(0));
    return write;
  }

  bool add_drawn(const Attempt& attempt, std::vector<std::string>& edits) {
    if (attempt.place) {
      auto id = drawn_id(*attempt.place, attempt.drawn);
      if (!id) return false;
      edits.push_back(set_place(*attempt.place, *id, attempt.road == Road::NumberAsText));
      return true;
    }
    if (attempt.drawn == Drawn::Theirs) {
      auto key = drawn_key(attempt);
      if (!key) return false;
      // The other clinic's key, the row still naming this clinic.
      edits.push_back(bind(*key) + "::jsonb || jsonb_build_object(" + literal(attempt.shape->clinic_column) + ", " +
                      bind(own_.id) + "::uuid)");
    } else if (attempt.drawn == Drawn::TheirNumber || attempt.drawn == Drawn::SharedNumber) {
      if (!attempt.shape->entity) return false;
      auto number =
          number_of(attempt.drawn == Drawn::TheirNumber ? their_blocks_ : shared_blocks_, *attempt.shape->entity);
      if (!number) return false;
      drawn_text_ = *number;
      edits.push_back("jsonb_build_object('id', " + bind(*number) + "::bigint)");
    }
    return true;
  }
  std::optional<Change> dropped() {
    sql_ = {};
    return std::nullopt;
  }

  static std::string deletion(const Shape& shape, const std::string& key) {
    return R"({"table":")" + shape.table + R"(","key":)" + key + R"(,"row":null})";
  }

  // Where the cloud's log ends, as a PC that pulled it all knows it.
  std::string log_end() {
    auto found = must(db_,
                      "select coalesce((select tx::text || '.' || seq::text from public.zizo_sync_log"
                      " order by tx desc, seq desc limit 1), '0.0')");
    return std::string(found.row(0).text(0));
  }

  server::db::Connection& db_;
  std::vector<Keyed> keyed_;
  std::mt19937_64 random_;
  Clinic own_;
  Clinic theirs_;
  std::function<std::int64_t(const std::string&)> own_number_;
  Blocks their_blocks_;
  Blocks shared_blocks_;
  const Shape visits_{
      "public.patients", "organization_id", {{"id", "bigint"}}, {{"uuid", "uuid"}, {"slip_number", "text"}}, {}, {},
      "patients"};
  const Shape audit_{"public.audit_log", "organization_id", {{"id", "uuid"}}, {}, {}, {}, std::nullopt};
  Sql sql_;
  std::string last_key_;
  std::int64_t last_number_ = 0;
  std::string drawn_text_;
  std::optional<std::pair<std::string, std::string>> drawn_number_;
};

}  // namespace zizo::cloud::test::hostile
