// Checks the JSON reader against an independent parser (nlohmann's, from the system's packages):
// on every input both must agree on whether it begins with a complete JSON value and, when it
// does, on which bytes that value is and on what a two-field record {"a": int64, "b": string}
// decodes from it.
//
// The first input byte only steers the run; the rest is the text. Its low three bits choose how
// the text is cut into the pieces that FirstValueReader is fed (0 whole, 1 byte by byte, else
// pieces of up to 2 to 128 bytes, empty ones included); when bits 3 to 5 are all set, the text
// is wrapped in 9999 arrays, so that its own nesting meets the depth limit (rarely, as those
// runs are long).
//
// Our reader takes the first value of a stream and leaves the rest; the other parser reads a
// whole document. The two are compared by this rule: ours accepts with value V exactly when,
// after white space, the input begins with V, V is a whole document to the other parser, and V
// is followed by a byte that can't extend it (only a top-level number can be extended) or by
// nothing. On the other parser's side this reads as: its event stream completes one top-level
// value before any error, and any error comes only after it. Ours must also give "EOF" exactly
// for blank input, say kDone on the very piece that completes the value, and keep its answer
// once given.
//
// Differences that are meant, and how the comparison takes them:
//   - Nesting deeper than 10000 arrays or objects is refused by ours ("exceeded max depth");
//     the other parser has no limit. When its events reach deeper than that, ours must
//     refuse with that error, whatever follows.
//   - Inside strings ours takes bytes that aren't valid UTF-8 and decodes each to U+FFFD; the
//     other parser refuses them and has no option to allow them. It is shown the text with
//     each such byte replaced by the three bytes of U+FFFD. Outside strings both refuse such a
//     byte either way (or, after a top-level number, end the value at it), so verdicts carry
//     over.
//   - Ours takes a \u escape of a surrogate that isn't part of a high-low pair and decodes it
//     to U+FFFD; the other parser refuses it. It is shown \uFFFD in its place.
//   - The other parser refuses a number too large for a double; ours only checks the syntax.
//     Exponent digits are shown to it as zeros, which changes no verdict and no kind of
//     number; an integer part long enough to overflow on its own (over 300 digits) makes the
//     input one that isn't compared.
//   - The other parser takes a NUL byte outside strings for the end of its input. It is shown
//     byte 0x01 in place of every NUL, which, like NUL, both refuse wherever it stands.
//   - The other parser skips a byte order mark at the start of its input; ours takes it for an
//     invalid character. The other parser's input always starts with a blank, so that it
//     reads a mark like any other character.
//
// The record comparison: fields match keys that are "a"/"A" and "b"/"B" (the only spellings
// that fold to those keys); null changes nothing; the last value that isn't null wins; an
// integer field takes a whole number within 64 bits (no fraction or exponent), a string field
// a string; every other value is a "json: cannot unmarshal" error, of which the first in
// document order is returned.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/reader.h"

