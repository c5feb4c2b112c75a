// Row-level security and privileges of the whole clinic schema: the policies
// the database holds against the golden list, and, for every table, who sees
// and writes which clinic's rows.

#include "started_db.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace zizo::workstation::schema_test {
namespace {

// The predicates as PostgreSQL prints them, outer brackets included. They are compared as text, so
// an equivalent condition written another way counts as a difference.
constexpr std::string_view kClinic = "(organization_id = get_my_org_id())";
constexpr std::string_view kClinicAdmin = "((organization_id = get_my_org_id()) AND is_admin())";

// One policy as both the golden list and the database describe it, with "-" for a predicate it
// does not have. The defaulted comparison covers all five fields, which gives the sets their order
// and makes a policy that differs in one predicate a different policy.
struct Policy {
  std::string table, name, command, using_, check;
  auto operator<=>(const Policy&) const = default;
};

// Lets listed() and the test framework print a policy on one line, in the field order of an [own]
// line.
std::ostream& operator<<(std::ostream& out, const Policy& p) {
  return out << p.table << " | " << p.name << " | " << p.command << " | " << p.using_ << " | " << p.check;
}

// Turns each run of white space into one space and drops it at both ends: "  a \n  b " becomes "a
// b". Golden text and database text both pass through here, so line breaks inside a predicate do
// not count.
std::string folded(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    // The cast matters: std::isspace is undefined for a negative char other than EOF.
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = true;
      continue;
    }
    // A blank is written when the next visible character arrives. That is why trailing space never
    // reaches the result and leading space is dropped while it is still empty.
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// Expands the two short names the golden list may use. Other text, "-" among it, stands for itself
// once folded.
std::string predicate(std::string_view named) {
  if (named == "clinic") return std::string(kClinic);
  if (named == "clinic and admin") return std::string(kClinicAdmin);
  return folded(named);
}

// Cuts at each separator and folds the pieces: "a | b" at " | " gives "a" and "b". Empty pieces
// are kept, so two spaces in a row yield an empty word, and an empty line yields one empty part;
// words[0] therefore exists for any line.
std::vector<std::string> split(std::string_view line, std::string_view separator) {
  std::vector<std::string> parts;
  for (std::size_t at = 0;;) {
    auto next = line.find(separator, at);
    // With no separator left, npos is passed as the length, which makes substr take the rest of
    // the line.
    parts.push_back(folded(line.substr(at, next == std::string_view::npos ? next : next - at)));
    if (next == std::string_view::npos) return parts;
    at = next + separator.size();
  }
}

// A [closed] table adds to tables but not to policies: it must have row-level security, yet no
// policy lets a request role in.
struct Golden {
  std::set<Policy> policies;
  std::set<std::string> tables;  // every table with row-level security
};

// Reads the golden file section by section. Lines before the first section heading, or under a
// heading not handled here, add nothing.
Golden read_golden() {
  Golden golden;
  std::ifstream in(std::filesystem::path(ZIZO_TEST_DIR) / "golden" / "policies.txt");
  // Reading goes on after a missing file and yields an empty list, which the size checks of the
  // policy test then report as well.
  EXPECT_TRUE(in) << "golden/policies.txt is missing";
  std::string section, line;
  while (std::getline(in, line)) {
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with('[')) {
      section = line;
      continue;
    }
    // A short form: the table, then the kinds of policy it has. "t read_org delete_org" stands for
    // the policies t_read_org and t_delete_org on table t. A word that is none of the four kinds
    // adds no policy.
    if (section == "[standard]") {
      auto words = split(line, " ");
      golden.tables.insert(words[0]);
      for (std::size_t i = 1; i < words.size(); ++i) {
        const auto& table = words[0];
        const auto& kind = words[i];
        auto name = table + "_" + kind;
        // Which predicates are present follows from the command. SELECT and DELETE test existing
        // rows and have no check, INSERT tests the new row and has nothing else, UPDATE tests the
        // row before and after, so that a row can't be moved to another clinic.
        if (kind == "read_org") golden.policies.insert({table, name, "SELECT", predicate("clinic"), "-"});
        if (kind == "insert_org") golden.policies.insert({table, name, "INSERT", "-", predicate("clinic")});
        if (kind == "update_org")
          golden.policies.insert({table, name, "UPDATE", predicate("clinic"), predicate("clinic")});
        // Deleting is the one standard kind that also asks for an admin.
        if (kind == "delete_org") golden.policies.insert({table, name, "DELETE", predicate("clinic and admin"), "-"});
      }
    } else if (section == "[own]") {
      // A policy written out in full: table, name, command, using, check.
      auto f = split(line, " | ");
      EXPECT_EQ(f.size(), 5u) << line;
      // A malformed line has already been reported; it is skipped because the fields up to f[4]
      // are read below.
      if (f.size() != 5) continue;
      golden.tables.insert(f[0]);
      golden.policies.insert({f[0], f[1], f[2], predicate(f[3]), predicate(f[4])});
    } else if (section == "[closed]") {
      golden.tables.insert(folded(line));
    }
  }
  return golden;
}

