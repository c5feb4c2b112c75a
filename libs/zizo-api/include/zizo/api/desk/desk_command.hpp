#pragma once
// DeskCommand: the desk's quick entry of referring doctors and facilities and the
// record of a receipt reprint (the member "desk" of a desk command). Members that
// a variant does not know are skipped.

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zizo::api::desk {

namespace desk_command {

struct AddDoctor {
  static constexpr std::string_view tag = "add_doctor";
  static constexpr std::string_view json_name = "AddDoctor";
  std::string name;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> facility_id;  // a referring facility's id
  bool operator==(const AddDoctor&) const = default;
};
BOOST_DESCRIBE_STRUCT(AddDoctor, (), (name, phone, email, facility_id))

struct AddFacility {
  static constexpr std::string_view tag = "add_facility";
  static constexpr std::string_view json_name = "AddFacility";
  std::string name;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  bool operator==(const AddFacility&) const = default;
};
BOOST_DESCRIBE_STRUCT(AddFacility, (), (name, address, phone, email))

struct RecordReceiptPrint {
  static constexpr std::string_view tag = "record_receipt_print";
  static constexpr std::string_view json_name = "RecordReceiptPrint";
  std::int64_t visit_id = 0;
  std::optional<std::string> reason;
  bool operator==(const RecordReceiptPrint&) const = default;
};
BOOST_DESCRIBE_STRUCT(RecordReceiptPrint, (), (visit_id, reason))

}  // namespace desk_command

// The tag "desk_command" names the variant by wire name or by its number in this list.
// A new variant is a struct above and its place here; the handler's std::visit then
// asks for its case.
struct DeskCommand
    : std::variant<desk_command::AddDoctor, desk_command::AddFacility, desk_command::RecordReceiptPrint> {
  using variant::variant;
  static constexpr std::string_view json_name = "DeskCommand";
  static constexpr std::string_view json_tag = "desk_command";
};

}  // namespace zizo::api::desk
