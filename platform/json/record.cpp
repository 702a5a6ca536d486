// DecodeRecord: fills a record's fields from a JSON value whose syntax FirstValueReader has
// already checked, so the walk below only looks for the structure, reading safely (never past
// the end) whatever it is given.
#include <array>
#include <charconv>
#include <string>

#include "platform/json/reader.h"
#include "platform/text/quote.h"

namespace json {
namespace {

constexpr int kReplacement = 0xFFFD;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A cursor over the value that never moves past its end; at() gives NUL there, so that a
// truncated value just stops matching.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  char at() const { return atEnd() ? '\0' : s_[pos_]; }
  bool atEnd() const { return pos_ == s_.size(); }
  void advance() {
    if (!atEnd()) ++pos_;
  }

  void skipSpace() {
    while (!atEnd() && IsSpace(s_[pos_])) ++pos_;
  }

  // Moves past the string starting here and returns its bytes between the quotation marks.
  // REQUIRES: at() == '"'.
  std::string_view takeString() {
    advance();
    const std::size_t start = pos_;
    while (!atEnd() && s_[pos_] != '"') {
      if (s_[pos_] == '\\') advance();
      advance();
    }
    const std::string_view raw = s_.substr(start, pos_ - start);
    advance();
    return raw;
  }

  // Moves past a number or a literal starting here and returns it.
  std::string_view takeScalar() {
    const std::size_t start = pos_;
    while (!atEnd() && !IsSpace(s_[pos_]) && s_[pos_] != ',' && s_[pos_] != '}' &&
           s_[pos_] != ']' && s_[pos_] != ':') {
      ++pos_;
    }
    return s_.substr(start, pos_ - start);
  }