// The first column of a result as a set.
std::set<std::string> column_of(const Outcome& rows) {
  std::set<std::string> values;
  // Callers often expect an empty set, and a failed query gives one too. This expectation is what
  // keeps such a failure from passing as "nothing wrong found".
  EXPECT_TRUE(rows) << rows.error().message;
  if (rows)
    for (auto row : *rows) values.emplace(row.text(0));
  return values;
}

// Each item goes on a line of its own after a line break, ready to be appended to a failure
// message. It works for anything with an output operator, here strings and policies.
template <class Set>
std::string listed(const Set& items) {
  std::ostringstream out;
  for (const auto& item : items) out << "\n  " << item;
  return out.str();
}

TEST(RowSecurity, ThePoliciesAreTheGoldenList) {
  auto golden = read_golden();
  // A clinic is made by the workspace sign-up alone: no insert policy.
  EXPECT_EQ(golden.policies.size(), 84u);
  // The exact sizes guard the golden file itself: a line that is lost, repeated or not understood
  // lowers a count, since the sets merge duplicates. Adding a table or a policy means changing
  // these numbers too.
  EXPECT_EQ(golden.tables.size(), 45u);

  auto db = started();
  // Ordinary and partitioned tables of the public schema, without those whose names begin with
  // zizo_.
  auto existing = column_of(
      db->sql("select relname from pg_catalog.pg_class"
              " where relnamespace = 'public'::regnamespace and relkind in ('r', 'p') and relname !~ '^zizo_'"));
  auto secured =
      column_of(db->sql("select relname from pg_catalog.pg_class"
                        " where relnamespace = 'public'::regnamespace and relkind in ('r', 'p') and relname !~ '^zizo_'"
                        " and relrowsecurity"));
  // The second query is the first with one more condition, so the sets differ just when some table
  // has row-level security turned off.
  EXPECT_EQ(secured, existing) << "every table of the schema has row-level security";

  // The two directions are treated differently. A table the golden list does not know is a
  // failure, because nobody has decided who may read it; a golden table this schema does not have
  // is merely printed.
  std::set<std::string> unknown, absent;
  std::ranges::set_difference(existing, golden.tables, std::inserter(unknown, unknown.end()));
  std::ranges::set_difference(golden.tables, existing, std::inserter(absent, absent.end()));
  EXPECT_TRUE(unknown.empty()) << "tables missing from golden/policies.txt:" << listed(unknown);
  if (!absent.empty()) std::cout << "not in this schema (yet):" << listed(absent) << "\n";

  // The snapshot table keeps the policies as the database prints them.
  {
    auto tx = db->as_service();
    // PostgreSQL prints a function with its schema unless the schema is on the search path. With
    // public on it the text is get_my_org_id(), as in kClinic, and not public.get_my_org_id(). The
    // last argument limits the setting to this transaction, so the insert has to run in the same
    // one.
    ASSERT_TRUE(tx.query("select set_config('search_path', 'public', true)"));
    auto taken = tx.query(
        "insert into public.rls_policy_snapshot (note, tablename, policyname, cmd, roles, permissive, qual, with_check)"
        " select 'golden test', tablename, policyname, cmd, roles::text, permissive, qual, with_check"
        "   from pg_catalog.pg_policies where schemaname = 'public' and tablename !~ '^zizo_'");
    ASSERT_TRUE(taken) << taken.error().message;
    // The rows are read back through db below, outside this transaction, so they must be
    // committed.
    ASSERT_TRUE(tx.commit());
  }
  auto rows = db->sql(
      "select tablename, policyname, cmd, coalesce(qual, '-'), coalesce(with_check, '-'), roles, permissive"
      " from public.rls_policy_snapshot where note = 'golden test'");
  ASSERT_TRUE(rows) << rows.error().message;
  // A missing predicate arrives as "-" through the coalesce, the same mark the golden list uses.
  std::set<Policy> held;
  for (auto row : *rows) {
    held.insert({std::string(row.text(0)), std::string(row.text(1)), std::string(row.text(2)), folded(row.text(3)),
                 folded(row.text(4))});
    // Role and kind are the same for every policy, so they are checked here and are not part of
    // Policy. A permissive policy for another role would open the table to it without changing any
    // predicate.
    EXPECT_EQ(row.text(5), "{authenticated}") << row.text(1);
    EXPECT_EQ(row.text(6), "PERMISSIVE") << row.text(1);
  }
  // Policies of tables this schema does not have are left out first, or each of them would be
  // reported as missing.
  std::set<Policy> expected, missing, extra;
  std::ranges::copy_if(golden.policies, std::inserter(expected, expected.end()),
                       [&](const Policy& p) { return existing.contains(p.table); });
  // set_difference needs both ranges in the same order, which std::set provides. A policy whose
  // predicate was changed shows up twice: the golden form as missing and the held form as extra.
  std::ranges::set_difference(expected, held, std::inserter(missing, missing.end()));
  std::ranges::set_difference(held, expected, std::inserter(extra, extra.end()));
  EXPECT_TRUE(missing.empty()) << "policies the database lacks or holds otherwise:" << listed(missing);
  EXPECT_TRUE(extra.empty()) << "policies the golden list does not name:" << listed(extra);
}

