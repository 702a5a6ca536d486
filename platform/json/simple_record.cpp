// DecodeSimpleRecord: the one-pass reading of the usual request body, a flat object of plain
// strings and integers, tried before FirstValueReader and DecodeRecord, which read the rest.
#include <array>
#include <charconv>
#include <cstdint>
#include <string>

#include "platform/json/reader.h"
#include "platform/json/record_internal.h"

namespace json {
namespace {

using internal::FindField;
using internal::IsSpace;

constexpr std::size_t kMaxFields = 8;

// A field's value as read, stored into the field only once the whole object has been read.
struct Pending {
  bool set = false;
  std::int64_t number = 0;
  std::string_view text;
};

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
  bool Eat(char c) {
    if (at() != c) return false;
    ++pos_;
    return true;
  }
  void SkipSpace() {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
  }

  // A string of ASCII bytes that need no decoding, without its quotation marks.
  bool String(std::string_view& out) {
    if (!Eat('"')) return false;
    const std::size_t start = pos_;
    while (pos_ < s_.size() && kPlain[static_cast<unsigned char>(s_[pos_])]) ++pos_;
    if (at() != '"') return false;
    out = s_.substr(start, pos_ - start);
    ++pos_;
    return true;
  }

  // An integer in JSON's form that fits in 64 bits and that a separator ends (a number the
  // input ends in may go on in the next piece of the body).
  bool Integer(std::int64_t& out) {
    const std::size_t start = pos_;
    Eat('-');
    if (!Eat('0')) {
      if (at() < '1' || at() > '9') return false;
      while (at() >= '0' && at() <= '9') ++pos_;
    }
    const char next = at();
    if (!(IsSpace(next) || next == ',' || next == '}')) return false;
    const auto [end, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, out);
    return ec == std::errc() && end == s_.data() + pos_;
  }

  bool Null() {
    if (s_.substr(pos_, 4) != "null") return false;
    pos_ += 4;
    return true;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// Reads one member of the object, "key": value, and when its key is a field's, the value into
// that field's slot of `pending`. False when the member is outside the subset or its value is
// of a kind its field doesn't take.
bool ReadMember(SimpleReader& in, std::span<const Field> fields, std::span<Pending> pending) {
  in.SkipSpace();
  std::string_view key;
  if (!in.String(key)) return false;
  in.SkipSpace();
  if (!in.Eat(':')) return false;
  in.SkipSpace();
  const Field* field = FindField(fields, key);
  Pending* slot =
      field != nullptr ? &pending[static_cast<std::size_t>(field - fields.data())] : nullptr;
  const char c = in.at();
  if (c == 'n') return in.Null();
  if (c == '"') {
    std::string_view value;
    if (!in.String(value)) return false;
    if (slot == nullptr) return true;
    if (field->stringTarget == nullptr) return false;
    *slot = {true, 0, value};
    return true;
  }
  std::int64_t value;
  if (!in.Integer(value)) return false;
  if (slot == nullptr) return true;
  if (field->intTarget == nullptr) return false;
  *slot = {true, value, {}};
  return true;
}

}  // namespace

bool DecodeSimpleRecord(std::string_view text, std::span<const Field> fields) {
  if (fields.size() > kMaxFields) return false;
  std::array<Pending, kMaxFields> pending{};
  SimpleReader in(text);
  in.SkipSpace();
  if (!in.Eat('{')) return false;
  in.SkipSpace();
  if (!in.Eat('}')) {
    for (;;) {
      if (!ReadMember(in, fields, pending)) return false;
      in.SkipSpace();
      if (in.Eat('}')) break;
      if (!in.Eat(',')) return false;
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

}  // namespace json
