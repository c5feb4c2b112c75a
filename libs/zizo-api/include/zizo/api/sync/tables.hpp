#pragma once
// The synchronised tables, in the order the sync reads and applies them:
// parents before the rows that point at them. Each carries the change-log
// capture trigger on every database that syncs.

#include <array>
#include <optional>
#include <string_view>

namespace zizo::api::sync {

struct SyncTable {
  std::string_view name;           // schema-qualified, "public.patients"
  std::string_view clinic_column;  // the column naming the row's clinic, or kProfileClinic
  bool cloud_only = false;         // written only in the cloud; a workstation only receives it
};

// `auth.users` names no clinic itself: its clinic is the one of the user's
// row in public.profiles.
inline constexpr std::string_view kProfileClinic = "@profile";

inline constexpr std::array<SyncTable, 34> TABLES{{
    {"public.organizations", "id"},
    {"public.profiles", "organization_id"},
    {"auth.users", kProfileClinic, true},
    {"public.antibiotic_panels", "organization_id"},
    {"public.appointments", "organization_id"},
    {"public.audit_log", "organization_id"},
    {"public.billing_accounts", "organization_id"},
    {"public.billing_ledger_transactions", "organization_id"},
    {"public.commission_payouts", "organization_id"},
    {"public.custom_tests", "organization_id"},
    {"public.debt_contacts", "organization_id"},
    {"public.external_department_charges", "organization_id"},
    {"public.messaging_consents", "organization_id"},
    {"public.patient_profiles", "organization_id"},
    {"public.patients", "organization_id"},
    {"public.patient_tests", "organization_id"},
    {"public.radiology_templates", "organization_id"},
    {"public.receipt_prints", "organization_id"},
    {"public.referring_doctors", "organization_id"},
    {"public.referring_facilities", "organization_id"},
    {"public.test_prices", "organization_id"},
    {"public.visit_discounts", "organization_id"},
    {"public.visit_payments", "organization_id"},
    {"public.write_offs", "organization_id"},
    {"public.whatsapp_requests", "organization_id"},
    {"public.zizo_desks", "organization_id"},
    {"public.invitations", "organization_id", true},
    {"public.whatsapp_accounts", "organization_id", true},
    {"public.whatsapp_conversations", "organization_id", true},
    {"public.whatsapp_messages", "organization_id", true},
    {"public.zizo_help_requests", "organization_id", true},
    {"public.zizo_help_answers", "organization_id"},
    {"public.zizo_support_reports", "organization_id"},
    {"public.zizo_signatures", "organization_id"},
}};

// The entry of TABLES whose schema-qualified name equals the given one byte
// for byte, as the cloud's push intake, the workstation's push and the
// snapshot find a synced table.
constexpr std::optional<SyncTable> sync_table_by_name(std::string_view name) {
  for (const auto& entry : TABLES) {
    if (entry.name == name) return entry;
  }
  return std::nullopt;
}

}  // namespace zizo::api::sync