// One row of a table for a clinic: $1 is the clinic, $2 a member of it. Rows
// are made in this order, so a row may point at one made before it.
struct Seed {
  std::string_view table;
  std::string_view insert;
  bool seeded = true;  // false: the clinic's rows exist already
};
constexpr std::string_view kVisit = "(select min(id) from public.patients where organization_id = $1)";
// Each insert is used twice: to give both clinics a row, and later as the attempt of A's member to
// write a row for B. Keys that must be unique are therefore generated or taken as max(id) + 1, and
// references are looked up among the rows of $1. The entries marked false have rows from making
// the clinic and its member, so they serve the refused attempt alone. A new table of the schema
// needs an entry here.
const Seed kSeeds[] = {
    {"organizations", "insert into public.organizations (id, name, slug) values ($1, 'B', 'b-again')", false},
    {"profiles", "insert into public.profiles (id, organization_id) values ($2, $1)", false},
    {"invitations",
     "insert into public.invitations (organization_id, email, role, token) values ($1, 'x@clinic.test', 'lab',"
     " gen_random_uuid()::text)"},
    {"patient_profiles",
     "insert into public.patient_profiles (id, organization_id, first_name, surname, mrn)"
     " values ((select coalesce(max(id), 0) + 1 from public.patient_profiles), $1, 'Ada', 'Obi', gen_random_uuid())"},
    {"patients",
     "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone)"
     " values ((select coalesce(max(id), 0) + 1 from public.patients), $1, gen_random_uuid(), 'Ada', 'Obi', '30',"
     " 'F', '08031234567')"},
    {"patient_tests",
     "insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status)"
     " values ((select min(id) from public.patients where organization_id = $1), $1, 'FBC', 'Full blood count',"
     " 'lab', 'pending')"},
    {"id_counters", "insert into public.id_counters (organization_id, entity, next_id) values ($1, 'seed', 1)"},
    {"billing_accounts",
     "insert into public.billing_accounts (id, organization_id, name, owner_patient_id, type)"
     " values (gen_random_uuid(), $1, 'Purse', (select min(id) from public.patients where organization_id = $1),"
     " 'family')"},
    {"billing_ledger_transactions",
     "insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, type, amount,"
     " description) values (gen_random_uuid(), $1,"
     " (select id from public.billing_accounts where organization_id = $1 limit 1), 'deposit', 100, 'Deposit')"},
    {"external_department_charges",
     "insert into public.external_department_charges (id, organization_id, patient_id, department, receipt_number,"
     " amount, payment_method) values (gen_random_uuid(), $1,"
     " (select min(id) from public.patients where organization_id = $1), 'pharmacy', 'R-1', 100, 'cash')"},
    {"visit_payments",
     "insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage)"
     " values (gen_random_uuid(), $1, (select min(id) from public.patients where organization_id = $1), 100, 'cash',"
     " now(), 'registration')"},
    {"receipt_prints",
     "insert into public.receipt_prints (id, organization_id, visit_payment_id, receipt_number, copy_number,"
     " printed_at) values (gen_random_uuid(), $1, gen_random_uuid(), 'R-1', 1, now())"},
    {"visit_discounts",
     "insert into public.visit_discounts (id, organization_id, patient_id, kind, amount, basis, basis_value,"
     " reason_code, applied_at) values (gen_random_uuid(), $1,"
     " (select min(id) from public.patients where organization_id = $1), 'discount', 10, 'flat', 10, 'goodwill',"
     " now())"},
    {"write_offs",
     "insert into public.write_offs (id, organization_id, patient_id, amount, category, reason, written_off_at)"
     " values (gen_random_uuid(), $1, (select min(id) from public.patients where organization_id = $1), 10,"
     " 'goodwill', 'kind', now())"},
    {"debt_contacts",
     "insert into public.debt_contacts (id, organization_id, patient_id, contacted_at, outcome)"
     " values (gen_random_uuid(), $1, (select min(id) from public.patients where organization_id = $1), now(),"
     " 'no_answer')"},
    {"audit_log",
     "insert into public.audit_log (id, organization_id, action, entity_type, entity_id, origin)"
     " values (gen_random_uuid(), $1, 'test.seeded', 'visit', '1', 'workstation')"},
    {"custom_tests",
     "insert into public.custom_tests (id, organization_id, name, department, category, specimen, is_active)"
     " values (gen_random_uuid(), $1, 'Test', 'lab', 'Chemistry', 'Blood', false)"},
    {"test_prices",
     "insert into public.test_prices (organization_id, test_id, test_name) values ($1, gen_random_uuid(), 'FBC')"},
    {"antibiotic_panels", "insert into public.antibiotic_panels (organization_id, gram) values ($1, 'positive')"},
    {"radiology_templates",
     "insert into public.radiology_templates (organization_id, key, name, findings, impression)"
     " values ($1, 'cxr', 'Chest', 'Clear', 'Normal')"},
    {"referring_facilities", "insert into public.referring_facilities (organization_id, name) values ($1, 'General')"},
    {"referring_doctors", "insert into public.referring_doctors (organization_id, name) values ($1, 'Dr Ade')"},
    {"commission_payouts",
     "insert into public.commission_payouts (id, organization_id, referrer_type, referrer_id, referrer_name, amount,"
     " entry_count, method, paid_at, voucher_number) values (gen_random_uuid(), $1, 'doctor', 'd-1', 'Dr Ade', 100,"
     " 1, 'cash', now(), gen_random_uuid())"},
    {"appointments",
     "insert into public.appointments (id, organization_id, kind, first_name, scheduled_at)"
     " values (gen_random_uuid(), $1, 'visit', 'Ada', now())"},
    {"messaging_consents",
     "insert into public.messaging_consents (id, organization_id, phone, category, status, subject_type,"
     " wording_version, channel, recorded_at) values (gen_random_uuid(), $1, '08031234567', 'service', 'granted',"
     " 'patient', 'v1', 'front_desk', now())"},
    {"whatsapp_accounts",
     "insert into public.whatsapp_accounts (organization_id, waba_id, phone_number_id)"
     " values ($1, 'waba', gen_random_uuid())"},
    {"whatsapp_account_secrets",
     "insert into public.whatsapp_account_secrets (organization_id, access_token) values ($1, 'token')"},
    {"whatsapp_conversations",
     "insert into public.whatsapp_conversations (organization_id, wa_id) values ($1, '2348031234567')"},
    {"whatsapp_messages",
     "insert into public.whatsapp_messages (organization_id, wa_id, direction, kind)"
     " values ($1, '2348031234567', 'out', 'text')"},
    {"whatsapp_requests",
     "insert into public.whatsapp_requests (id, organization_id, kind, requested_at, status)"
     " values (gen_random_uuid(), $1, 'reply', now(), 'done')"},
    {"whatsapp_events",
     "insert into public.whatsapp_events (organization_id, kind, ref, dedupe_key)"
     " values ($1, 'request', 'r', gen_random_uuid())"},
    {"whatsapp_signup_log", "insert into public.whatsapp_signup_log (organization_id, event) values ($1, 'started')"},
    {"platform_messages",
     "insert into public.platform_messages (organization_id, wa_id, template_name, status)"
     " values ($1, '2348031234567', 'welcome', 'sent')"},
    {"whatsapp_links",
     "insert into public.whatsapp_links (organization_id, token_hash, kind, subject_id, expires_at)"
     " values ($1, gen_random_uuid(), 'report', (select min(id) from public.patients where organization_id = $1)::text,"
     " now() + interval '1 day')"},
    {"whatsapp_link_opens",
     "insert into public.whatsapp_link_opens (link_id, organization_id, outcome)"
     " values ((select id from public.whatsapp_links where organization_id = $1 limit 1), $1, 'opened')"},
    {"staff_whatsapp_logins",
     "insert into public.staff_whatsapp_logins (profile_id, organization_id, phone) values ($2, $1, '08031234567')"},
    {"staff_login_codes",
     "insert into public.staff_login_codes (id, profile_id, code_hash, channel, expires_at)"
     " values (gen_random_uuid(), $2, 'hash', 'email', now())"},
    {"portal_otp_challenges",
     "insert into public.portal_otp_challenges (id, email, code_hash, expires_at, created_at)"
     " values (gen_random_uuid(), 'p@patient.test', 'hash', 0, 0)"},
    {"portal_find_attempts", "insert into public.portal_find_attempts (who, ok) values ('someone', true)"},
    {"portal_wrong_codes", "insert into public.portal_wrong_codes (ip_hash, created_at) values ('hash', 0)"},
    {"portal_unlock_attempts",
     "insert into public.portal_unlock_attempts (visit_id, wa_id, ok) values ('1', '2348031234567', false)"},
    {"portal_wa_logins",
     "insert into public.portal_wa_logins (id, code, secret_hash, expires_at)"
     " values (gen_random_uuid(), gen_random_uuid(), 'hash', now())"},
    {"rls_policy_snapshot", "insert into public.rls_policy_snapshot (note) values ('seed')"},
    {"sync_hubs", "insert into public.sync_hubs (organization_id, hub_id) values ($1, gen_random_uuid())"},
    {"sync_tombstones",
     "insert into public.sync_tombstones (organization_id, table_name, record_key) values ($1, 'patients', '1')"},
};

