#include "zizo/workstation/update.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/platform/files.hpp"

#include <boost/describe/class.hpp>

namespace zizo::workstation::update {
namespace {

// The notice the window shows once; its members are written in this order.
struct Notice {
  std::string text;
  std::string at;
  bool read = false;
};
BOOST_DESCRIBE_STRUCT(Notice, (), (text, at, read))

}  // namespace

void write_notice(const std::filesystem::path& data_dir, std::string_view text) {
  Notice notice{std::string(text), api::rfc3339_utc(std::chrono::system_clock::now()), false};
  (void)platform::replace_file(data_dir / "notice.json", api::json::to_json(notice));
}

}  // namespace zizo::workstation::update