  // Moves past the value starting here, however deep, without recursion.
  void skipValue() {
    if (at() == '"') {
      takeString();
      return;
    }
    if (at() != '{' && at() != '[') {
      takeScalar();
      return;
    }
    std::size_t depth = 0;
    while (!atEnd()) {
      const char c = s_[pos_];
      if (c == '"') {
        takeString();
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

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

char ToLowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 'a' - 'A') : c; }

// Whether the unescaped `key` equals the ASCII `name` under simple case folding.
bool EqualFold(std::string_view key, std::string_view name) {
  std::size_t i = 0;
  for (const char n : name) {
    if (i >= key.size()) return false;
    int size;
    const int r = text::DecodeRune(key.substr(i), size);
    i += static_cast<std::size_t>(size);
    const char want = ToLowerASCII(n);
    if (r >= 0 && r < 0x80) {
      if (ToLowerASCII(static_cast<char>(r)) != want) return false;
    } else if (!(r == 0x017F && want == 's') && !(r == 0x212A && want == 'k')) {
      return false;
    }
  }
  return i == key.size();
}

const Field* FindField(std::span<const Field> fields, std::string_view key) {
  for (const Field& f : fields) {
    if (f.key == key) return &f;
  }
  for (const Field& f : fields) {
    if (EqualFold(key, f.key)) return &f;
  }
  return nullptr;
}

// What a value of the wrong kind is called in errors; moves past it.
std::string TakeWrongKind(Cursor& cur) {
  switch (cur.at()) {
    case '"':
      cur.skipValue();
      return "string";
    case 't':
    case 'f':
      cur.skipValue();
      return "bool";
    case '[':
      cur.skipValue();
      return "array";
    case '{':
      cur.skipValue();
      return "object";
    default:
      return "number " + std::string(cur.takeScalar());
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
    cur.skipValue();
    return "";
  }
  if (field.stringTarget != nullptr && c == '"') {
    Unquote(cur.takeString(), *field.stringTarget);
    return "";
  }
  if (field.intTarget != nullptr && (c == '-' || (c >= '0' && c <= '9'))) {
    const std::string_view number = cur.takeScalar();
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
    cur.skipSpace();
    if (cur.at() != '"') break;  // '}' (or a value that isn't valid)
    Unquote(cur.takeString(), key);
    cur.skipSpace();
    cur.advance();  // ':'
    cur.skipSpace();
    if (const Field* field = FindField(fields, key)) {
      std::string e = DecodeField(cur, recordName, *field);
      if (firstError.empty()) firstError = std::move(e);
    } else {
      cur.skipValue();
    }
    cur.skipSpace();
    if (cur.at() != ',') break;
    cur.advance();
  }
  return firstError;
}

// Reads the subset of JSON that DecodeSimpleRecord takes; each read moves past what it read and
// fails on anything outside the subset.
class SimpleReader {
  // The bytes a string of the subset holds as they are: ASCII but for control bytes, the
  // quotation mark and the backslash.
  static constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return t;
  }();

 public:
  explicit SimpleReader(std::string_view s) : s_(s) {}

  // The byte at the cursor; NUL past the end, which no read below takes.
  char at() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool eat(char c) {
    if (at() != c) return false;
    ++pos_;
    return true;
  }
  void skipSpace() {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
  }

  // A string of ASCII bytes that need no decoding, without its quotation marks.
  bool string(std::string_view& out) {
    if (!eat('"')) return false;
    const std::size_t start = pos_;
    while (pos_ < s_.size() && kPlain[static_cast<unsigned char>(s_[pos_])]) ++pos_;
    if (at() != '"') return false;
    out = s_.substr(start, pos_ - start);
    ++pos_;
    return true;
  }

  // An integer in JSON's form that fits in 64 bits and that a separator ends (a number the
  // input ends in may go on in the next piece of the body).
  bool integer(std::int64_t& out) {
    const std::size_t start = pos_;
    eat('-');
    if (!eat('0')) {
      if (at() < '1' || at() > '9') return false;
      while (at() >= '0' && at() <= '9') ++pos_;
    }
    const char next = at();
    if (!(IsSpace(next) || next == ',' || next == '}')) return false;
    const auto [end, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, out);
    return ec == std::errc() && end == s_.data() + pos_;
  }

  bool null() {
    if (s_.substr(pos_, 4) != "null") return false;
    pos_ += 4;
    return true;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

bool DecodeSimpleRecord(std::string_view text, std::span<const Field> fields) {
  constexpr std::size_t kMaxFields = 8;
  if (fields.size() > kMaxFields) return false;
  // Values are gathered first and stored only once the whole object has been read.
  struct Pending {
    bool set = false;
    std::int64_t number = 0;
    std::string_view text;
  };
  std::array<Pending, kMaxFields> pending{};
  SimpleReader in(text);
  in.skipSpace();
  if (!in.eat('{')) return false;
  in.skipSpace();
  if (!in.eat('}')) {
    for (;;) {
      in.skipSpace();
      std::string_view key;
      if (!in.string(key)) return false;
      in.skipSpace();
      if (!in.eat(':')) return false;
      in.skipSpace();
      const Field* field = FindField(fields, key);
      Pending* slot = field != nullptr ? &pending[static_cast<std::size_t>(field - fields.data())]
                                       : nullptr;
      const char c = in.at();
      if (c == 'n') {
        if (!in.null()) return false;
      } else if (c == '"') {
        std::string_view value;
        if (!in.string(value)) return false;
        if (slot != nullptr) {
          if (field->stringTarget == nullptr) return false;
          *slot = {true, 0, value};
        }
      } else {
        std::int64_t value;
        if (!in.integer(value)) return false;
        if (slot != nullptr) {
          if (field->intTarget == nullptr) return false;
          *slot = {true, value, {}};
        }
      }
      in.skipSpace();
      if (in.eat('}')) break;
      if (!in.eat(',')) return false;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!pending[i].set) continue;
    if (fields[i].intTarget != nullptr) {
      *fields[i].intTarget = pending[i].number;
    } else {
      fields[i].stringTarget->assign(pending[i].text);
    }
  }
  return true;
}

std::string DecodeRecord(std::string_view value, std::string_view recordName,
                         std::span<const Field> fields) {
  Cursor cur(value);
  cur.skipSpace();
  if (cur.at() == 'n') return "";
  if (cur.at() != '{') {
    return "json: cannot unmarshal " + TakeWrongKind(cur) + " into value of type " +
           std::string(recordName);
  }
  cur.advance();
  return DecodeMembers(cur, recordName, fields);
}

}  // namespace json
