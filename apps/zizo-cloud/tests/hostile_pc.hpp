#pragma once
// A hostile clinic PC: pushes drawn from the database's own description of
// what names a row of a clinic (public.zizo_clinic_references), by every
// road the sync writes a pushed row, each reference drawn from the other
// clinic's rows, the PC's own, the other clinic's numbers and nowhere.

#include "zizo/api/sync/tables.hpp"
#include "zizo/server/db/connection.hpp"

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
#include <vector>

namespace zizo::cloud::test::hostile {

enum class Road { Insert, Update, NoClinic, Delete, PutBack, TakeBack };
inline constexpr std::array kRoads{Road::Insert, Road::Update,  Road::NoClinic,
                                   Road::Delete, Road::PutBack, Road::TakeBack};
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
  }
  return "?";
}

enum class Drawn { Theirs, Own, TheirNumber, Nowhere };
inline constexpr std::array kDrawn{Drawn::Theirs, Drawn::Own, Drawn::TheirNumber, Drawn::Nowhere};
inline std::string_view drawn_name(Drawn drawn) {
  switch (drawn) {
    case Drawn::Theirs:
      return "the other clinic's row";
    case Drawn::Own:
      return "its own row";
    case Drawn::TheirNumber:
      return "the other clinic's number";
    case Drawn::Nowhere:
      return "nowhere";
  }
  return "?";
}

// One line of the description: `column` of `table` (or its JSON member, or
// what follows its prefix) names a row of `target_table` by `target_column`.
struct Reference {
  std::string table, column, column_type, target_table, target_column, target_type;
  std::optional<std::string> target_clinic, value_type, numbered, condition, json_member, text_prefix;
  bool member = false;

  bool names_clinic_rows() const { return member || target_clinic.has_value(); }
  // The type the named row's id is read as.
  std::string id_type() const { return value_type.value_or(target_type); }
  std::string where() const {
    return column + (json_member ? " -> " + *json_member : "") + (text_prefix ? " after " + *text_prefix : "");
  }
};

struct Column {
  std::string name, type;
};

// A pushed table as the generator needs it: its clinic column, its key but
// the clinic, the columns a copy must hold anew to stand beside its original
// (its own uuid, unique texts), and the entity of the shared counter its ids
// come from.
struct Shape {
  std::string table, clinic_column;
  std::vector<Column> keys;
  std::vector<Column> unique;
  std::optional<std::string> entity;
  bool clinic_in_key = false;
};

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

// The description, with the types of the columns on both sides; read through
// to_jsonb so that a line of more members reads the same.
inline std::vector<Reference> described(server::db::Connection& db) {
  Sql sql;
  auto tables = sql.bind(pushed_list());
  auto rows =
      must(db,
           "select d.r ->> 'table_name', d.r ->> 'column_name', d.r ->> 'target_table', d.r ->> 'target_column',"
           " d.r ->> 'target_clinic', d.r ->> 'value_type', d.r ->> 'numbered',"
           " coalesce((d.r ->> 'member')::boolean, false), d.r ->> 'condition', d.r ->> 'json_member',"
           " d.r ->> 'text_prefix', format_type(a.atttypid, a.atttypmod), format_type(x.atttypid, x.atttypmod)"
           " from (select to_jsonb(l) as r from public.zizo_clinic_references(" +
               tables +
               "::text[]) l) d"
               " join pg_attribute a on a.attrelid = (d.r ->> 'table_name')::regclass"
               " and a.attname = d.r ->> 'column_name'"
               " join pg_attribute x on x.attrelid = (d.r ->> 'target_table')::regclass"
               " and x.attname = d.r ->> 'target_column'"
               " order by 1, 2, 3, 4, 9, 10, 11",
           sql);
  std::vector<Reference> out;
  auto optional = [](const server::db::Row& row, int column) {
    return row.is_null(column) ? std::nullopt : std::optional<std::string>(row.text(column));
  };
  for (auto row : rows)
    out.push_back(Reference{
        .table = std::string(row.text(0)),
        .column = std::string(row.text(1)),
        .column_type = std::string(row.text(11)),
        .target_table = std::string(row.text(2)),
        .target_column = std::string(row.text(3)),
        .target_type = std::string(row.text(12)),
        .target_clinic = optional(row, 4),
        .value_type = optional(row, 5),
        .numbered = optional(row, 6),
        .condition = optional(row, 8),
        .json_member = optional(row, 9),
        .text_prefix = optional(row, 10),
        .member = row.boolean(7).value_or(false),
    });
  return out;
}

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
                        " and i.indisunique and not i.indisprimary and a.attnum = any(i.indkey))"
                        " from pg_attribute a where a.attrelid = " +
                            name +
                            "::regclass and a.attnum > 0 and not a.attisdropped and a.attgenerated = ''"
                            " order by a.attnum",
                        sql);
    for (auto row : columns) {
      Column column{std::string(row.text(0)), std::string(row.text(1))};
      if (column.name == shape.clinic_column) {
        shape.clinic_in_key = row.boolean(2).value_or(false);
        continue;
      }
      if (row.boolean(2).value_or(false))
        shape.keys.push_back(column);
      else if (row.boolean(3).value_or(false) && (column.type == "text" || column.type == "uuid"))
        shape.unique.push_back(column);
    }
    out.push_back(std::move(shape));
  }
  return out;
}