// Counts inside the given transaction, so the number is what that transaction's role can see.
std::string count_of(sdb::Tx& tx, std::string_view sql) { return value_of(tx.query(sql)); }

// Two clinics with a row of every table each; A's member is an admin, so
// admin-only reads show too.
TEST(RowSecurity, EachRoleSeesAndWritesOnlyWhatItMayInEveryTable) {
  auto golden = read_golden();
  auto db = started();
  auto a = db->clinic("A");
  auto b = db->clinic("B");
  auto member_a = db->member(a, "admin");
  auto member_b = db->member(b, "admin");

  auto tables = column_of(
      db->sql("select relname from pg_catalog.pg_class"
              " where relnamespace = 'public'::regnamespace and relkind in ('r', 'p') and relname !~ '^zizo_'"));
  std::map<std::string, const Seed*> seeds;
  for (const auto& seed : kSeeds) {
    // Tables this schema does not have are passed over, as the policy test does.
    if (!tables.contains(std::string(seed.table))) continue;
    // The pointer stays valid because kSeeds lives as long as the program.
    seeds[std::string(seed.table)] = &seed;
    if (!seed.seeded) continue;
    // Every seed is run once per clinic, also where the insert names no clinic at all, so even
    // those tables end up with two rows.
    for (const auto& [org, member] : {std::pair{a, member_a}, std::pair{b, member_b}}) {
      auto made = db->sql(seed.insert, sdb::uuid(org), sdb::uuid(member));
      ASSERT_TRUE(made) << seed.table << ": " << made.error().message;
    }
  }
  // What a member should be able to do is taken from the golden list, not from the database, so a
  // policy lost in the schema shows up here as rows that can't be seen. A policy for ALL counts as
  // both reading and deleting.
  std::set<std::string> readable, deletable;
  for (const auto& p : golden.policies) {
    if (p.command == "SELECT" || p.command == "ALL") readable.insert(p.table);
    if (p.command == "DELETE" || p.command == "ALL") deletable.insert(p.table);
  }

  for (const auto& table : tables) {
    SCOPED_TRACE(table);
    auto seed = seeds.find(table);
    // Stops at a table without a seed: on an empty table the counts below would prove nothing.
    ASSERT_NE(seed, seeds.end()) << "no seed row for this table";
    // The organizations table holds the clinics themselves, so its own id is the clinic.
    auto clinic_column = table == "organizations" ? std::string("id") : std::string("organization_id");
    // Asks the catalog whether the table has the clinic column. A dropped column keeps its entry
    // there and has to be left out. Tables without one, such as portal_wrong_codes, skip the
    // checks that compare clinics.
    bool has_clinic =
        value_of(db->sql("select count(*) from pg_catalog.pg_attribute where attrelid = $1::regclass and attname = $2"
                         " and not attisdropped",
                         "public." + table, clinic_column)) == "1";
    auto from = "public.\"" + table + "\"";
    auto all_rows = value_of(db->sql("select count(*) from " + from));
    // One row per clinic at the least. Without rows, the zero expected for anon would hold
    // whatever the policies say.
    EXPECT_GE(std::stoi(all_rows), 2);

    auto anon = db->as_anon();
    // Zero rows and not an error: the request roles hold the table privileges, as the last test
    // checks, and the policies are what filter the rows.
    EXPECT_EQ(count_of(anon, "select count(*) from " + from), "0") << "anon sees nothing";

    auto service = db->as_service();
    EXPECT_EQ(count_of(service, "select count(*) from " + from), all_rows) << "the service role sees everything";

    {
      auto member = db->as(member_a);
      auto seen = std::stoi(count_of(member, "select count(*) from " + from));
      // Checked both ways: a table with a read policy must show something, one without must show
      // nothing. The member is an admin so that tables only admins may read count as readable too.
      EXPECT_EQ(seen > 0, readable.contains(table)) << seen << " rows seen";
      if (has_clinic) {
        // "is distinct from" also counts rows whose clinic is null, which a plain <> would
        // silently pass over.
        auto foreign = count_of(
            member, fmt::format("select count(*) from {} where {} is distinct from '{}'", from, clinic_column, a));
        EXPECT_EQ(foreign, "0") << "a member of A sees only A";
      }
    }
    {
      // The attempt has its own transaction because the expected error aborts it.
      auto member = db->as(member_a);
      auto inserted = member.query(seed->second->insert, sdb::uuid(b), sdb::uuid(member_b));
      ASSERT_FALSE(inserted) << "a row naming clinic B was written";
      // 42501 is PostgreSQL's insufficient_privilege, the code of a row a policy rejects. Asking
      // for it rules out a refusal for some other reason, such as a duplicate key. References
      // looked up in B's rows may come out null for A's member, but PostgreSQL tests insert
      // policies before not-null and other constraints.
      EXPECT_EQ(inserted.error().sqlstate, "42501") << inserted.error().message;
    }
    if (has_clinic) {
      auto member = db->as(member_a);
      auto removed = member.query(fmt::format("delete from {} where {} = '{}'", from, clinic_column, b));
      ASSERT_TRUE(removed) << removed.error().message;
      // A delete does not fail on rows the policy hides; it simply doesn't find them. So the
      // statement must succeed and the number of affected rows carries the result.
      EXPECT_EQ(removed->affected(), 0) << "an admin of A deletes nothing of B";
      // Where the golden list has no delete policy, not even an admin's own rows may go. None of
      // these transactions is committed.
      if (!deletable.contains(table)) {
        auto own = member.query(fmt::format("delete from {} where {} = '{}'", from, clinic_column, a));
        ASSERT_TRUE(own) << own.error().message;
        EXPECT_EQ(own->affected(), 0) << "nobody deletes these rows through a request";
      }
    }
  }
}

