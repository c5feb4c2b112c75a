#pragma once
// The support inbox as the `reports` reply lists it, with the saved replies
// operators pick from.

#include <boost/describe.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::control {

struct ReportRow {
  std::string id;
  std::string org;
  std::string clinic;  // "-" once the clinic is gone
  std::optional<std::string> by;
  std::optional<std::string> email;
  std::optional<std::string> code;
  std::string message;
  std::optional<std::string> screen;
  std::optional<std::string> note;
  std::optional<std::string> pc;
  std::optional<std::string> version;
  std::string at;      // Lagos time, "YYYY-MM-DD HH24:MI"
  std::string status;  // open, replied or closed
  std::optional<std::string> reply;
  std::optional<std::string> replied_by;
  bool operator==(const ReportRow&) const = default;
};
BOOST_DESCRIBE_STRUCT(ReportRow, (),
                      (id, org, clinic, by, email, code, message, screen, note, pc, version, at, status, reply,
                       replied_by))

struct SavedReply {
  std::string id;
  std::string title;
  std::string body;
  bool operator==(const SavedReply&) const = default;
};
BOOST_DESCRIBE_STRUCT(SavedReply, (), (id, title, body))

namespace reply {

struct Reports {
  static constexpr std::string_view tag = "reports";
  static constexpr std::string_view json_name = "Reports";
  std::vector<ReportRow> rows;
  std::vector<SavedReply> saved;
};
BOOST_DESCRIBE_STRUCT(Reports, (), (rows, saved))

}  // namespace reply
}  // namespace zizo::server::control
