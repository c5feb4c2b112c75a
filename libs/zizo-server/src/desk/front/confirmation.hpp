#pragma once
// The bookings list's rows: each booking with its time at the clinic and,
// while it is booked, the WhatsApp confirmation the clinic would send, and
// whether the clinic's account can send that template now. Pure: reads and
// sends nothing.

#include "clinic_time.hpp"

#include "zizo/api/desk/front/front_answer.hpp"
#include "zizo/api/json/value.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zizo::server::desk::front {

// A booking as the bookings read fetched it.
struct Booking {
  std::string id;
  std::string kind;
  std::string first_name;
  std::optional<std::string> surname;
  std::optional<std::string> phone;
  Instant scheduled_at;
  std::optional<std::string> address;
  std::optional<std::string> note;
  std::string status;
};

// The clinic's WhatsApp account: its status and its templates as stored.
struct WhatsAppAccount {
  std::string status;
  api::json::Value templates;
};

// One row per booking, in order.
std::vector<api::desk::front::Row> appointment_confirmation_message(std::vector<Booking> bookings,
                                                                    const std::string& clinic_name,
                                                                    const std::optional<std::string>& clinic_phone,
                                                                    const std::optional<WhatsAppAccount>& account);

}  // namespace zizo::server::desk::front
