/*
 * Converts DNS messages between wire bytes and Message, and names between label lists and dotted
 * text. parse runs a Reader over the bytes; its one failure flag never goes back to good, so
 * callers can read several fields and check once afterwards. write runs a Writer that appends the
 * same layout but spells names out in full, without compression pointers. A message that breaks
 * anywhere in its counted parts is dropped whole.
 */
#include "zizo/workstation/mdns/message.hpp"

#include "zizo/platform/ascii.hpp"

#include <algorithm>

namespace zizo::workstation::mdns {
namespace {

// Six 16-bit fields: id, flags and the four section counts.
constexpr std::size_t kHeader = 12;
constexpr std::size_t kLongestName = 255;  // on the wire, length bytes and the root included
constexpr std::size_t kLongestLabel = 63;

// Reads a message front to back; any step past the end or against the rules
// marks it broken, and every later read gives nothing.
class Reader {
 public:
  // Holds a view and no copy, so the bytes must outlive the Reader.
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  std::size_t at() const { return at_; }

  std::uint8_t u8() {
    if (!need(1)) return 0;
    return bytes_[at_++];
  }
  std::uint16_t u16() {
    if (!need(2)) return 0;
    std::uint16_t value = static_cast<std::uint16_t>(bytes_[at_] << 8 | bytes_[at_ + 1]);
    at_ += 2;
    return value;
  }
  // The high half is read in its own statement because the operands of | have no fixed order of
  // evaluation.
  std::uint32_t u32() {
    std::uint32_t high = u16();
    return high << 16 | u16();
  }
  std::span<const std::uint8_t> take(std::size_t count) {
    if (!need(count)) return {};
    auto part = bytes_.subspan(at_, count);
    at_ += count;
    return part;
  }

  // A name here, following compression pointers. A pointer must lead to an
  // earlier place than itself and every label adds to the name's bounded
  // length, so even a chain that returns to its labels ends.
  Name name() {
    // Two positions are at work: cursor follows the labels wherever pointers lead, while at_ moves
    // once, to the byte after the name as it stands here. A name at 30 made of a three-letter
    // label and a pointer takes 4 + 2 bytes, so reading goes on at 36 wherever the pointer led.
    Name labels;
    // Starts at 1 for the root's zero byte; a three-letter label then adds 4.
    std::size_t wire_length = 1;
    std::size_t cursor = at_;
    bool jumped = false;
    while (ok_) {
      if (cursor >= bytes_.size()) return broken();
      std::uint8_t length = bytes_[cursor];
      if (length == 0) {
        if (!jumped) at_ = cursor + 1;
        return labels;
      }
      // Both top bits set mark a pointer, and the remaining 14 bits are an offset from the start
      // of the message: C0 0C leads to 12, the first byte after the header.
      if ((length & 0xC0) == 0xC0) {
        if (cursor + 1 >= bytes_.size()) return broken();
        std::size_t target = static_cast<std::size_t>((length & 0x3F) << 8 | bytes_[cursor + 1]);
        if (target >= cursor) return broken();
        // A second pointer must not move at_, since by then cursor is in an earlier part of the
        // message.
        if (!jumped) at_ = cursor + 2;
        jumped = true;
        cursor = target;
        continue;
      }
      // The prefixes 01 and 10 are neither a plain label nor a pointer, so they break the message.
      if ((length & 0xC0) != 0 || length > kLongestLabel) return broken();
      if (cursor + 1 + length > bytes_.size()) return broken();
      wire_length += 1 + length;
      if (wire_length > kLongestName) return broken();
      labels.emplace_back(reinterpret_cast<const char*>(bytes_.data()) + cursor + 1, length);
      cursor += 1 + length;
    }
    return {};
  }

  // Marks the message broken unless the record data ended exactly where it should.
  void expect_at(std::size_t end) {
    if (at_ != end) ok_ = false;
  }
  void fail() { ok_ = false; }

