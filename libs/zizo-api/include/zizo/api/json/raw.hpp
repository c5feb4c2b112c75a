#pragma once
// JSON text that the database stored and the writer hands back as stored: a
// test's parameter tree, for instance. It is never parsed, so its numbers keep
// their text and its members their order; only the white space that
// PostgreSQL's jsonb output puts after ':' and ',' is removed once, when the
// text is taken in, so that it fits a compact document.

#include <string>
#include <string_view>

namespace zizo::api::json {

class RawJson {
 public:
  // JSON null.
  RawJson() = default;

  // `text` is one JSON value as PostgreSQL's jsonb output (or our own writer)
  // gives it; white space outside strings is dropped. A blank text (a SQL null)
  // stands for JSON null.
  static RawJson from_stored(std::string_view text);

  // `text` is already compact (our own writer's, or a row the sync wrote with
  // its values' white space taken out): taken as it is, without a second pass.
  static RawJson from_compact(std::string text);

  // The compact text, "null" for JSON null.
  std::string_view text() const { return text_.empty() ? std::string_view("null") : std::string_view(text_); }

  bool operator==(const RawJson&) const = default;

 private:
  std::string text_;
};

// `text` without white space outside its strings.
std::string without_outer_space(std::string_view text);
void append_without_outer_space(std::string& out, std::string_view text);

}  // namespace zizo::api::json
