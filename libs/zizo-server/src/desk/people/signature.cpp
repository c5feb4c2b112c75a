/*
 * Turns a signature image between its data URL and its raw bytes. Decoding takes the media type
 * from the header and puts the payload through a strict base64 reader; encoding writes the padded
 * form that reader accepts. Both directions share one alphabet, so a change to it changes them
 * together.
 */
#include "write.hpp"

#include "zizo/api/unicode.hpp"

#include <array>

namespace zizo::server::desk::people {
namespace {

constexpr std::size_t kLargestImage = 524288;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Filled at compile time and indexed by byte: 'A' gives 0, '/' gives 63, and a byte outside the
// alphabet gives -1. '=' is one of those, which is how misplaced padding is caught.
constexpr std::array<int, 256> kSextets = [] {
  std::array<int, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return table;
}();

// Standard base64 with its padding, nothing inside but the alphabet, and no
// bits left over in the last character: one text for one image.
std::optional<std::string> strict_base64(std::string_view text) {
  // An empty text passes this test, skips the loop and decodes to no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.ends_with("=="))
    padding = 2;
  else if (text.ends_with('='))
    padding = 1;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    bool last = at + 4 == text.size();
    std::array<int, 4> sextets{};
    for (std::size_t i = 0; i < 4; ++i) {
      // Just the one or two trailing '=' counted above stand for zero bits; an '=' anywhere else
      // meets -1 in the table and fails the text.
      bool pad = last && i >= 4 - padding;
      sextets[i] = pad ? 0 : kSextets[static_cast<unsigned char>(text[at + i])];
      if (sextets[i] < 0) return std::nullopt;
    }
    std::uint32_t group = (static_cast<std::uint32_t>(sextets[0]) << 18) |
                          (static_cast<std::uint32_t>(sextets[1]) << 12) |
                          (static_cast<std::uint32_t>(sextets[2]) << 6) | static_cast<std::uint32_t>(sextets[3]);
    std::size_t count = last ? 3 - padding : 3;
    // With two pads only the top 8 of the 24 bits are data. "QQ==" makes 0x410000 and gives 'A';
    // "QR==" makes 0x411000, whose spare bits are set, and is refused.
    if (last && padding == 2 && (group & 0xFFFF) != 0) return std::nullopt;
    if (last && padding == 1 && (group & 0xFF) != 0) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>((group >> (16 - 8 * i)) & 0xFF);
  }
  return bytes;
}

std::string base64(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t group = 0;
    // Missing bytes go in as zeros, so a short last group still has its data in the top bits,
    // where the next loop reads it.
    for (std::size_t i = 0; i < 3; ++i)
      group = (group << 8) | (i < count ? static_cast<unsigned char>(bytes[at + i]) : 0u);
    // A group of `count` bytes needs count + 1 characters and '=' fills the rest: the single byte
    // 'A' becomes "QQ==".
    for (std::size_t i = 0; i < 4; ++i) text += i <= count ? kAlphabet[(group >> (18 - 6 * i)) & 0x3F] : '=';
  }
  return text;
}

}  // namespace

std::expected<SignatureImage, std::string> decode_signature_image(std::string_view data_url) {
  constexpr std::string_view kUnreadable = "the image could not be read";
  if (data_url.size() < 5 || !data_url.starts_with("data:")) return std::unexpected(std::string(kUnreadable));
  auto comma = data_url.find(',', 5);
  if (comma == std::string_view::npos) return std::unexpected(std::string(kUnreadable));
  auto header = data_url.substr(5, comma - 5);
  // Without a ';' find gives npos and substr keeps the whole header. What follows the first ';'
  // has no part in choosing the type.
  auto media_type = header.substr(0, header.find(';'));
  std::string type;
  if (media_type == "image/png")
    type = "image/png";
  else if (media_type == "image/jpeg" || media_type == "image/jpg")
    type = "image/jpeg";
  else
    return std::unexpected(std::string("only PNG or JPEG images are allowed"));
  auto bytes = strict_base64(api::unicode::trim(data_url.substr(comma + 1)));
  if (!bytes) return std::unexpected(std::string(kUnreadable));
  // The limit is on the decoded bytes, not on the longer base64 text.
  if (bytes->size() > kLargestImage) return std::unexpected(std::string("the image is too large"));
  return SignatureImage{std::move(type), std::move(*bytes)};
}

std::string signature_data_url(const SignatureImage& image) {
  return "data:" + image.media_type + ";base64," + base64(image.bytes);
}

}  // namespace zizo::server::desk::people