TEST(RowSecurity, OnlyAnAdminOfTheClinicDeletesAVisit) {
  auto db = SchemaDb::fresh();
  auto a = db->clinic();
  auto b = db->clinic();
  auto reception = db->member(a);
  auto admin = db->member(a, "admin");
  auto other_admin = db->member(b, "admin");
  auto visit = db->visit(a, "0");
  constexpr std::string_view kDelete = "delete from public.patients where id = $1::bigint";
  // The order matters: the admin who may delete comes last, so the visit is still there when the
  // other two try and their 0 comes from the policy. Reception fails for want of the admin role,
  // the other admin for being of another clinic.
  for (const auto& [who, deletes] : {std::pair{reception, 0}, std::pair{other_admin, 0}, std::pair{admin, 1}}) {
    auto tx = db->as(who);
    auto removed = tx.query(kDelete, visit);
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(removed->affected(), deletes);
  }
}

TEST(Privileges, FunctionsThatBypassPoliciesAreClosedToAnonAndFixTheirPath) {
  auto db = SchemaDb::fresh();
  // A security definer function runs with its owner's rights, so who may call it is what protects
  // the rows it reads. The second condition looks for grants to PUBLIC, which have grantee 0. A
  // function whose rights were never changed has a null proacl, and PostgreSQL's default then lets
  // PUBLIC run it; acldefault fills that in, so such a function is listed.
  auto open_to_anon = column_of(
      db->sql("select p.oid::regprocedure::text from pg_catalog.pg_proc p"
              " where p.pronamespace = 'public'::regnamespace and p.prosecdef"
              " and (has_function_privilege('anon', p.oid, 'EXECUTE')"
              "      or exists (select 1 from pg_catalog.aclexplode(coalesce(p.proacl, acldefault('f', p.proowner))) a"
              "                  where a.grantee = 0))"));
  EXPECT_TRUE(open_to_anon.empty()) << "security definer functions anon or PUBLIC may run:" << listed(open_to_anon);

  // Without a fixed path the caller's search_path decides which tables and functions the body's
  // unqualified names mean, while it runs with the owner's rights. A function with no settings has
  // a null proconfig, which unnests to no rows, so it is listed as well.
  auto pathless =
      column_of(db->sql("select p.oid::regprocedure::text from pg_catalog.pg_proc p"
                        " where p.pronamespace = 'public'::regnamespace and p.prosecdef"
                        " and not exists (select 1 from unnest(p.proconfig) c where c like 'search_path=%')"));
  EXPECT_TRUE(pathless.empty()) << "security definer functions without a fixed search_path:" << listed(pathless);
}