 private:
  bool need(std::size_t count) {
    // at_ never passes the end, so the subtraction cannot wrap below zero.
    if (!ok_ || bytes_.size() - at_ < count) {
      ok_ = false;
      return false;
    }
    return true;
  }
  Name broken() {
    ok_ = false;
    return {};
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// Reads the fixed fields, then the data by type, and finally checks that the data ended where its
// length said. A compressed name may be read from outside the record, so the length cannot bound
// it beforehand; the check at the end catches a mismatch.
std::optional<Record> read_record(Reader& in) {
  Record record;
  record.name = in.name();
  record.type = in.u16();
  record.klass = in.u16();
  record.ttl = in.u32();
  std::uint16_t length = in.u16();
  if (!in.ok()) return std::nullopt;
  std::size_t end = in.at() + length;
  switch (record.type) {
    case kTypePtr:
      record.data = Ptr{in.name()};
      break;
    case kTypeSrv: {
      Srv srv;
      srv.priority = in.u16();
      srv.weight = in.u16();
      srv.port = in.u16();
      srv.target = in.name();
      record.data = std::move(srv);
      break;
    }
    case kTypeTxt: {
      Txt txt;
      // Each string has a length byte in front. One that runs over the record's end stops the loop
      // and then fails expect_at; a record of length 0 gives no strings.
      while (in.ok() && in.at() < end) {
        auto piece = in.take(in.u8());
        txt.strings.emplace_back(piece.begin(), piece.end());
      }
      record.data = std::move(txt);
      break;
    }
    case kTypeA: {
      if (length != 4) {
        in.fail();
        break;
      }
      auto bytes = in.take(4);
      if (in.ok()) record.data = A{boost::asio::ip::address_v4({bytes[0], bytes[1], bytes[2], bytes[3]})};
      break;
    }
    // An unknown type is stepped over by its length and kept as bytes, so the records after it can
    // still be read.
    default: {
      auto bytes = in.take(length);
      record.data = Raw{{bytes.begin(), bytes.end()}};
    }
  }
  in.expect_at(end);
  if (!in.ok()) return std::nullopt;
  return record;
}

class Writer {
 public:
  void u8(std::uint8_t value) { bytes_.push_back(value); }
  void u16(std::uint16_t value) {
    u8(static_cast<std::uint8_t>(value >> 8));
    u8(static_cast<std::uint8_t>(value));
  }
  void u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value >> 16));
    u16(static_cast<std::uint16_t>(value));
  }
  // The length has one byte, so a longer piece is cut to 255.
  void text(std::string_view piece) {
    auto length = std::min(piece.size(), std::size_t{255});
    u8(static_cast<std::uint8_t>(length));
    bytes_.insert(bytes_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(length));
  }
  void name(const Name& labels) {
    // A length above 63 would reach into the two top bits that mark a pointer, so labels are cut
    // first.
    for (const auto& label : labels) text(label.substr(0, kLongestLabel));
    u8(0);
  }
  void record(const Record& record) {
    name(record.name);
    u16(record.type);
    u16(record.klass);
    u32(record.ttl);
    // The data length is known only once the data is written, so two zero bytes hold its place.
    // For an SRV to pc.local it becomes 6 + 10 = 16. An index is kept because the vector may move
    // its bytes as it grows.
    std::size_t length_at = bytes_.size();
    u16(0);
    std::size_t start = bytes_.size();
    // this-> is needed because the lambda's parameter hides the overloads named data.
    std::visit([&](const auto& data) { this->data(data); }, record.data);
    auto length = static_cast<std::uint16_t>(bytes_.size() - start);
    bytes_[length_at] = static_cast<std::uint8_t>(length >> 8);
    bytes_[length_at + 1] = static_cast<std::uint8_t>(length);
  }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  void data(const Raw& raw) { bytes_.insert(bytes_.end(), raw.bytes.begin(), raw.bytes.end()); }
  void data(const Ptr& ptr) { name(ptr.target); }
  void data(const Srv& srv) {
    u16(srv.priority);
    u16(srv.weight);
    u16(srv.port);
    name(srv.target);
  }
  void data(const Txt& txt) {
    for (const auto& piece : txt.strings) text(piece);
  }
  void data(const A& a) {
    auto bytes = a.address.to_bytes();
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }

  std::vector<std::uint8_t> bytes_;
};

}  // namespace

// Each label gets a dot after it: pc and local give "pc.local.", and the root, having no labels,
// gives a single dot.
std::string name_text(const Name& name) {
  std::string text;
  for (const auto& label : name) {
    text += label;
    text += '.';
  }
  return text.empty() ? "." : text;
}

// Empty pieces are skipped, so "pc.local" and "pc.local." give the same two labels.
Name name_from_text(std::string_view text) {
  Name name;
  while (!text.empty()) {
    auto dot = text.find('.');
    if (dot != 0) name.emplace_back(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return name;
}

bool same_name(const Name& a, const Name& b) {
  return std::ranges::equal(a, b, [](const std::string& x, const std::string& y) { return ascii::iequals(x, y); });
}

std::optional<Message> parse(std::span<const std::uint8_t> bytes) {
  // With twelve bytes present, none of the six header reads below can fail.
  if (bytes.size() < kHeader) return std::nullopt;
  Reader in(bytes);
  Message message;
  message.id = in.u16();
  message.flags = in.u16();
  std::uint16_t questions = in.u16();
  // A braced list is evaluated from left to right, which keeps the counts in wire order.
  std::uint16_t counts[3] = {in.u16(), in.u16(), in.u16()};
  // Counts come from the sender: nothing is reserved for them; a count larger
  // than the bytes hold runs out of bytes and breaks the message.
  for (std::uint16_t i = 0; i < questions && in.ok(); ++i) {
    Question question;
    question.name = in.name();
    question.type = in.u16();
    question.klass = in.u16();
    if (in.ok()) message.questions.push_back(std::move(question));
  }
  std::vector<Record>* sections[3] = {&message.answers, &message.authorities, &message.additionals};
  // If the questions broke the reader, these loops do not run and the check below rejects the
  // message. Bytes after the last counted record are ignored.
  for (int s = 0; s < 3; ++s) {
    for (std::uint16_t i = 0; i < counts[s] && in.ok(); ++i) {
      auto record = read_record(in);
      if (!record) return std::nullopt;
      sections[s]->push_back(std::move(*record));
    }
  }
  if (!in.ok()) return std::nullopt;
  return message;
}

std::vector<std::uint8_t> write(const Message& message) {
  Writer out;
  out.u16(message.id);
  out.u16(message.flags);
  out.u16(static_cast<std::uint16_t>(message.questions.size()));
  out.u16(static_cast<std::uint16_t>(message.answers.size()));
  out.u16(static_cast<std::uint16_t>(message.authorities.size()));
  out.u16(static_cast<std::uint16_t>(message.additionals.size()));
  for (const auto& question : message.questions) {
    out.name(question.name);
    out.u16(question.type);
    out.u16(question.klass);
  }
  for (const auto* section : {&message.answers, &message.authorities, &message.additionals})
    for (const auto& record : *section) out.record(record);
  return out.take();
}

}  // namespace zizo::workstation::mdns
