#include "platform/json/writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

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

// kShortEscape[b] is the letter of the two-byte escape of ASCII byte b; 0 when b has none.
constexpr std::array<char, 128> MakeShortEscapeTable() {
  std::array<char, 128> table{};
  table['"'] = '"';
  table['\\'] = '\\';
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  return table;
}
constexpr std::array<char, 128> kShortEscape = MakeShortEscapeTable();

// Writes the escape of an ASCII byte that kCopy refuses.
char* WriteEscapedByte(char* to, unsigned char b) {
  *to++ = '\\';
  if (const char letter = kShortEscape[b]; letter != 0) {
    *to++ = letter;
    return to;
  }
  const char escape[] = {'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
  std::memcpy(to, escape, sizeof escape);
  return to + sizeof escape;
}

// Writes the character at `p` as it is or escaped, and moves `p` past it: one byte, or the
// bytes of one UTF-8 sequence.
char* WriteOne(char* to, const char*& p, const char* end) {
  const auto b = static_cast<unsigned char>(*p);
  if (kCopy[b]) {
    *to++ = *p++;
    return to;
  }
  if (b < 0x80) {
    ++p;
    return WriteEscapedByte(to, b);
  }
  int size;
  const int r = text::DecodeRune(std::string_view(p, static_cast<std::size_t>(end - p)), size);
  if (r >= 0 && r != 0x2028 && r != 0x2029) {
    std::memcpy(to, p, static_cast<std::size_t>(size));
    to += size;
  } else {
    std::memcpy(to, r == 0x2028 ? "\\u2028" : r == 0x2029 ? "\\u2029" : "\\ufffd", 6);
    to += 6;
  }
  p += size;
  return to;
}

// Eight bytes at a time: whether one of the bytes of `w` is not copied as it is (at or above
// 0x80, below 0x20, or one of " \ < > &), with the usual word-wide tests for a zero byte and for
// a byte below a value. Setting one bit first makes one test cover two of the five: " (0x22)
// and & (0x26) are the bytes that become 0x26 with bit 2 set, < (0x3C) and > (0x3E) the ones
// that become 0x3E with bit 1 set.
constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;
constexpr std::uint64_t ZeroBytes(std::uint64_t x) { return (x - kOnes) & ~x; }
// The bytes of `w` that are not copied as they are, each marked by its high bit.
constexpr std::uint64_t Refused(std::uint64_t w) {
  return (w | ((w - kOnes * 0x20) & ~w) | ZeroBytes((w | kOnes * 0x04) ^ (kOnes * 0x26)) |
          ZeroBytes((w | kOnes * 0x02) ^ (kOnes * 0x3E)) | ZeroBytes(w ^ (kOnes * '\\'))) &
         kHighBits;
}
constexpr bool AnyToEscape(std::uint64_t w) { return Refused(w) != 0; }

// Copies the words of `s` from `p` on while none of their bytes needs escaping, the last one
// ending where `s` ends (with some bytes before `p` again: being plain, each was written as
// itself, last); moves `to` and `p` past what it copied. Copies nothing of an `s` shorter than
// a word.
void CopyPlainWords(char*& to, const char*& p, std::string_view s) {
  const char* const end = s.data() + s.size();
  if (s.size() < 8) return;
  std::uint64_t w;
  for (; end - p >= 8; p += 8, to += 8) {
    std::memcpy(&w, p, 8);
    if (AnyToEscape(w)) return;
    std::memcpy(to, &w, 8);
  }
  const std::ptrdiff_t left = end - p;
  if (left == 0) return;
  std::memcpy(&w, end - 8, 8);
  if (AnyToEscape(w)) return;
  std::memcpy(to + left - 8, &w, 8);
  to += left;
  p = end;
}

// Writes the bytes of `s` escaped, without quotation marks; at most 6 bytes for each of them.
// Plain words are copied whole; past a word that is not, eight bytes go one by one.
char* WriteEscaped(char* to, std::string_view s) {
  const char* p = s.data();
  const char* const end = p + s.size();
  while (true) {
    CopyPlainWords(to, p, s);
    if (p == end) return to;
    const char* const stop = p + std::min<std::ptrdiff_t>(8, end - p);
    while (p < stop) to = WriteOne(to, p, end);
  }
}

// AppendString escapes a text in pieces of at most kPiece bytes, each into a buffer on the
// stack and appended at once: a short text costs one append, a long one no more memory than
// its escaped form.
constexpr std::size_t kPiece = 256;

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where the first piece of `s` ends (REQUIRES: s.size() > kPiece): never inside a sequence that
// the escaping reads as one character. A cut before a byte that is no continuation byte is
// safe; so is one after three continuation bytes in a row, for no sequence is longer than four.
std::size_t FirstPiece(std::string_view s) {
  if (!IsContinuation(s[kPiece])) return kPiece;
  for (std::size_t back = 1; back <= 3; ++back) {
    if (!IsContinuation(s[kPiece - back])) return kPiece - back;
  }
  return kPiece;
}

// kDigitPairs holds "00" to "99", two bytes each: integers are written two digits at a step.
constexpr std::array<char, 200> MakeDigitPairs() {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}
constexpr std::array<char, 200> kDigitPairs = MakeDigitPairs();

// Writes the decimal digits of `u` at `to` and returns their end. A template, so that the
// usual integers take 32-bit steps, which cost fewer instructions than 64-bit ones.
template <class Unsigned>
char* WriteDigits(char* to, Unsigned u) {
  int n = 1;
  Unsigned rest = u;
  for (; rest >= 10000; rest /= 10000) n += 4;
  n += (rest >= 10) + (rest >= 100) + (rest >= 1000);
  char* const end = to + n;
  char* p = end;
  for (; u >= 100; u /= 100) {
    p -= 2;
    std::memcpy(p, &kDigitPairs[2 * (u % 100)], 2);
  }
  if (u >= 10) {
    std::memcpy(p - 2, &kDigitPairs[2 * u], 2);
  } else {
    p[-1] = static_cast<char>('0' + u);
  }
  return end;
}

}  // namespace

