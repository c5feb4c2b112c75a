#pragma once
// The rows the realtime tests change and the listener they wait for, written
// and read as the database's superuser on whatever database a server uses:
// a test's own, or one a real program migrated.

#include "zizo/server/db/param.hpp"
#include "zizo/server/db/pool.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zizo::testing {

// The one text of a one-row statement, or the failure's text.
template <class... Args>
std::string realtime_value(server::db::Pool& admin, std::string_view sql, Args&&... args) {
  auto lease = admin.acquire();
  if (!lease) return "<error: " + lease.error().message + ">";
  auto result = (*lease)->query(sql, std::forward<Args>(args)...);
  if (!result) return "<error: " + result.error().message + ">";
  if (result->rows() != 1) return "<no row>";
  return std::string(result->row(0).text(0));
}

inline std::string insert_clinic(server::db::Pool& admin) {
  return realtime_value(admin,
                        "insert into public.organizations (name, slug) values ('Clinic', 'rt-' || gen_random_uuid())"
                        " returning id::text");
}

// A user; with a profile of `org` unless `org` is empty.
inline std::string insert_user(server::db::Pool& admin, const std::string& org) {
  auto id = realtime_value(admin,
                           "insert into auth.users (id, email) values (gen_random_uuid(),"
                           " gen_random_uuid() || '@clinic.test') returning id::text");
  if (!org.empty()) {
    EXPECT_EQ(realtime_value(admin,
                             "insert into public.profiles (id, organization_id, role, full_name)"
                             " values ($1::uuid, $2::uuid, 'reception', 'Staff') returning 'made'",
                             id, org),
              "made");
  }
  return id;
}

// A visit of `org`, as the registration writes it; its id.
inline std::string insert_visit(server::db::Pool& admin, const std::string& org) {
  return realtime_value(admin,
                        "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex,"
                        " phone, registered_at) select n, $1::uuid, 'RT-' || n, 'Ada', 'Obi', '30', 'F', '08030000000',"
                        " now() from (select coalesce(max(id), 900000) + 1 as n from public.patients) next"
                        " returning id::text",
                        org);
}

// A support session of `org` as the control centre opens one: the request,
// the clinic's "allow" and the session's row, last used `idle_for` ago
// (never used: "" ). The request's id, which a support token carries in its
// claim zizo_help.
inline std::string insert_help_session(server::db::Pool& admin, const std::string& org,
                                       const std::string& idle_for = "") {
  auto request = realtime_value(admin,
                                "insert into public.zizo_help_requests (organization_id, staff_name, reason)"
                                " values ($1::uuid, 'Support', 'a test') returning id::text",
                                org);
  EXPECT_EQ(realtime_value(admin,
                           "insert into public.zizo_help_answers (request_id, organization_id, answer)"
                           " values ($1::uuid, $2::uuid, 'allow') returning 'made'",
                           request, org),
            "made");
  EXPECT_EQ(realtime_value(admin,
                           "insert into public.zizo_help_use (request_id, staff_id, last_at)"
                           " values ($1::uuid, gen_random_uuid(), now() - nullif($2, '')::interval) returning 'made'",
                           request, idle_for),
            "made");
  return request;
}

// The backends that listen on zizo_changes for a server: their process ids,
// highest first, joined by commas (empty when none listens).
inline std::string listeners(server::db::Pool& admin) {
  return realtime_value(admin,
                        "select coalesce(string_agg(pid::text, ',' order by pid desc), '')"
                        " from pg_catalog.pg_stat_activity"
                        " where datname = current_database() and query = 'LISTEN \"zizo_changes\"'");
}

}  // namespace zizo::testing