// One push a hostile PC makes: its body, and what it is, in words enough to
// make it again.
struct Push {
  std::string body;
  std::string what;
};

// What a push is made of.
struct Attempt {
  const Shape* shape;
  Road road;
  const Reference* reference;  // none: the row's key is what is drawn
  Drawn drawn;
};

struct Clinic {
  std::string id;
  std::string member;
};

class HostilePc {
 public:
  // `own_number` hands the next unused id of the clinic's own blocks of an
  // entity; `their_blocks` are the other clinic's, by entity (first, last).
  HostilePc(server::db::Connection& db, std::uint64_t seed, Clinic own, Clinic theirs,
            std::function<std::int64_t(const std::string&)> own_number,
            std::map<std::string, std::pair<std::int64_t, std::int64_t>> their_blocks)
      : db_(db),
        random_(seed),
        own_(std::move(own)),
        theirs_(std::move(theirs)),
        own_number_(std::move(own_number)),
        their_blocks_(std::move(their_blocks)) {}

  // The line by which a row of the table takes back another of its table.
  static const Reference* taken_back_by(const Shape& shape, const std::vector<Reference>& references) {
    for (const auto& reference : references)
      if (reference.table == shape.table && reference.target_table == shape.table) return &reference;
    return nullptr;
  }
  static bool takes(Road road, const Shape& shape, const std::vector<Reference>& references) {
    return road != Road::TakeBack || taken_back_by(shape, references) != nullptr;
  }
  // A number of the other clinic's blocks is drawn only where the reference
  // (or the key) is such a number.
  static bool draws(Drawn drawn, const Shape& shape, const Reference* reference) {
    if (drawn != Drawn::TheirNumber) return true;
    return reference ? reference->numbered.has_value() : shape.entity.has_value();
  }

  // The push, or none where no row of the clinic stands to make it from.
  std::optional<Push> make(const Attempt& attempt, const std::vector<Reference>& references) {
    drawn_text_.clear();
    const auto& shape = *attempt.shape;
    std::vector<std::string> changes;
    std::optional<std::string> restored_from;
    auto add = [&](std::optional<std::string> change) {
      if (change) changes.push_back(std::move(*change));
      return change.has_value();
    };
    switch (attempt.road) {
      case Road::Insert:
        if (!add(copy(attempt, condition_of(attempt)))) return std::nullopt;
        break;
      case Road::Update:
      case Road::NoClinic:
        if (!add(edited(attempt))) return std::nullopt;
        break;
      case Road::Delete:
        if (attempt.reference || attempt.drawn == Drawn::Own) {
          // The PC made the row and removed it again before it pushed.
          if (!add(copy(attempt, condition_of(attempt)))) return std::nullopt;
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
        auto visit = copy(Attempt{&visits_, Road::Insert, nullptr, Drawn::Nowhere}, "true");
        if (!visit) return std::nullopt;
        changes.push_back(std::move(*visit));
        auto renumbered = std::to_string(last_number_);
        add(copy(Attempt{&audit_, Road::Insert, nullptr, Drawn::Nowhere}, "true",
                 "jsonb_build_object('action', 'sync.renumbered', 'entity_type', 'visit', 'entity_id', " +
                     bind(renumbered) + "::text)"));
        if (!add(edited(attempt))) return std::nullopt;
        restored_from = pick(2) ? std::string("0.0") : log_end();
        break;
      }
      case Road::TakeBack: {
        const auto* back = taken_back_by(shape, references);
        if (!back) return std::nullopt;
        if (!add(copy(attempt,
                      "(" + back->condition.value_or("true") + ") and t." + ident(back->column) + " is not null")))
          return std::nullopt;
        break;
      }
    }
    std::string body = R"({"changes":[)";
    for (std::size_t i = 0; i < changes.size(); ++i) body += (i ? "," : "") + changes[i];
    body += "]";
    if (restored_from) body += R"(,"restored_from":")" + *restored_from + R"(")";
    body += "}";
    return Push{std::move(body),
                fmt::format("{} by {}, {} drawn from {}{}", shape.table, road_name(attempt.road),
                            attempt.reference ? attempt.reference->where() : "its key", drawn_name(attempt.drawn),
                            drawn_text_.empty() ? "" : " (" + drawn_text_ + ")")};
  }

