// The front desk's inbox reads per second against PostgreSQL's own client:
// `wrk` posts the front queries "version", "inbox" and "thread" to
// /api/v1/query, and `pgbench` runs the same transaction (the caller's
// settings, the read's statements, the commit) on the same database
// (desk_query_bench.hpp). The clinic's number is connected and has 1000
// conversations, the thread read has 300 messages (200 shown), and 100,000
// queued WhatsApp requests, almost all done, lie beside them: the thread's
// pending replies are found among those. The figure is each read's ratio in
// one run: what reading the rows, building the answer and writing its JSON
// cost around the statements.
//
//   front_inbox_bench [seconds per run, default 10] [wrk connections, default 16]

#include "../libs/zizo-server/src/desk/front/statements.hpp"
#include "desk_query_bench.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace {

namespace front = zizo::server::desk::front;

constexpr std::string_view kOrg = "0190f0c2-7e4b-7000-8000-0000000000c1";
constexpr std::string_view kUser = "0190f0c2-7e4b-7000-8000-0000000000b1";
constexpr int kConversations = 1000;
constexpr int kMessages = 300;
const int kRequests = zizo::bench::sized(100'000, 2'000);

// Conversation n's id.
constexpr std::string_view kConversationId = "('0190f0c2-7e4b-7000-8000-' || lpad(n::text, 12, '0'))::uuid";
// The conversation the thread read opens: the newest.
const std::string kThreadId = fmt::format("0190f0c2-7e4b-7000-8000-{:012}", kConversations);

std::string seed() {
  return fmt::format(
      "insert into public.organizations (id, name, slug) values ('{0}', 'Ostrel Diagnostics', 'ostrel');"
      "insert into auth.users (id, email) values ('{1}', 'front@clinic.test');"
      "insert into public.profiles (id, organization_id, role, full_name, email)"
      " values ('{1}', '{0}', 'reception', 'Ngozi Eze', 'front@clinic.test');"
      "insert into public.whatsapp_accounts (organization_id, waba_id, phone_number_id, status, templates)"
      " values ('{0}', 'waba', 'pn-1', 'connected', '[]');"
      "insert into public.whatsapp_conversations (id, organization_id, wa_id, profile_name, last_inbound_at,"
      " last_message_at, last_preview, unread)"
      " select {6}, '{0}', '234803' || lpad(n::text, 7, '0'), 'Patient ' || n,"
      " now() - interval '1 hour', timestamptz '2025-03-01' + n * interval '1 minute', 'Thank you', n % 3"
      " from generate_series(1, {2}) n;"
      "insert into public.messaging_consents (id, organization_id, phone, category, status, subject_type,"
      " wording_version, channel, recorded_at)"
      " select gen_random_uuid(), '{0}', '234803' || lpad(n::text, 7, '0'), 'service', 'granted', 'patient',"
      " 'service-v2', 'staff', timestamptz '2025-03-01' + n * interval '1 minute' from generate_series(1, {2}) n;"
      "insert into public.whatsapp_messages (organization_id, conversation_id, wa_id, direction, kind, body, status,"
      " created_at)"
      " select '{0}', '{5}', '234803' || lpad('{2}', 7, '0'), case when n % 2 = 0 then 'in' else 'out' end, 'text',"
      " 'Message ' || n, case when n % 2 = 0 then 'received' else 'delivered' end,"
      " timestamptz '2025-03-01' + n * interval '1 minute' from generate_series(1, {3}) n;"
      "insert into public.whatsapp_requests (id, organization_id, kind, payload, requested_by, requested_by_name,"
      " requested_at, status, created_at, updated_at)"
      " select gen_random_uuid(), '{0}', 'reply', jsonb_build_object('conversationId',"
      " ('0190f0c2-7e4b-7000-8000-' || lpad((n % {2} + 1)::text, 12, '0')), 'text', 'Your result is ready.'), '{1}', "
      "'Ngozi Eze', t,"
      " case when n % 1000 < 3 then 'pending' else 'done' end, t, t"
      " from generate_series(1, {4}) n, lateral (select timestamptz '2025-03-01' + n * interval '1 second' as t) x;"
      "analyze;",
      kOrg, kUser, kConversations, kMessages, kRequests, kThreadId, kConversationId);
}

std::string for_pgbench(std::string_view statement, const std::string& parameter = "") {
  return zizo::bench::pgbench_statement(std::string(statement), {{"$1", parameter}});
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 10, 1));
  int connections = static_cast<int>(zizo::bench::argument(argc, argv, 2, 16, 4));
  auto sizes = fmt::format("clinic                          {} conversations, {} messages in the thread, {} requests",
                           kConversations, kMessages, kRequests);
  auto id = fmt::format("'{}'", kThreadId);
  const zizo::bench::DeskQueryBench reads[] = {
      {.label = "{front version}",
       .seed = seed(),
       .user = kUser,
       .body = R"({"query":"front","front":{"front_query":"version"}})",
       .statements = for_pgbench(front::kVersion),
       .extra_line = sizes},
      {.label = "{front inbox}",
       .seed = seed(),
       .user = kUser,
       .body = R"({"query":"front","front":{"front_query":"inbox"}})",
       .statements = for_pgbench(front::kAccountConnected) + "\n" + for_pgbench(front::inbox_statement()),
       .extra_line = sizes},
      // The thread reads the conversation, its number's consent, its messages
      // and its pending replies.
      {.label = "{front thread}",
       .seed = seed(),
       .user = kUser,
       .body = fmt::format(R"({{"query":"front","front":{{"front_query":"thread","id":"{}"}}}})", kThreadId),
       .statements = for_pgbench(front::conversation_statement(), id) + "\n" +
                     for_pgbench(front::kServiceConsent, fmt::format("'234803{:07}'", kConversations)) + "\n" +
                     for_pgbench(front::kThreadMessages, id) + "\n" + for_pgbench(front::kThreadPending, id),
       .extra_line = sizes},
  };
  int status = 0;
  for (const auto& read : reads) status |= zizo::bench::run_desk_query_bench(read, seconds, connections);
  return status;
}
