/*
 * Decides what a service says over mDNS. reply_to turns a parsed query into a reply message, or
 * into nothing when no question concerns the service, and announcement builds the message sent
 * without being asked. Both draw on records_of, so caches hear the same names, lives and data
 * either way. Nothing is kept between calls, and sending is left to the caller.
 */
#include "zizo/workstation/mdns/responder.hpp"

#include <algorithm>

namespace zizo::workstation::mdns {
namespace {

// The service's four records: the pointer from its type (shared with other
// PCs' services of the type) and those only this PC holds.
struct Records {
  Record ptr;
  Record srv;
  Record txt;
  Record a;
};

// The top class bit tells caches to replace what they hold under that name and type. The pointer
// goes without it, or one PC's record would push out those of other PCs offering the same type.
Records records_of(const Service& service, boost::asio::ip::address_v4 address) {
  auto instance = service.instance_name();
  return {
      Record{service.type, kTypePtr, kClassIn, kServiceTtl, Ptr{instance}},
      Record{instance, kTypeSrv, kClassIn | kTopBit, kServiceTtl, Srv{0, 0, service.port, service.host}},
      Record{instance, kTypeTxt, kClassIn | kTopBit, kServiceTtl, Txt{service.txt}},
      Record{service.host, kTypeA, kClassIn | kTopBit, kHostTtl, A{address}},
  };
}

// In a question the top class bit asks for a unicast reply and is no part of the class, so it is
// masked off before comparing.
bool asks(const Question& question, const Name& name, std::uint16_t type) {
  std::uint16_t klass = question.klass & ~kTopBit;
  return (klass == kClassIn || klass == kClassAny) && (question.type == type || question.type == kTypeAny) &&
         same_name(question.name, name);
}

// Compares whole records, so a query that asks for the pointer twice, once by type and once as
// ANY, gets it once.
void add_once(std::vector<Record>& section, const Record& record) {
  if (std::ranges::find(section, record) == section.end()) section.push_back(record);
}

// A one-shot asker is no mDNS cache: plain class, short lives.
void as_one_shot(std::vector<Record>& section) {
  for (auto& record : section) {
    record.klass &= ~kTopBit;
    record.ttl = std::min(record.ttl, kOneShotTtl);
  }
}

}  // namespace

Name Service::instance_name() const {
  Name name{instance};
  name.insert(name.end(), type.begin(), type.end());
  return name;
}

std::optional<Message> reply_to(const Message& query, const Service& service, boost::asio::ip::address_v4 address,
                                bool one_shot) {
  // Only standard queries; a response or another operation asks nothing.
  if (query.is_response() || (query.flags & 0x7800) != 0) return std::nullopt;
  auto records = records_of(service, address);
  auto instance = service.instance_name();
  Message reply;
  reply.flags = kFlagResponse | kFlagAuthoritative;
  for (const auto& question : query.questions) {
    // The extra records spare the asker further queries for port, text and address.
    if (asks(question, service.type, kTypePtr)) {
      add_once(reply.answers, records.ptr);
      for (const auto* extra : {&records.srv, &records.txt, &records.a}) add_once(reply.additionals, *extra);
    }
    if (asks(question, instance, kTypeSrv)) {
      add_once(reply.answers, records.srv);
      add_once(reply.additionals, records.a);
    }
    if (asks(question, instance, kTypeTxt)) add_once(reply.answers, records.txt);
    if (asks(question, service.host, kTypeA)) add_once(reply.answers, records.a);
  }
  if (reply.answers.empty()) return std::nullopt;
  // Runs after the last question because a later one can promote a record: a PTR question puts srv
  // among the additionals, then an SRV question puts it among the answers too.
  std::erase_if(reply.additionals,
                [&](const Record& r) { return std::ranges::find(reply.answers, r) != reply.answers.end(); });
  // An ordinary DNS resolver matches a reply by its id and question, so both are copied back.
  if (one_shot) {
    reply.id = query.id;
    reply.questions = query.questions;
    as_one_shot(reply.answers);
    as_one_shot(reply.additionals);
  }
  return reply;
}

Message announcement(const Service& service, boost::asio::ip::address_v4 address) {
  auto records = records_of(service, address);
  Message message;
  message.flags = kFlagResponse | kFlagAuthoritative;
  message.answers = {records.ptr, records.srv, records.txt, records.a};
  return message;
}

}  // namespace zizo::workstation::mdns
