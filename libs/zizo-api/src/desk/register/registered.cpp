/*
 * Turns a priced bill into the reply's bill, putting a catalogue entry in place of each test row.
 * Picked tests, their members and the bill lines go through the same lookup, which falls back to
 * the row itself. Amounts are copied as they stand, not worked out again.
 */
#include "zizo/api/desk/register/registered.hpp"

#include "zizo/api/json/write.hpp"

namespace zizo::api::desk::registration {

namespace {

std::optional<std::string> text_or_none(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The first catalogue entry with the row's id wins, found by a linear search for each test.
// Without one the entry is built from the row, its empty category, specimen or kind becoming
// absent.
setup::CatalogueTest entry_of(const rules::TestRow& test, std::span<const setup::CatalogueTest> catalogue) {
  for (const auto& entry : catalogue)
    if (entry.id == test.id) return entry;
  return {
      .id = test.id,
      .name = test.name,
      .department = test.department,
      .category = text_or_none(test.category),
      .specimen = text_or_none(test.specimen),
      .parameters = json::RawJson::from_compact(json::to_json(test.parameters)),
      .kind = text_or_none(test.kind),
      .investigation_ids = test.investigation_ids,
  };
}

}  // namespace

Bill registered_bill(const billing::Bill& bill, std::span<const setup::CatalogueTest> catalogue) {
  Bill out{.subtotal = bill.subtotal, .discount = bill.discount, .net = bill.net, .commission = bill.commission};
  out.picked.reserve(bill.picked.size());
  for (const auto& picked : bill.picked) {
    // The reference stays good while members are added, because out.picked does not grow until the
    // next pass.
    Picked& p = out.picked.emplace_back(Picked{.test = entry_of(picked.test, catalogue), .price = picked.price});
    p.members.reserve(picked.members.size());
    for (const auto& member : picked.members) p.members.push_back(entry_of(member, catalogue));
  }
  out.lines.reserve(bill.lines.size());
  for (const auto& line : bill.lines) {
    out.lines.push_back({
        .test = entry_of(line.test, catalogue),
        .price = line.price,
        .commission_type = line.commission_type,
        .commission_value = line.commission_value,
        .commission_amount = line.commission_amount,
        .average_cost = line.average_cost,
        .staff_bonus_type = line.staff_bonus_type,
        .staff_bonus_value = line.staff_bonus_value,
        .staff_bonus_amount = line.staff_bonus_amount,
        .package_id = line.package_id,
        .package_name = line.package_name,
    });
  }
  return out;
}

}  // namespace zizo::api::desk::registration
