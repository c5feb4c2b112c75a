#pragma once
// The checks every family's request tests make of the desk's two readers: a
// body refused with the reader's exact text, a body read to its request and
// written back to the same request, a body read into its family's variant.

#include "zizo/api/desk/command.hpp"
#include "zizo/api/desk/query.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <variant>

namespace zizo::api::desk {

struct RequestRefusal {
  std::string body;
  std::string message;
};

// A body and the request it reads to.
struct QueryRead {
  std::string body;
  Query query;
};
struct CommandRead {
  std::string body;
  Command command;
};

namespace request_reading {

template <class Reader>
void expect_refusals(std::span<const RequestRefusal> cases, Reader read) {
  for (const auto& c : cases) {
    auto got = read(c.body);
    ASSERT_FALSE(got.has_value()) << c.body;
    EXPECT_EQ(got.error().what(), c.message) << c.body;
  }
}

template <class Request, class Reader, class Writer>
void expect_read_and_written_back(const std::string& body, const Request& expected, Reader read, Writer write) {
  auto got = read(body);
  ASSERT_TRUE(got.has_value()) << body << ": " << got.error().what();
  EXPECT_TRUE(*got == expected) << body;
  auto again = read(write(*got));
  ASSERT_TRUE(again.has_value()) << write(*got);
  EXPECT_TRUE(*again == expected) << write(*got);
}

template <class Variant, class Payload, class Reader>
void expect_carried(const std::string& body, const Payload& expected, Reader read) {
  auto got = read(body);
  ASSERT_TRUE(got.has_value()) << body << ": " << got.error().what();
  const auto* carried = std::get_if<Variant>(&*got);
  ASSERT_NE(carried, nullptr) << body;
  EXPECT_TRUE(carried->payload == expected) << body;
}

inline auto query_reader() {
  return [](const std::string& body) { return read_query(body); };
}
inline auto command_reader() {
  return [](const std::string& body) { return read_command(body); };
}

}  // namespace request_reading

inline void expect_query_refusals(std::span<const RequestRefusal> cases) {
  request_reading::expect_refusals(cases, request_reading::query_reader());
}
inline void expect_command_refusals(std::span<const RequestRefusal> cases) {
  request_reading::expect_refusals(cases, request_reading::command_reader());
}

inline void expect_query_read_and_written_back(const std::string& body, const Query& expected) {
  request_reading::expect_read_and_written_back(body, expected, request_reading::query_reader(),
                                                [](const Query& q) { return query_json(q); });
}
inline void expect_command_read_and_written_back(const std::string& body, const Command& expected) {
  request_reading::expect_read_and_written_back(body, expected, request_reading::command_reader(),
                                                [](const Command& c) { return command_json(c); });
}

// `Variant` is the family's member of Query or Command; `expected` its payload.
template <class Variant, class Payload>
void expect_query_carried(const std::string& body, const Payload& expected) {
  request_reading::expect_carried<Variant>(body, expected, request_reading::query_reader());
}
template <class Variant, class Payload>
void expect_command_carried(const std::string& body, const Payload& expected) {
  request_reading::expect_carried<Variant>(body, expected, request_reading::command_reader());
}

}  // namespace zizo::api::desk
