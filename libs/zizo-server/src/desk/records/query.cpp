/*
 * Each records query has its own type, and overload resolution on that type picks the `run` that
 * answers it. Apart from the backup status, an arm hands the request's context, with the query's
 * `since` or filter where it has one, to a read in `records::` and lets `answered` turn the result
 * into the answer type. The arms check no input themselves.
 */
#include "reads.hpp"
#include "records.hpp"

#include "../answered.hpp"

#include <utility>

namespace zizo::server::desk {

std::expected<records_answer::Debtors, ApiError> run(Context& ctx, const records_query::Debtors& query) {
  return answered<records_answer::Debtors>(records::debtors(ctx, query.since));
}

std::expected<records_answer::Discounts, ApiError> run(Context& ctx, const records_query::Discounts& query) {
  return answered<records_answer::Discounts>(records::discounts(ctx, query.since));
}

std::expected<records_answer::Approvers, ApiError> run(Context& ctx, const records_query::Approvers&) {
  return answered<records_answer::Approvers>(records::approvers(ctx));
}

std::expected<records_answer::Patients, ApiError> run(Context& ctx, const records_query::Patients& query) {
  return answered<records_answer::Patients>(records::list_patients(ctx, query.filter));
}

std::expected<records_answer::Audit, ApiError> run(Context& ctx, const records_query::Audit& query) {
  return answered<records_answer::Audit>(records::audit_log(ctx, query.filter));
}

std::expected<records_answer::ReminderOffered, ApiError> run(Context& ctx, const records_query::ReminderOffered&) {
  return answered<records_answer::ReminderOffered>(records::reminder_offered(ctx));
}

// The context stays unnamed because no statement is run: the answer is a constant, so this arm has
// no error path.
std::expected<records_answer::BackupStatus, ApiError> run(Context&, const records_query::BackupStatus&) {
  // Backups of the clinic are the cloud's on every server.
  return records_answer::BackupStatus{"cloud"};
}

}  // namespace zizo::server::desk
