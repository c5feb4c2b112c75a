#pragma once
// What one database connection said on the wire, from libpq's own trace of
// the protocol messages it sends (F) and receives (B). A round trip is a run of
// messages sent followed by an answer; a statement is an Execute (extended
// protocol) or a Query (simple protocol).
//
// Trace a pooled connection by leasing it, starting the trace and giving it
// back: the pool hands the same connection out again while it is its only one
// and it stays healthy. The trace must end while the connection is open.

#include <libpq-fe.h>

#include <unistd.h>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::testing {

class WireTrace {
 public:
  explicit WireTrace(pg_conn* connection) : connection_(connection), file_(std::tmpfile()) {
    PQtrace(connection_, file_);
    PQsetTraceFlags(connection_, PQTRACE_SUPPRESS_TIMESTAMPS);
  }
  ~WireTrace() {
    PQuntrace(connection_);
    std::fclose(file_);
  }
  WireTrace(const WireTrace&) = delete;
  WireTrace& operator=(const WireTrace&) = delete;

  struct Count {
    int round_trips = 0;
    int statements = 0;
    int prepared = 0;  // statements prepared under a name (Parse with a name)
    bool operator==(const Count&) const = default;
  };

  // What was said since the last call.
  Count take() {
    Count count;
    bool sending = false;
    for (const auto& line : lines()) {
      if (line.starts_with("F\t")) {
        sending = true;
        auto message = field(line, 2);
        if (message == "Execute" || message == "Query") ++count.statements;
        if (message == "Parse" && !line.contains("\tParse\t \"\" ")) ++count.prepared;
      } else if (line.starts_with("B\t") && sending) {
        sending = false;
        ++count.round_trips;
      }
    }
    return count;
  }

  // The raw trace since the last call, for a failure message.
  std::string text() const {
    std::string all;
    for (const auto& line : read()) all += line + "\n";
    return all;
  }

 private:
  static std::string_view field(std::string_view line, int index) {
    for (int i = 0; i < index; ++i) {
      auto tab = line.find('\t');
      if (tab == std::string_view::npos) return {};
      line.remove_prefix(tab + 1);
    }
    return line.substr(0, line.find('\t'));
  }

  std::vector<std::string> read() const {
    std::fflush(file_);
    std::rewind(file_);
    std::vector<std::string> out;
    char buffer[8192];
    std::string line;
    while (std::fgets(buffer, sizeof buffer, file_)) {
      line += buffer;
      if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        out.push_back(std::move(line));
        line.clear();
      }
    }
    return out;
  }

  std::vector<std::string> lines() {
    auto out = read();
    std::rewind(file_);
    if (::ftruncate(::fileno(file_), 0) != 0) out.clear();
    return out;
  }

  pg_conn* connection_;
  std::FILE* file_;
};

}  // namespace zizo::testing