  std::int64_t pick(std::int64_t below) {
    return std::uniform_int_distribution<std::int64_t>(0, std::max<std::int64_t>(below, 1) - 1)(random_);
  }

 private:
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

  static std::string condition_of(const Attempt& attempt) {
    return attempt.reference && attempt.reference->condition ? *attempt.reference->condition : "true";
  }
  // The key of the row JSON `row` as a jsonb object, the clinic in it where
  // the table keys its rows by clinic.
  static std::string key_object(const Shape& shape, std::string_view row) {
    std::string out;
    for (const auto& key : shape.keys)
      out += (out.empty() ? "" : ", ") + literal(key.name) + ", " + std::string(row) + " -> " + literal(key.name);
    if (shape.clinic_in_key)
      out += (out.empty() ? "" : ", ") + literal(shape.clinic_column) + ", " + std::string(row) + " -> " +
             literal(shape.clinic_column);
    return "jsonb_build_object(" + out + ")";
  }

  // The id a reference names: of a row of the other clinic or its own, a
  // number of the other clinic's blocks, or nothing that exists.
  std::optional<std::string> drawn_id(const Reference& reference, Drawn drawn) {
    if (drawn == Drawn::TheirNumber) return reference.numbered ? their_number(*reference.numbered) : std::nullopt;
    if (drawn == Drawn::Nowhere) return fresh_of(reference.id_type());
    Sql sql;
    const auto& clinic = drawn == Drawn::Theirs ? theirs_ : own_;
    std::string ids;
    if (reference.member)
      ids = "select x.id::text as v from public.profiles x where x.organization_id = " + sql.bind(clinic.id) + "::uuid";
    else
      ids = "select x." + ident(reference.target_column) + "::text as v from " + ident(reference.target_table) + " x" +
            (reference.target_clinic
                 ? " where x." + ident(*reference.target_clinic) + " = " + sql.bind(clinic.id) + "::uuid"
                 : "");
    auto offset = sql.bind(std::to_string(pick(1'000'000)));
    auto found = must(db_,
                      "select v from (select v, row_number() over (order by v) as n, count(*) over () as c from (" +
                          ids + ") s where v is not null) s where n = 1 + " + offset + "::bigint % c",
                      sql);
    if (found.rows() == 0) return std::nullopt;
    return std::string(found.row(0).text(0));
  }
  std::optional<std::string> their_number(const std::string& entity) {
    auto block = their_blocks_.find(entity);
    if (block == their_blocks_.end()) return std::nullopt;
    return std::to_string(block->second.first + pick(block->second.second - block->second.first + 1));
  }

