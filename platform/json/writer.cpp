#include "platform/json/writer.h"

#include <array>
#include <charconv>

#include "platform/text/quote.h"

namespace json {
namespace {

// kCopy[b] is true for the bytes below 0x80 that stand for themselves in a JSON string.
constexpr std::array<bool, 256> MakeCopyTable() {
  std::array<bool, 256> table{};
  for (int b = 0x20; b < 0x80; ++b) table[b] = true;
  for (char b : {'"', '\\', '<', '>', '&'}) table[static_cast<unsigned char>(b)] = false;
  return table;
}
constexpr std::array<bool, 256> kCopy = MakeCopyTable();

constexpr char kHex[] = "0123456789abcdef";

// Appends the escape of an ASCII byte that kCopy refuses.
void AppendEscapedByte(std::string& out, unsigned char b) {
  switch (b) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  const char escape[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
  out.append(escape, sizeof escape);
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t runStart = 0;  // start of the bytes not yet appended, all to be copied as they are
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (kCopy[b]) {
      ++i;
      continue;
    }
    if (b < 0x80) {
      out.append(s, runStart, i - runStart);
      AppendEscapedByte(out, b);
      runStart = ++i;
      continue;
    }
    int size;
    const int r = text::DecodeRune(s.substr(i), size);
    if (r >= 0 && r != 0x2028 && r != 0x2029) {
      i += static_cast<std::size_t>(size);
      continue;
    }
    out.append(s, runStart, i - runStart);
    out += r == 0x2028 ? "\\u2028" : r == 0x2029 ? "\\u2029" : "\\ufffd";
    i += static_cast<std::size_t>(size);
    runStart = i;
  }
  out.append(s, runStart, i - runStart);
  out += '"';
}

void AppendInt(std::string& out, std::int64_t v) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, v);
  out.append(digits, result.ptr);
}

}  // namespace json
