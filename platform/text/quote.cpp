/*
 * Turns arbitrary bytes into quoted text one UTF-8 character at a time: Quote decodes a code point
 * and its length, then chooses the form in which to append it. Bytes that don't decode come
 * through as -1 with length 1, so each pass of the loop consumes input and the loop ends whatever
 * the bytes are.
 */
#include "platform/text/quote.h"

namespace text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHex(std::string& out, unsigned value, int digits) {
  // Highest digit first: 0x2028 with 4 digits is shifted by 12, 8, 4 and 0, giving "2028".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

struct Range {
  int lo, hi;
};

// Code points above U+00FF that are not shown as they are (format characters, separators,
// private use, noncharacters).
constexpr Range kNotPrintable[] = {
    {0x034F, 0x034F},    {0x061C, 0x061C},   {0x115F, 0x1160},   {0x1680, 0x1680},
    {0x180B, 0x180E},    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},
    {0x3000, 0x3000},    {0x3164, 0x3164},   {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},
    {0xFE00, 0xFE0F},    {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},
    {0xFFFE, 0xFFFF},    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    {0xF0000, 0x10FFFF},
};

}  // namespace

int DecodeRune(std::string_view s, int& size) {
  size = 1;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return b0;
  int need;
  int r;
  int min;
  // 0xC0 and 0xC1 could only begin overlong forms, so they are refused here; `min` catches the
  // longer overlong forms after decoding.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, r = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  // Keeps the loop inside `s`: a lead byte that needs 2 more requires at least 3 bytes.
  if (s.size() <= static_cast<std::size_t>(need)) return -1;
  for (int i = 1; i <= need; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!IsContinuation(c)) return -1;
    // For C3 A9, r starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    r = (r << 6) | (c & 0x3F);
  }
  // E0 80 80 decodes to 0, below its `min` of 0x800, and F4 90 80 80 to 0x110000. `size` is still
  // 1, so Quote escapes the lead byte alone and resumes at the next.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return -1;
  size = need + 1;
  return r;
}

void AppendRune(std::string& out, int r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    // U+20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool IsPrint(int r) {
  if (r < 0x20 || r == 0x7F) return false;
  // Refuses DEL, the C1 controls and no-break space (0x80 to 0xA0), and the soft hyphen (0xAD).
  if (r < 0xFF) return r < 0x7F || (r >= 0xA1 && r != 0xAD);
  if (r == 0xFF) return true;
  for (const Range& range : kNotPrintable) {
    if (r >= range.lo && r <= range.hi) return false;
  }
  return true;
}

namespace {

// The short escape of a code point, or nullptr when it has none.
const char* ShortEscape(int r) {
  switch (r) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      return nullptr;
  }
}

// Appends the character `r`, whose UTF-8 sequence is `seq`, as Quote shows it.
void AppendQuoted(std::string& out, int r, std::string_view seq) {
  // Must come first: -1 is also below 0x80, and that branch would write \xff whatever the byte
  // was.
  if (r < 0) {
    out += "\\x";
    AppendHex(out, static_cast<unsigned char>(seq[0]), 2);
  } else if (const char* escape = ShortEscape(r); escape != nullptr) {
    out += escape;
  } else if (IsPrint(r)) {
    out += seq;
  } else if (r < 0x80) {
    out += "\\x";
    AppendHex(out, static_cast<unsigned>(r), 2);
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, static_cast<unsigned>(r), 4);
  } else {
    out += "\\U";
    AppendHex(out, static_cast<unsigned>(r), 8);
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  // Exact when nothing needs escaping; escapes may make the string grow.
  out.reserve(s.size() + 2);
  out += '"';
  while (!s.empty()) {
    int size;
    const int r = DecodeRune(s, size);
    AppendQuoted(out, r, s.substr(0, size));
    s.remove_prefix(size);
  }
  out += '"';
  return out;
}

}  // namespace text
