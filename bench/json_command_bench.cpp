// Reading and writing a typical desk command with the JSON toolkit.

#include "zizo/api/desk/command.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using zizo::api::desk::Command;

// The message holds escaped quotes and the note is null, so reading this body covers unescaping
// and an explicit null as well as plain strings.
const std::string kReport =
    R"({"command":"report","report":{"code":"E-PRINT","message":"The receipt printer stopped halfway through \"C-00042/1\"",)"
    R"("screen":"front/receipts","note":null,"browser":"WebKit 612.1"}})";
// The visit_id is 2^53 + 1, which a double cannot hold exactly: it would round to
// 9007199254740992.
const std::string kReceipt =
    R"({"command":"desk","desk":{"desk_command":"record_receipt_print","visit_id":9007199254740993,"reason":"torn"}})";
// Both tags come last, "desk_command" after the fields it governs and "command" after the whole
// "desk" object, so the kind of command is not known until the end of the text.
const std::string kDoctor =
    R"({"desk":{"name":"Dr Adaeze Okafor","phone":"08031234567","email":"adaeze@example.ng",)"
    R"("facility_id":"0192f5d4-6c1e-7a3b-9f00-1c2d3e4f5a6b","desk_command":"add_doctor"},"command":"desk"})";

void read_command(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto command = zizo::api::desk::read_command(body);
    benchmark::DoNotOptimize(command);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.SetItemsProcessed(state.iterations());
}

// The body must be one that read_command accepts, because the result is dereferenced without a
// check. Parsing happens once, before the loop, so only writing is timed.
void write_command(benchmark::State& state, const std::string& body) {
  Command command = *zizo::api::desk::read_command(body);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = zizo::api::desk::command_json(command);
    // Counts the text produced, whose length may differ from that of the body it was parsed from.
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(state.iterations());
}

void refuse_command(benchmark::State& state) {
  // Differs from kReceipt in giving visit_id as the string "42" instead of a number.
  const std::string body = R"({"command":"desk","desk":{"desk_command":"record_receipt_print","visit_id":"42"}})";
  for (auto _ : state) {
    auto command = zizo::api::desk::read_command(body);
    benchmark::DoNotOptimize(command);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(read_command, report, kReport);
BENCHMARK_CAPTURE(read_command, receipt, kReceipt);
BENCHMARK_CAPTURE(read_command, doctor, kDoctor);
BENCHMARK_CAPTURE(write_command, report, kReport);
BENCHMARK_CAPTURE(write_command, doctor, kDoctor);
BENCHMARK(refuse_command);

}  // namespace

BENCHMARK_MAIN();
