// DecodeRecord: fills a record's fields from a JSON value whose syntax FirstValueReader has
// already checked, so the walk below only looks for the structure, reading safely (never past
// the end) whatever it is given.
#include <charconv>
#include <string>

#include "platform/json/reader.h"
#include "platform/json/record_internal.h"
#include "platform/text/hex.h"
#include "platform/text/quote.h"

namespace json {
namespace {

using internal::FindField;
using internal::IsSpace;
using text::HexValue;

constexpr int kReplacement = 0xFFFD;

// A cursor over the value that never moves past its end; at() gives NUL there, so that a
// truncated value just stops matching.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  char at() const { return atEnd() ? '\0' : s_[pos_]; }
  bool atEnd() const { return pos_ == s_.size(); }
  void Advance() {
    if (!atEnd()) ++pos_;
  }

  void SkipSpace() {
    while (!atEnd() && IsSpace(s_[pos_])) ++pos_;
  }

  // Moves past the string starting here and returns its bytes between the quotation marks.
  // REQUIRES: at() == '"'.
  std::string_view TakeString() {
    Advance();
    const std::size_t start = pos_;
    while (!atEnd() && s_[pos_] != '"') {
      if (s_[pos_] == '\\') Advance();
      Advance();
    }
    const std::string_view raw = s_.substr(start, pos_ - start);
    Advance();
    return raw;
  }

  // Moves past a number or a literal starting here and returns it.
  std::string_view TakeScalar() {
    const std::size_t start = pos_;
    while (!atEnd() && !IsSpace(s_[pos_]) && s_[pos_] != ',' && s_[pos_] != '}' &&
           s_[pos_] != ']' && s_[pos_] != ':') {
      ++pos_;
    }
    return s_.substr(start, pos_ - start);
  }

  // Moves past the value starting here, however deep, without recursion.
  void SkipValue() {
    if (at() == '"') {
      TakeString();
      return;
    }
    if (at() != '{' && at() != '[') {
      TakeScalar();
      return;
    }
    std::size_t depth = 0;
    while (!atEnd()) {
      const char c = s_[pos_];
      if (c == '"') {
        TakeString();
        continue;
      }
      ++pos_;
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return;
      }
    }
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// The code point of a \uXXXX escape at the start of `s`, or -1.
int UnicodeEscape(std::string_view s) {
  if (s.size() < 6 || s[0] != '\\' || s[1] != 'u') return -1;
  int r = 0;
  for (std::size_t i = 2; i < 6; ++i) {
    const int digit = HexValue(s[i]);
    if (digit < 0) return -1;
    r = r * 16 + digit;
  }
  return r;
}

bool IsHighSurrogate(int r) { return r >= 0xD800 && r <= 0xDBFF; }
bool IsLowSurrogate(int r) { return r >= 0xDC00 && r <= 0xDFFF; }

// Decodes the escape at the start of `s` (which begins with a backslash) onto `out` and
// returns how many bytes it took.
std::size_t AppendEscape(std::string& out, std::string_view s) {
  switch (s.size() < 2 ? '\0' : s[1]) {
    case 'b':
      out += '\b';
      return 2;
    case 'f':
      out += '\f';
      return 2;
    case 'n':
      out += '\n';
      return 2;
    case 'r':
      out += '\r';
      return 2;
    case 't':
      out += '\t';
      return 2;
    case 'u':
      break;
    case '\0':
      return s.size();
    default:
      out += s[1];
      return 2;  // \" \\ \/
  }
  int r = UnicodeEscape(s);
  if (r < 0) return s.size() < 6 ? s.size() : 6;
  if (IsHighSurrogate(r)) {
    const int low = UnicodeEscape(s.substr(6));
    if (IsLowSurrogate(low)) {
      text::AppendRune(out, 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00));
      return 12;
    }
  }
  text::AppendRune(out, IsHighSurrogate(r) || IsLowSurrogate(r) ? kReplacement : r);
  return 6;
}

// Sets `out` to the text of a string's raw bytes (between its quotation marks): escapes
// decoded, and each byte that isn't part of valid UTF-8 replaced by U+FFFD.
void Unquote(std::string_view raw, std::string& out) {
  out.clear();
  std::size_t runStart = 0;  // start of the bytes not yet appended, all to be copied as they are
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto b = static_cast<unsigned char>(raw[i]);
    int size = 1;
    if (b < 0x80 ? b != '\\' : text::DecodeRune(raw.substr(i), size) >= 0) {
      i += static_cast<std::size_t>(size);
      continue;
    }
    out.append(raw, runStart, i - runStart);
    if (b == '\\') {
      i += AppendEscape(out, raw.substr(i));
    } else {
      text::AppendRune(out, kReplacement);
      ++i;
    }
    runStart = i;
  }
  out.append(raw, runStart, i - runStart);
}

