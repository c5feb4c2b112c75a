#include "zizo/workstation/update.hpp"

#include "zizo/api/time_text.hpp"
#include "zizo/platform/files.hpp"

#include <boost/json.hpp>

namespace zizo::workstation::update {

void write_notice(const std::filesystem::path& data_dir, std::string_view text) {
  boost::json::object notice;
  notice["text"] = text;
  notice["at"] = api::rfc3339_utc(std::chrono::system_clock::now());
  notice["read"] = false;
  (void)platform::replace_file(data_dir / "notice.json", boost::json::serialize(notice));
}

}  // namespace zizo::workstation::update