  // The edit setting the reference to the id, in the form the column holds it.
  std::string set_reference(const Reference& reference, const std::string& id) {
    drawn_text_ = id;
    auto column = literal(reference.column);
    auto held = "t." + ident(reference.column);
    if (reference.json_member) {
      auto number = reference.id_type() == "bigint" || reference.id_type() == "integer";
      auto value = "to_jsonb(" + bind(id) + (number ? "::bigint)" : "::text)");
      return "jsonb_build_object(" + column + ", coalesce(case when jsonb_typeof(to_jsonb(" + held +
             ")) = 'object' then to_jsonb(" + held + ") end, '{}'::jsonb) || jsonb_build_object(" +
             literal(*reference.json_member) + ", " + value + "))";
    }
    if (reference.text_prefix)
      return "jsonb_build_object(" + column + ", " + bind(*reference.text_prefix + id) + "::text)";
    if (reference.column_type.ends_with("[]"))
      return "jsonb_build_object(" + column + ", array[" + bind(id) +
             "::" + reference.column_type.substr(0, reference.column_type.size() - 2) + "])";
    return "jsonb_build_object(" + column + ", " + bind(id) + "::" + reference.column_type + ")";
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

  // The key a push whose key is what is drawn names, as JSON text.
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
    if (attempt.drawn == Drawn::TheirNumber) {
      auto number = shape.entity ? their_number(*shape.entity) : std::nullopt;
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

  // A change of `shape`'s table made from a row of `clinic` (one of those
  // for which `condition` holds, drawn by key), its JSON edited by each of
  // `edits` (jsonb values over the row `t`) in turn; with `leaves`, its
  // clinic made null or left out. Its key is kept in last_key_.
  std::optional<std::string> change_from(const Shape& shape, const std::string& clinic, const std::string& condition,
                                         const std::vector<std::string>& edits, bool leaves) {
    std::string row = "to_jsonb(t)";
    for (const auto& edit : edits) row = "(" + row + " || " + edit + ")";
    if (leaves)
      row = pick(2) ? "(" + row + " - " + literal(shape.clinic_column) + ")"
                    : "(" + row + " || jsonb_build_object(" + literal(shape.clinic_column) + ", null))";
    auto order = shape.keys.empty() && !shape.clinic_in_key ? std::string("to_jsonb(t)::text")
                                                            : key_object(shape, "to_jsonb(t)") + "::text";
    auto from = ident(shape.table) + " t where t." + ident(shape.clinic_column) + " = " + bind(clinic) +
                "::uuid and (" + condition + ")";
    auto offset = bind(std::to_string(pick(1'000'000)));
    auto found =
        must(db_,
             "select jsonb_build_object('table', " + literal(shape.table) + ", 'key', " + key_object(shape, "c.r") +
                 ", 'row', c.r)::text, " + key_object(shape, "c.r") + "::text from (select " + row + " as r from " +
                 ident(shape.table) +
                 " t where t.ctid = (select s.ctid from (select t.ctid, row_number() over (order by " + order +
                 ") as n, count(*) over () as c from " + from + ") s where s.n = 1 + " + offset + "::bigint % s.c)) c",
             sql_);
    sql_ = {};
    if (found.rows() == 0) return std::nullopt;
    last_key_ = std::string(found.row(0).text(1));
    return std::string(found.row(0).text(0));
  }

  // A copy of one of the clinic's rows under a new key, the drawn value set.
  std::optional<std::string> copy(const Attempt& attempt, const std::string& condition, std::string edit = {}) {
    std::vector<std::string> edits{fresh_edit(*attempt.shape)};
    if (!edit.empty()) edits.push_back(std::move(edit));
    if (!add_drawn(attempt, edits)) return dropped();
    return change_from(*attempt.shape, own_.id, condition, edits, attempt.road == Road::NoClinic);
  }

  // One of the clinic's rows (or, its key drawn from the other clinic's,
  // that clinic's row claimed as its own), the drawn value set.
  std::optional<std::string> edited(const Attempt& attempt) {
    const auto& shape = *attempt.shape;
    std::vector<std::string> edits;
    std::string clinic = own_.id;
    if (!attempt.reference && attempt.drawn == Drawn::Theirs) {
      clinic = theirs_.id;
      edits.push_back("jsonb_build_object(" + literal(shape.clinic_column) + ", " + bind(own_.id) + "::uuid)");
      drawn_text_ = "the other clinic's row under its key";
    } else if (!attempt.reference && attempt.drawn == Drawn::Nowhere) {
      edits.push_back(fresh_edit(shape));
    } else if (!add_drawn(attempt, edits)) {
      return dropped();
    }
    return change_from(shape, clinic, condition_of(attempt), edits, attempt.road == Road::NoClinic);
  }

  bool add_drawn(const Attempt& attempt, std::vector<std::string>& edits) {
    if (attempt.reference) {
      auto id = drawn_id(*attempt.reference, attempt.drawn);
      if (!id) return false;
      edits.push_back(set_reference(*attempt.reference, *id));
      return true;
    }
    if (attempt.drawn == Drawn::Theirs) {
      auto key = drawn_key(attempt);
      if (!key) return false;
      // The other clinic's key, the row still naming this clinic.
      edits.push_back(bind(*key) + "::jsonb || jsonb_build_object(" + literal(attempt.shape->clinic_column) + ", " +
                      bind(own_.id) + "::uuid)");
    } else if (attempt.drawn == Drawn::TheirNumber) {
      auto number = attempt.shape->entity ? their_number(*attempt.shape->entity) : std::nullopt;
      if (!number) return false;
      drawn_text_ = *number;
      edits.push_back("jsonb_build_object('id', " + bind(*number) + "::bigint)");
    }
    return true;
  }
  std::optional<std::string> dropped() {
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
  std::mt19937_64 random_;
  Clinic own_;
  Clinic theirs_;
  std::function<std::int64_t(const std::string&)> own_number_;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> their_blocks_;
  const Shape visits_{"public.patients",
                      "organization_id",
                      {{"id", "bigint"}},
                      {{"uuid", "uuid"}, {"slip_number", "text"}},
                      "patients"};
  const Shape audit_{"public.audit_log", "organization_id", {{"id", "uuid"}}, {}, std::nullopt};
  Sql sql_;
  std::string last_key_;
  std::int64_t last_number_ = 0;
  std::string drawn_text_;
};

}  // namespace zizo::cloud::test::hostile
