#pragma once
// The file of an upload's multipart/form-data body, read by our own reader:
// the last part that is a file (it has a filename, or no field name) wins,
// ordinary fields are passed over, and a part longer than the limit is noted
// as such while it is read and never copied.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::storage {

// What a request's Content-Type makes of its body.
struct FormBoundary {
  enum Kind {
    NotMultipart,  // absent, not visible ASCII, or another media type
    Multipart,     // multipart/form-data with its boundary
    Invalid,       // not a media type, or multipart/form-data without a boundary
  } kind = NotMultipart;
  std::string boundary;
};
FormBoundary form_boundary(std::optional<std::string_view> content_type);

// A media type with its type and subtype in lower case and its parameters as
// written, or none when it does not parse.
std::optional<std::string> normalized_media_type(std::string_view text);
// "image/png" of "Image/PNG; q=1": the type and subtype alone, in lower case.
std::string media_essence(std::string_view media_type);

struct FormFile {
  std::optional<std::string> content_type;  // the part's own, normalized; else an earlier file part's
  std::string_view bytes;                   // empty when too_large
  bool too_large = false;
};

enum class FormFault {
  Malformed,  // the form cannot be read to its end
  NoFile,
};

std::expected<FormFile, FormFault> read_form_file(std::string_view body, std::string_view boundary, std::size_t limit);

}  // namespace zizo::server::storage