char* WriteString(char* to, std::string_view s) {
  *to++ = '"';
  to = WriteEscaped(to, s);
  *to++ = '"';
  return to;
}

bool WrittenAsIs(std::string_view s) {
  const char* const p = s.data();
  const std::size_t n = s.size();
  if (n < 8) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return kCopy[static_cast<unsigned char>(c)]; });
  }
  // The words' marks gathered, and tested once: the last word may overlap the one before.
  std::uint64_t w;
  std::memcpy(&w, p + n - 8, 8);
  std::uint64_t refused = Refused(w);
  for (std::size_t at = 0; at + 8 < n; at += 8) {
    std::memcpy(&w, p + at, 8);
    refused |= Refused(w);
  }
  return refused == 0;
}

char* WriteStringAsIs(char* to, std::string_view s) {
  *to++ = '"';
  std::memcpy(to, s.data(), s.size());
  to += s.size();
  *to++ = '"';
  return to;
}

char* WriteInt(char* to, std::int64_t v) {
  auto u = static_cast<std::uint64_t>(v);
  if (v < 0) {
    *to++ = '-';
    u = 0 - u;
  }
  if (u <= UINT32_MAX) return WriteDigits(to, static_cast<std::uint32_t>(u));
  return WriteDigits(to, u);
}

void AppendString(std::string& out, std::string_view s) {
  char piece[StringBound(kPiece)];
  char* to = piece;
  *to++ = '"';
  while (s.size() > kPiece) {
    const std::size_t n = FirstPiece(s);
    to = WriteEscaped(to, s.substr(0, n));
    out.append(std::string_view(piece, to));
    to = piece;
    s.remove_prefix(n);
  }
  to = WriteEscaped(to, s);
  *to++ = '"';
  out.append(std::string_view(piece, to));
}

void AppendInt(std::string& out, std::int64_t v) {
  char digits[kIntBound];
  out.append(std::string_view(digits, WriteInt(digits, v)));
}

}  // namespace json
