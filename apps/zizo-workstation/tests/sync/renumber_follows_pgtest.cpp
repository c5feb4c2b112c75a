// A put-back PC renumbering a visit and a person that another record holds
// at the cloud: whatever named them follows, wherever it names them, a
// column, a request's payload, an event, an unlock attempt, a consent of
// the kind of row it says it names; and nothing that named the other kind
// under the same number moves.

#include "sync_db.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zizo::workstation::sync_test {
namespace {

// A visit and a person under the same number {1} of clinic {0}, the visit of
// the person, each named the ways the desks and the triggers name them: a
// consent as registration writes it (the visit's id), one the front desk
// wrote for the person, a payment reminder queued for the visit, a
// reminder holding the id as a number, a report the front desk sends for the
// visit (its slip and id), a finished visit's event, an unlock attempt, and a
// link to its report.
constexpr std::string_view kNamed = R"sql(
  insert into public.patient_profiles (id, organization_id, first_name, surname, mrn)
    values ({1}, '{0}', 'Ada', 'Obi', 'MRN-{1}');
  insert into public.patients (id, organization_id, patient_profile_id, slip_number, first_name, surname, age, sex,
                               phone, net_amount, total_amount, paid_amount, payment_status)
    values ({1}, '{0}', {1}, 'S-{1}', 'Ada', 'Obi', '30', 'F', '08030000000', 0, 0, 0, 'paid');
  insert into public.messaging_consents (id, organization_id, phone, category, status, subject_type, subject_id,
                                         wording_version, channel, recorded_at)
    values (gen_random_uuid(), '{0}', '2348030000000', 'service', 'granted', 'patient', '{1}', 'service-v2',
            'front_desk', now()),
           (gen_random_uuid(), '{0}', '2348030000000', 'marketing', 'granted', 'patient', '{1}', 'marketing-v1',
            'staff', now());
  update public.messaging_consents set subject_kind = 'person' where category = 'marketing';
  insert into public.whatsapp_requests (id, organization_id, kind, payload, requested_at)
    values (gen_random_uuid(), '{0}', 'payment_reminder', jsonb_build_object('visitId', '{1}'), now()),
           (gen_random_uuid(), '{0}', 'payment_reminder', jsonb_build_object('visitId', {1}), now()),
           (gen_random_uuid(), '{0}', 'send_report',
            jsonb_build_object('slipNumber', 'S-{1}', 'visitId', '{1}', 'conversationId', gen_random_uuid()), now());
  insert into public.whatsapp_events (organization_id, kind, ref, dedupe_key)
    values ('{0}', 'visit_completed', '{1}', 'visit:{1}');
  insert into public.portal_unlock_attempts (visit_id, wa_id, ok) values ('{1}', '2348030000000', true);
  insert into public.whatsapp_links (organization_id, token_hash, kind, subject_id, expires_at)
    values ('{0}', md5('{1}'), 'report', '{1}', now() + interval '1 day');
)sql";

// Every place above, as it then stands.
constexpr std::string_view kPlaces = R"sql(
  select concat_ws(' | ',
    (select string_agg(c.category || '=' || c.subject_kind || ':' || c.subject_id, ',' order by c.category)
       from public.messaging_consents c where c.organization_id = $1),
    (select string_agg((r.payload - 'conversationId')::text, ',' order by r.kind, r.payload::text)
       from public.whatsapp_requests r where r.organization_id = $1),
    (select string_agg(e.ref, ',') from public.whatsapp_events e
      where e.organization_id = $1 and e.kind = 'visit_completed'),
    (select string_agg(u.visit_id, ',') from public.portal_unlock_attempts u),
    (select string_agg(l.subject_id, ',') from public.whatsapp_links l where l.organization_id = $1),
    (select string_agg(v.id || '/' || v.patient_profile_id || '/' || v.slip_number, ',')
       from public.patients v where v.organization_id = $1))
)sql";

TEST(RenumberFollows, EveryReferenceToARenumberedRowFollowsItAndNoOther) {
  auto db = SyncDb::fresh();
  auto org = db->clinic();
  const std::string number = "4100";
  for (auto [entity, first] : {std::pair{"patients", "7000"}, {"patient_profiles", "8000"}, {"slip", "9000"}})
    ASSERT_TRUE(
        db->sql("insert into public.zizo_id_blocks (entity, next_id, last_id)"
                " values ($1, $2::bigint, $2::bigint + 99)",
                std::string(entity), std::string(first)));
  auto named = db->connect().exec_script(fmt::format(kNamed, org, number));
  ASSERT_TRUE(named) << named.error().message;
  ASSERT_EQ(db->value(kPlaces, sdb::uuid(org)),
            "marketing=person:4100,service=visit:4100 | {\"visitId\": \"4100\"},{\"visitId\": 4100},"
            "{\"visitId\": \"4100\", \"slipNumber\": \"S-4100\"} | 4100 | 4100 | 4100 | 4100/4100/S-4100");

  // As the sync takes them (numbers_taken.cpp): a person's before a visit's,
  // the visit's slip taken again too.
  auto tx = db->as_service();
  ASSERT_TRUE(tx.query("select set_config('session_replication_role', 'replica', true)"));
  auto done = tx.query(
      "select public.zizo_take_new_numbers($1::uuid, jsonb_build_array("
      " jsonb_build_object('table', 'public.patient_profiles', 'key', jsonb_build_object('id', $2::bigint),"
      "                    'column', 'id'),"
      " jsonb_build_object('table', 'public.patients', 'key', jsonb_build_object('id', $2::bigint),"
      "                    'column', 'slip_number'),"
      " jsonb_build_object('table', 'public.patients', 'key', jsonb_build_object('id', $2::bigint),"
      "                    'column', 'id')))::text",
      sdb::uuid(org), number);
  ASSERT_TRUE(done) << done.error().message;
  ASSERT_TRUE(tx.commit());

  auto slip = db->value("select slip_number from public.patients where id = 7000");
  EXPECT_THAT(slip, ::testing::EndsWith("-009000"));
  EXPECT_EQ(db->value(kPlaces, sdb::uuid(org)),
            "marketing=person:8000,service=visit:7000 | {\"visitId\": \"7000\"},{\"visitId\": 7000},"
            "{\"visitId\": \"7000\", \"slipNumber\": \"" +
                slip + "\"} | 7000 | 7000 | 7000 | 7000/8000/" + slip);
}

}  // namespace
}  // namespace zizo::workstation::sync_test
