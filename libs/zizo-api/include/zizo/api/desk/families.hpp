#pragma once
// The desk's families, in wire order: the one list from which the envelopes
// Query, Answer, Command and Reply (query.hpp, answer.hpp, command.hpp,
// reply.hpp) take their family variants. A family's line names its four wire
// types; each family variant carries its type under the family's name, as in
// {"query":"wallet","wallet":{"wallet_query":"ledger",...}}.
//
// A new family is its line here plus its handlers in the server
// (libs/zizo-server/src/desk/<family>/), which the build then asks for: see
// ARCHITECTURE.md, "A desk family".

#include "zizo/api/desk/bench/bench_answer.hpp"
#include "zizo/api/desk/bench/bench_command.hpp"
#include "zizo/api/desk/bench/bench_query.hpp"
#include "zizo/api/desk/bench/bench_reply.hpp"
#include "zizo/api/desk/desk_command.hpp"
#include "zizo/api/desk/front/front_answer.hpp"
#include "zizo/api/desk/front/front_command.hpp"
#include "zizo/api/desk/front/front_query.hpp"
#include "zizo/api/desk/front/front_reply.hpp"
#include "zizo/api/desk/insight/insight_answer.hpp"
#include "zizo/api/desk/insight/insight_command.hpp"
#include "zizo/api/desk/insight/insight_query.hpp"
#include "zizo/api/desk/insight/insight_reply.hpp"
#include "zizo/api/desk/people/people_answer.hpp"
#include "zizo/api/desk/people/people_command.hpp"
#include "zizo/api/desk/people/people_query.hpp"
#include "zizo/api/desk/people/people_reply.hpp"
#include "zizo/api/desk/portal/portal_answer.hpp"
#include "zizo/api/desk/portal/portal_command.hpp"
#include "zizo/api/desk/portal/portal_query.hpp"
#include "zizo/api/desk/portal/portal_reply.hpp"
#include "zizo/api/desk/records/records_answer.hpp"
#include "zizo/api/desk/records/records_command.hpp"
#include "zizo/api/desk/records/records_query.hpp"
#include "zizo/api/desk/records/records_reply.hpp"
#include "zizo/api/desk/referrers/desk_answer.hpp"
#include "zizo/api/desk/referrers/desk_query.hpp"
#include "zizo/api/desk/referrers/desk_reply.hpp"
#include "zizo/api/desk/tariff/tariff_answer.hpp"
#include "zizo/api/desk/tariff/tariff_command.hpp"
#include "zizo/api/desk/tariff/tariff_query.hpp"
#include "zizo/api/desk/tariff/tariff_reply.hpp"
#include "zizo/api/desk/visit/visit_answer.hpp"
#include "zizo/api/desk/visit/visit_command.hpp"
#include "zizo/api/desk/visit/visit_query.hpp"
#include "zizo/api/desk/visit/visit_reply.hpp"
#include "zizo/api/desk/wallet/wallet_answer.hpp"
#include "zizo/api/desk/wallet/wallet_command.hpp"
#include "zizo/api/desk/wallet/wallet_query.hpp"
#include "zizo/api/desk/wallet/wallet_reply.hpp"
#include "zizo/api/json/value.hpp"

#include <boost/describe/class.hpp>
#include <boost/mp11/algorithm.hpp>
#include <boost/mp11/list.hpp>

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace zizo::api::desk {

// A family's wire name as a template argument: "wallet".
template <std::size_t N>
struct FamilyName {
  char text[N]{};
  constexpr FamilyName(const char (&name)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
  // "Wallet", as refusal texts name the variant ("struct variant Command::Wallet").
  constexpr FamilyName title() const {
    FamilyName out = *this;
    if (out.text[0] >= 'a' && out.text[0] <= 'z') out.text[0] = static_cast<char>(out.text[0] - 'a' + 'A');
    return out;
  }
};

template <FamilyName Name, class QueryType, class AnswerType, class CommandType, class ReplyType>
struct Family {
  static constexpr std::string_view name = Name.view();
  static constexpr FamilyName kTitle = Name.title();
  static constexpr std::string_view title = kTitle.view();
  using Query = QueryType;
  using Answer = AnswerType;
  using Command = CommandType;
  using Reply = ReplyType;
};

namespace family {

// clang-format off
//                      wire name  query                 answer                   command          reply
struct Wallet  : Family<"wallet",  wallet::WalletQuery,  wallet::WalletAnswer,    wallet::WalletCommand, wallet::WalletReply> {};
struct Visit   : Family<"visit",   visit::VisitQuery,    visit::VisitAnswer,      visit::VisitCommand, visit::VisitReply> {};
struct Desk    : Family<"desk",    referrers::DeskQuery, referrers::DeskAnswer,   DeskCommand,     referrers::DeskReply> {};
struct Bench   : Family<"bench",   bench::BenchQuery,    bench::BenchAnswer,      bench::BenchCommand, bench::BenchReply> {};
struct Insight : Family<"insight", insight::InsightQuery, insight::InsightAnswer,  insight::InsightCommand, insight::InsightReply> {};
struct Records : Family<"records", records::RecordsQuery, records::RecordsAnswer, records::RecordsCommand, records::RecordsReply> {};
struct People  : Family<"people",  people::PeopleQuery,  people::PeopleAnswer,    people::PeopleCommand, people::PeopleReply> {};
struct Tariff  : Family<"tariff",  tariff::TariffQuery,  tariff::TariffAnswer,    tariff::TariffCommand, tariff::TariffReply> {};
struct Front   : Family<"front",   front::FrontQuery,    front::FrontAnswer,      front::FrontCommand, front::FrontReply> {};
struct Portal  : Family<"portal",  portal::PortalQuery,  portal::PortalAnswer,    portal::PortalCommand, portal::PortalReply> {};
// clang-format on

}  // namespace family

using Families = boost::mp11::mp_list<family::Wallet, family::Visit, family::Desk, family::Bench, family::Insight,
                                      family::Records, family::People, family::Tariff, family::Front, family::Portal>;

// The variant of an envelope that carries one family's `Payload` under the
// family's name.
template <class F, class Payload>
struct Carried {
  static constexpr std::string_view tag = F::name;
  static constexpr std::string_view json_name = F::title;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 1> json_wire_names{{{"payload", F::name}}};
  using Family = F;
  // What the server's arms of the payload's variants answer: the family's
  // answer for its query, its reply for its command.
  using Result = std::conditional_t<std::is_same_v<Payload, typename F::Query>, typename F::Answer, typename F::Reply>;
  Payload payload;
  bool operator==(const Carried&) const = default;
  BOOST_DESCRIBE_CLASS(Carried, (), (payload), (), ())
};

template <class F>
using FamilyQuery = Carried<F, typename F::Query>;
template <class F>
using FamilyAnswer = Carried<F, typename F::Answer>;
template <class F>
using FamilyCommand = Carried<F, typename F::Command>;
template <class F>
using FamilyReply = Carried<F, typename F::Reply>;

// Whether an envelope's variant is a family's (and so carries a family payload).
template <class Variant>
inline constexpr bool kIsFamilyVariant = false;
template <class F, class Payload>
inline constexpr bool kIsFamilyVariant<Carried<F, Payload>> = true;

}  // namespace zizo::api::desk