// Only the service role runs these, on a database as a workstation starts it
// (zizo_reserve_ids comes with the sync script).
TEST(Privileges, ServiceOnlyFunctionsAreOpenToTheServiceRoleAlone) {
  auto db = started();
  for (std::string_view name :
       {"portal_visits_for_phone", "whatsapp_recalls_due", "zizo_reserve_ids", "next_org_sequence",
        "enforce_patient_payment_receiver", "enforce_visit_payment_immutability", "enforce_visit_payment_receiver",
        // They read past the policies for any clinic's id: no member's to ask.
        "organization_unfinished", "whatsapp_enabled"}) {
    // Each function is paired with the three roles and their answers are joined into one text in
    // role order. Grouping by oid gives one row per overload.
    auto rights = db->sql(
        "select string_agg(r || '=' || has_function_privilege(r, p.oid, 'EXECUTE'), ' ' order by r)"
        " from pg_catalog.pg_proc p, unnest(array['anon', 'authenticated', 'service_role']) r"
        " where p.pronamespace = 'public'::regnamespace and p.proname = $1 group by p.oid",
        name);
    ASSERT_TRUE(rights) << rights.error().message;
    // No row means the function does not exist, two or more that the name is overloaded. Either
    // way the comparison below would not speak for the one function meant.
    ASSERT_EQ(rights->rows(), 1) << name << " is missing or overloaded";
    EXPECT_EQ(value_of(rights), "anon=false authenticated=false service_role=true") << name;
  }
}