namespace {

using Status = json::FirstValueReader::Status;
using Json = nlohmann::json;

constexpr std::size_t kDeepest = 10000;       // the deepest nesting ours accepts
constexpr std::size_t kWrapDepth = 9999;      // arrays around the text in the deep mode
constexpr std::size_t kLongestInteger = 300;  // integer parts past this may overflow a double

[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "json_diff_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

void Check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) Fail(what, detail);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape at the start of `s`, or -1 when `s` doesn't start with one.
int EscapedUnit(std::string_view s) {
  if (s.size() < 6 || s[0] != '\\' || s[1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = 2; i < 6; ++i) {
    const int h = HexValue(s[i]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

bool IsHighSurrogate(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The length of the well-formed UTF-8 sequence at the start of `s` (non-empty), or 0 when the
// first byte doesn't begin one: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t Utf8Length(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n || b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return n;
}

// The text as the other parser is shown it (see the top of the file), with the numbers found
// outside strings, as written, in document order.
struct Shown {
  std::string text;
  std::vector<std::string_view> numbers;
  bool longInteger = false;  // an integer part too long to compare
};

// A byte as the other parser is shown it, where it stands alone.
char ShownByte(char c) { return c == '\0' ? '\x01' : c; }

// Copies the character at the start of `s` to `out`, a byte that isn't valid UTF-8 as U+FFFD.
// Returns how many bytes of `s` it took.
std::size_t CopyCharacter(std::string_view s, std::string& out) {
  if (s[0] == '\0') {
    out += ShownByte(s[0]);
    return 1;
  }
  const std::size_t n = Utf8Length(s);
  if (n == 0) {
    out += "\xEF\xBF\xBD";
    return 1;
  }
  out.append(s.substr(0, n));
  return n;
}

// Copies the number token at the start of `s`, exponent digits as zeros. Returns its length.
std::size_t CopyNumber(std::string_view s, Shown& shown) {
  std::size_t n = 0;
  std::size_t integerDigits = 0;
  bool inExponent = false, inFraction = false;
  while (n < s.size() && (IsDigit(s[n]) || s[n] == '.' || s[n] == 'e' || s[n] == 'E' ||
                          s[n] == '+' || s[n] == '-')) {
    const char c = s[n++];
    if (c == 'e' || c == 'E') inExponent = true;
    if (c == '.') inFraction = true;
    if (IsDigit(c) && !inExponent && !inFraction) ++integerDigits;
    shown.text += IsDigit(c) && inExponent ? '0' : c;
  }
  if (integerDigits > kLongestInteger) shown.longInteger = true;
  shown.numbers.push_back(s.substr(0, n));
  return n;
}

// Copies the string escape at the start of `s` (which begins with a backslash). Returns its
// length.
std::size_t CopyEscape(std::string_view s, std::string& out) {
  const int unit = EscapedUnit(s);
  if (unit < 0) {  // a short escape, or a malformed one that both parsers refuse
    const std::size_t n = std::min<std::size_t>(2, s.size());
    out.append(s.substr(0, n));
    return n;
  }
  if (IsHighSurrogate(unit) && IsLowSurrogate(EscapedUnit(s.substr(6)))) {
    out.append(s.substr(0, 12));
    return 12;
  }
  if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
    out += "\\uFFFD";
  } else {
    out.append(s.substr(0, 6));
  }
  return 6;
}

// A small scanner that knows only strings, escapes and number tokens: enough to place the
// changes, which are exact up to the first syntax error and harmless after it.
Shown Show(std::string_view in) {
  Shown shown;
  shown.text = " ";
  bool inString = false;
  std::size_t i = 0;
  while (i < in.size()) {
    const std::string_view rest = in.substr(i);
    const char c = in[i];
    if (inString && c == '\\') {
      i += CopyEscape(rest, shown.text);
    } else if (c == '"') {
      inString = !inString;
      shown.text += c;
      ++i;
    } else if (!inString && (c == '-' || IsDigit(c))) {
      i += CopyNumber(rest, shown);
    } else {
      i += CopyCharacter(rest, shown.text);
    }
  }
  return shown;
}

// Follows the other parser's events to tell whether one top-level value was completed, and
// whether the nesting went too deep for ours or a number overflowed.
class Probe {
 public:
  // The SAX interface nlohmann's parser calls, in its names.
  // NOLINTBEGIN(readability-identifier-naming)
  bool null() { return Scalar(); }
  bool boolean(bool) { return Scalar(); }
  bool number_integer(Json::number_integer_t) { return Scalar(); }
  bool number_unsigned(Json::number_unsigned_t) { return Scalar(); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return Scalar(); }
  bool string(Json::string_t&) { return Scalar(); }
  bool binary(Json::binary_t&) { return Scalar(); }
  bool start_object(std::size_t) { return Open(); }
  bool key(Json::string_t&) { return true; }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (e.id == 406) overflow_ = true;  // a number out of a double's range
    return false;
  }
  // NOLINTEND(readability-identifier-naming)

  bool completed() const { return completed_; }
  bool tooDeep() const { return tooDeep_; }
  bool overflow() const { return overflow_; }

 private:
  bool Scalar() {
    if (depth_ == 0) completed_ = true;
    return true;
  }
  bool Open() {
    if (++depth_ > kDeepest) {
      tooDeep_ = true;
      return false;
    }
    return true;
  }
  bool Close() {
    --depth_;
    return Scalar();
  }

  std::size_t depth_ = 0;
  bool completed_ = false;
  bool tooDeep_ = false;
  bool overflow_ = false;
};

Probe RunProbe(const std::string& text, bool* whole = nullptr) {
  Probe probe;
  const bool ok = Json::sax_parse(text.begin(), text.end(), &probe);
  if (whole != nullptr) *whole = ok;
  return probe;
}

// Whether the other parser takes `text` (as shown to it) as one whole document; nothing when
// a number in it overflows.
std::optional<bool> WholeDocument(const std::string& text) {
  bool whole = false;
  const Probe probe = RunProbe(text, &whole);
  if (probe.overflow()) return std::nullopt;
  return whole && !probe.tooDeep();
}

// What ours did with the text fed in the given pieces.
struct Ours {
  Status status = Status::kMore;
  std::string value;
  std::string error;
  std::optional<std::size_t> donePiece;  // the piece whose Feed first gave kDone
};

Ours RunOurs(std::string_view text,
             const std::vector<std::pair<std::size_t, std::size_t>>& pieces) {
  json::FirstValueReader reader;
  Ours ours;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto [begin, end] = pieces[i];
    const Status s = reader.Feed(text.substr(begin, end - begin));
    if (ours.status != Status::kMore) {
      Check(s == ours.status, "status changed after the end");
      continue;
    }
    if (s == Status::kDone) ours.donePiece = i;
    ours.status = s;
  }
  if (ours.status == Status::kMore) ours.status = reader.Finish();
  Check(ours.status != Status::kMore, "Finish left the reader wanting more");
  Check(reader.Finish() == ours.status, "Finish changed the status");
  ours.value = std::string(reader.value());
  ours.error = reader.error();
  Check(reader.Feed("}]0") == ours.status && reader.value() == ours.value,
        "a piece after the end changed the answer");
  Check((ours.status == Status::kDone) == ours.error.empty(), "error text and status disagree");
  Check(ours.status == Status::kDone || ours.value.empty(), "a value beside an error");
  return ours;
}

std::vector<std::pair<std::size_t, std::size_t>> Pieces(std::size_t size, unsigned char mode) {
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  const unsigned kind = mode & 7u;
  if (kind == 0) {
    pieces.emplace_back(0, size);
    return pieces;
  }
  std::uint32_t seed = 0x9E3779B9u ^ mode;
  const std::size_t most = std::size_t{1} << kind;  // 2 .. 128; kind 1 is byte by byte
  for (std::size_t at = 0; at < size;) {
    std::size_t n = 1;
    if (kind > 1) {
      seed = seed * 1103515245u + 12345u;
      n = (seed >> 16) % (most + 1);  // may be 0
    }
    n = std::min(n, size - at);
    pieces.emplace_back(at, at + n);
    at += n;
  }
  return pieces;
}

bool StartsNumber(char c) { return c == '-' || IsDigit(c); }

// Whether the byte `c` can continue the complete number `shownNumber` (as shown to the other
// parser): the number followed by it and a zero is still a document. (The zero keeps a blank
// after the number from passing, and misses no byte: a number followed by one more byte of
// its own takes another zero.) Nothing when that can't be told.
std::optional<bool> Continues(const std::string& shownNumber, char c) {
  std::string longer = shownNumber;
  longer += ShownByte(c);
  longer += '0';
  return WholeDocument(longer);
}

// --- The record comparison ----------------------------------------------------------------

enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

// One member of the top-level object, or the top-level value itself.
struct Member {
  std::string key;
  Kind kind = Kind::kNull;
  std::string_view number;  // as written, for a number
  bool isInt64 = false;     // a whole number without fraction or exponent within 64 bits
  std::int64_t integer = 0;
  std::string text;  // decoded, for a string
};

// Collects the top-level value's kind and, for an object, its members in order.
class RecordView {
 public:
  explicit RecordView(const std::vector<std::string_view>& numbers) : numbers_(numbers) {}

  // The SAX interface nlohmann's parser calls, in its names.
  // NOLINTBEGIN(readability-identifier-naming)
  bool null() { return Scalar(Kind::kNull); }
  bool boolean(bool) { return Scalar(Kind::kBool); }
  bool number_integer(Json::number_integer_t n) { return Number(true, n); }
  bool number_unsigned(Json::number_unsigned_t n) {
    const bool fits = n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return Number(fits, fits ? static_cast<std::int64_t>(n) : 0);
  }
  bool number_float(Json::number_float_t, const Json::string_t&) { return Number(false, 0); }
  bool string(Json::string_t& s) {
    if (!Scalar(Kind::kString)) return false;
    if (current_ != nullptr) current_->text = s;
    return true;
  }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return Open(Kind::kObject); }
  bool key(Json::string_t& k) {
    if (depth_ == 1) pendingKey_ = k;
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(Kind::kArray); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }
  // NOLINTEND(readability-identifier-naming)

  const Member& top() const { return top_; }
  const std::vector<Member>& members() const { return members_; }

 private:
  // Starts the record of a value at the current depth, if it is one we keep.
  void begin(Kind kind) {
    current_ = nullptr;
    if (depth_ == 0) {
      top_.kind = kind;
      current_ = &top_;
    } else if (depth_ == 1 && top_.kind == Kind::kObject) {
      Member& m = members_.emplace_back();
      m.key = pendingKey_;
      m.kind = kind;
      current_ = &members_.back();
    }
  }
  bool Scalar(Kind kind) {
    begin(kind);
    return true;
  }
  bool Number(bool isInt64, std::int64_t n) {
    begin(Kind::kNumber);
    if (nextNumber_ >= numbers_.size()) return false;
    const std::string_view written = numbers_[nextNumber_++];
    if (current_ != nullptr) {
      current_->number = written;
      current_->isInt64 = isInt64;
      current_->integer = n;
    }
    return true;
  }
  bool Open(Kind kind) {
    begin(kind);
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }

  const std::vector<std::string_view>& numbers_;
  std::size_t nextNumber_ = 0;
  std::size_t depth_ = 0;
  std::string pendingKey_;
  Member top_;
  std::vector<Member> members_;
  Member* current_ = nullptr;  // the value being recorded; members_ doesn't grow meanwhile
};

std::string Found(const Member& m) {
  switch (m.kind) {
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number " + std::string(m.number);
    case Kind::kString:
      return "string";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
    case Kind::kNull:
      break;
  }
  return "null";
}

constexpr std::int64_t kUnsetInt = 0x5A5A5A5A5A5A5A5A;
constexpr std::string_view kUnsetText = "(unset)";

struct Record {
  std::int64_t a = kUnsetInt;
  std::string b{kUnsetText};
  std::string error;
};

// What the record should hold after reading the value, as the other parser sees it.
Record Expected(const RecordView& view) {
  Record want;
  const auto fail = [&](const std::string& e) {
    if (want.error.empty()) want.error = e;
  };
  const Member& top = view.top();
  if (top.kind == Kind::kNull) return want;
  if (top.kind != Kind::kObject) {
    fail("json: cannot unmarshal " + Found(top) + " into value of type R");
    return want;
  }
  for (const Member& m : view.members()) {
    if (m.kind == Kind::kNull) continue;
    if (m.key == "a" || m.key == "A") {
      if (m.kind == Kind::kNumber && m.isInt64) {
        want.a = m.integer;
      } else {
        fail("json: cannot unmarshal " + Found(m) + " into field R.a of type int64");
      }
    } else if (m.key == "b" || m.key == "B") {
      if (m.kind == Kind::kString) {
        want.b = m.text;
      } else {
        fail("json: cannot unmarshal " + Found(m) + " into field R.b of type string");
      }
    }
  }
  return want;
}

void CheckRecord(std::string_view value) {
  const Shown shown = Show(value);
  if (shown.longInteger) return;
  RecordView view(shown.numbers);
  Check(Json::sax_parse(shown.text.begin(), shown.text.end(), &view),
        "the other parser refused an accepted value", value);
  const Record want = Expected(view);

  Record got;
  const json::Field fields[] = {{"a", &got.a, nullptr}, {"b", nullptr, &got.b}};
  got.error = json::DecodeRecord(value, "R", fields);
  Check(got.error == want.error, "DecodeRecord error", got.error + " / wanted: " + want.error);
  Check(got.a == want.a, "DecodeRecord field a", value);
  Check(got.b == want.b, "DecodeRecord field b", got.b + " / wanted: " + want.b);
}

// A reader that keeps the first level only gives the same verdict, and DecodeRecord reads the
// same record from what it keeps as from the whole value.
void CheckFirstLevel(std::string_view text,
                     const std::vector<std::pair<std::size_t, std::size_t>>& pieces,
                     const Ours& ours) {
  json::FirstValueReader reader(json::FirstValueReader::Keep::kFirstLevel);
  Status status = Status::kMore;
  for (const auto& [begin, end] : pieces) {
    if (status == Status::kMore) status = reader.Feed(text.substr(begin, end - begin));
  }
  if (status == Status::kMore) status = reader.Finish();
  Check(status == ours.status && reader.error() == ours.error, "first level: another verdict",
        reader.error());
  if (status != Status::kDone) return;
  Check(reader.value().size() <= ours.value.size(), "first level: more kept than the value");
  Record whole, first;
  const json::Field wholeFields[] = {{"a", &whole.a, nullptr}, {"b", nullptr, &whole.b}};
  const json::Field firstFields[] = {{"a", &first.a, nullptr}, {"b", nullptr, &first.b}};
  whole.error = json::DecodeRecord(ours.value, "R", wholeFields);
  first.error = json::DecodeRecord(reader.value(), "R", firstFields);
  Check(first.error == whole.error && first.a == whole.a && first.b == whole.b,
        "first level: another record", std::string(reader.value()));
}

// --- The verdict comparison ---------------------------------------------------------------

void CheckText(std::string_view text, unsigned char mode) {
  const auto pieces = Pieces(text.size(), mode);
  const Ours ours = RunOurs(text, pieces);
  CheckFirstLevel(text, pieces, ours);
  std::size_t start = 0;
  while (start < text.size() && IsSpace(text[start])) ++start;
  Check((ours.error == "EOF") == (start == text.size()), "EOF exactly for blank input", ours.error);

  const Shown shown = Show(text);
  if (shown.longInteger) return;
  const Probe probe = RunProbe(shown.text);
  // Exponents are shown as zeros and long integer parts are left out, so nothing overflows.
  Check(!probe.overflow(), "a number overflowed the other parser", text);

  if (probe.tooDeep()) {
    Check(ours.status == Status::kError && ours.error.ends_with(" exceeded max depth"),
          "nesting past the limit not refused as too deep", ours.error);
    return;
  }
  if (!probe.completed()) {
    Check(ours.status == Status::kError, "ours accepted what the other parser refuses", ours.value);
    return;
  }
  Check(ours.status == Status::kDone, "ours refused what the other parser accepts", ours.error);

  // The value is the first bytes after the white space, a whole document by itself, and can't
  // be extended by the byte after it.
  const std::string_view value = ours.value;
  Check(!value.empty() && text.substr(start, value.size()) == value, "value isn't the input's",
        value);
  Check(!IsSpace(value.back()), "value ends in white space", value);
  const Shown shownValue = Show(value);
  const std::optional<bool> whole = WholeDocument(shownValue.text);
  Check(!whole || *whole, "value isn't a whole document", value);
  const std::size_t end = start + value.size();
  const bool isNumber = StartsNumber(value.front());
  if (isNumber && end < text.size()) {
    const std::optional<bool> continues = Continues(shownValue.text, text[end]);
    Check(!continues || !*continues, "number ended before a byte that continues it", value);
  }

  // Ours said kDone on the piece that brought the value's last byte (a top-level number: the
  // byte after it, or at Finish when the input ends there), not sooner or later.
  const std::size_t needed = isNumber ? end : end - 1;
  if (needed < text.size()) {
    Check(ours.donePiece.has_value(), "value completed only at Finish", value);
    const auto [begin, stop] = pieces[*ours.donePiece];
    Check(begin <= needed && needed < stop, "kDone not on the piece that completes the value",
          value);
  } else {
    Check(!ours.donePiece.has_value(), "number completed before the input ended", value);
  }

  CheckRecord(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned char mode = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((mode & 0x38u) == 0x38u) {
    std::string wrapped(kWrapDepth, '[');
    wrapped += text;
    wrapped.append(kWrapDepth, ']');
    CheckText(wrapped, mode);
  } else {
    CheckText(text, mode);
  }
  return 0;
}
