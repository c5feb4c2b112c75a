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

// The backends that listen on zizo_changes for a server: their process ids,
// highest first, joined by commas (empty when none listens).
inline std::string listeners(server::db::Pool& admin) {
  return realtime_value(admin,
                        "select coalesce(string_agg(pid::text, ',' order by pid desc), '')"
                        " from pg_catalog.pg_stat_activity"
                        " where datname = current_database() and query = 'LISTEN \"zizo_changes\"'");
}

}  // namespace zizo::testing
