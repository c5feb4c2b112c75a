#pragma once
// The tables that take part in sync, in the order the apply, the log reading
// and the first copy walk them, shared by the cloud and the workstation.

#include <array>
#include <optional>
#include <string_view>

namespace zizo::api::sync {

struct SyncTable {
  std::string_view table;          // schema-qualified
  std::string_view clinic_column;  // "@profile": the clinic of the user's profile row
  bool cloud_only;                 // a workstation never pushes changes of it

  bool operator==(const SyncTable&) const = default;
};

inline constexpr std::array<SyncTable, 34> TABLES{{
    {"public.organizations", "id", false},
    {"public.profiles", "organization_id", false},
    {"auth.users", "@profile", true},
    {"public.antibiotic_panels", "organization_id", false},
    {"public.appointments", "organization_id", false},
    {"public.audit_log", "organization_id", false},
    {"public.billing_accounts", "organization_id", false},
    {"public.billing_ledger_transactions", "organization_id", false},
    {"public.commission_payouts", "organization_id", false},
    {"public.custom_tests", "organization_id", false},
    {"public.debt_contacts", "organization_id", false},
    {"public.external_department_charges", "organization_id", false},
    {"public.messaging_consents", "organization_id", false},
    {"public.patient_profiles", "organization_id", false},
    {"public.patients", "organization_id", false},
    {"public.patient_tests", "organization_id", false},
    {"public.radiology_templates", "organization_id", false},
    {"public.receipt_prints", "organization_id", false},
    {"public.referring_doctors", "organization_id", false},
    {"public.referring_facilities", "organization_id", false},
    {"public.test_prices", "organization_id", false},
    {"public.visit_discounts", "organization_id", false},
    {"public.visit_payments", "organization_id", false},
    {"public.write_offs", "organization_id", false},
    {"public.whatsapp_requests", "organization_id", false},
    {"public.zizo_desks", "organization_id", false},
    {"public.invitations", "organization_id", true},
    {"public.whatsapp_accounts", "organization_id", true},
    {"public.whatsapp_conversations", "organization_id", true},
    {"public.whatsapp_messages", "organization_id", true},
    {"public.zizo_help_requests", "organization_id", true},
    {"public.zizo_help_answers", "organization_id", false},
    {"public.zizo_support_reports", "organization_id", false},
    {"public.zizo_signatures", "organization_id", false},
}};

// The entry whose name equals the given one byte for byte.
constexpr std::optional<SyncTable> sync_table_by_name(std::string_view table) {
  for (const auto& entry : TABLES) {
    if (entry.table == table) return entry;
  }
  return std::nullopt;
}

}  // namespace zizo::api::sync
