#pragma once
// Reading one JSON text: the syntax, with "at line L column C" on every fault, and
// the envelope of an internally tagged request, whose tag faults carry a position
// too. What lies inside the envelope is handed on as parsed values.
//
// An object that names a member twice is kept as read (members in order, repeats
// included) and its first repeat in the text noted: two readers of such a text
// (a check here, the database's write there) could each take another of its
// values, so parse and the typed reader refuse the whole text (members_once).

#include "zizo/api/json/error.hpp"
#include "zizo/api/json/value.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zizo::api::json {

// The envelope of an internally tagged union: its name for refusal texts, its tag
// member and the wire names of its variants in declaration order.
struct TagSpec {
  std::string_view type_name;
  std::string_view tag_member;
  std::span<const std::string_view> variants;
};

// The variant named by the tag and the rest: an Object of the other members in
// the order read (object form) or an Array of the elements after the tag.
struct Envelope {
  std::size_t variant = 0;
  Value rest;
};

class Document {
 public:
  explicit Document(std::string_view text) : text_(text) {}

  // The next JSON value, nested at most 127 deep.
  std::expected<Value, Error> value();
  // The next value as a tagged union; the tag must be a JSON string here.
  std::expected<Envelope, Error> envelope(const TagSpec& spec);
  // Refuses anything but white space after what was read.
  Status end();
  // Refuses a text of which an object read so far named a member twice:
  // "duplicate field `x`" for the first repeat in the text, without a position,
  // as a fault of what was read rather than of its syntax.
  Status members_once() const;

 private:
  friend class Parser;
  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = 128;
  std::optional<std::string> repeated_;
};

// A whole text as one value, nothing but white space after it, no object in it
// naming a member twice (members_once, checked once the syntax holds).
std::expected<Value, Error> parse(std::string_view text);

}  // namespace zizo::api::json