// What a value of the wrong kind is called in errors; moves past it.
std::string TakeWrongKind(Cursor& cur) {
  switch (cur.at()) {
    case '"':
      cur.SkipValue();
      return "string";
    case 't':
    case 'f':
      cur.SkipValue();
      return "bool";
    case '[':
      cur.SkipValue();
      return "array";
    case '{':
      cur.SkipValue();
      return "object";
    default:
      return "number " + std::string(cur.TakeScalar());
  }
}

std::string FieldError(std::string_view found, std::string_view recordName, const Field& field) {
  std::string e = "json: cannot unmarshal ";
  e += found;
  e += " into field ";
  e += recordName;
  e += '.';
  e += field.key;
  e += field.intTarget != nullptr ? " of type int64" : " of type string";
  return e;
}

// Reads the value at the cursor into `field`; returns "" or the error of a wrong kind.
std::string DecodeField(Cursor& cur, std::string_view recordName, const Field& field) {
  const char c = cur.at();
  if (c == 'n') {
    cur.SkipValue();
    return "";
  }
  if (field.stringTarget != nullptr && c == '"') {
    Unquote(cur.TakeString(), *field.stringTarget);
    return "";
  }
  if (field.intTarget != nullptr && (c == '-' || (c >= '0' && c <= '9'))) {
    const std::string_view number = cur.TakeScalar();
    std::int64_t v;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
    if (ec == std::errc() && end == number.data() + number.size()) {
      *field.intTarget = v;
      return "";
    }
    return FieldError("number " + std::string(number), recordName, field);
  }
  return FieldError(TakeWrongKind(cur), recordName, field);
}

// Reads the members of the object whose '{' the cursor has just passed.
std::string DecodeMembers(Cursor& cur, std::string_view recordName, std::span<const Field> fields) {
  std::string firstError;
  std::string key;
  for (;;) {
    cur.SkipSpace();
    if (cur.at() != '"') break;  // '}' (or a value that isn't valid)
    Unquote(cur.TakeString(), key);
    cur.SkipSpace();
    cur.Advance();  // ':'
    cur.SkipSpace();
    if (const Field* field = FindField(fields, key)) {
      std::string e = DecodeField(cur, recordName, *field);
      if (firstError.empty()) firstError = std::move(e);
    } else {
      cur.SkipValue();
    }
    cur.SkipSpace();
    if (cur.at() != ',') break;
    cur.Advance();
  }
  return firstError;
}

}  // namespace

std::string DecodeRecord(std::string_view value, std::string_view recordName,
                         std::span<const Field> fields) {
  Cursor cur(value);
  cur.SkipSpace();
  if (cur.at() == 'n') return "";
  if (cur.at() != '{') {
    return "json: cannot unmarshal " + TakeWrongKind(cur) + " into value of type " +
           std::string(recordName);
  }
  cur.Advance();
  return DecodeMembers(cur, recordName, fields);
}

}  // namespace json