TEST(Privileges, RequestRolesReadAndWriteTablesButNeverTruncateReferenceOrTrigger) {
  auto db = started();
  // Lists every table and role that lacks one of the four row privileges or holds one of the three
  // others, for example "patients anon". Even anon has the four, because the policies decide which
  // rows it reaches. TRUNCATE must be withheld as a privilege, since row-level security does not
  // apply to it.
  auto wrong = column_of(db->sql(
      "select c.relname || ' ' || r from pg_catalog.pg_class c, unnest(array['anon', 'authenticated', 'service_role']) "
      "r"
      " where c.relnamespace = 'public'::regnamespace and c.relkind in ('r', 'p') and c.relname !~ '^zizo_'"
      " and not (has_table_privilege(r, c.oid, 'SELECT') and has_table_privilege(r, c.oid, 'INSERT')"
      "          and has_table_privilege(r, c.oid, 'UPDATE') and has_table_privilege(r, c.oid, 'DELETE')"
      "          and not has_table_privilege(r, c.oid, 'TRUNCATE') and not has_table_privilege(r, c.oid, 'REFERENCES')"
      "          and not has_table_privilege(r, c.oid, 'TRIGGER'))"));
  EXPECT_TRUE(wrong.empty()) << "tables and roles with other rights:" << listed(wrong);
}

}  // namespace
}  // namespace zizo::workstation::schema_test
