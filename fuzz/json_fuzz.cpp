// Feeds the JSON reader the input whole, byte by byte and in pieces of varied sizes, and checks
// that the answer doesn't depend on the cutting, that it agrees with a plain recursive reading
// of the grammar, that a complete value decodes without syntax errors, and that the writer's
// output of the input reads back as the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/text/quote.h"

namespace {

using Status = json::FirstValueReader::Status;

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Outcome {
  Status status;
  std::string text;  // the value when kDone, the error when kError
  bool operator==(const Outcome&) const = default;
};

Outcome Read(const std::vector<std::string_view>& pieces) {
  json::FirstValueReader reader;
  Status status = Status::kMore;
  for (std::string_view piece : pieces) status = reader.Feed(piece);
  if (status == Status::kMore) status = reader.Finish();
  Check(status != Status::kMore);
  Check(status == Status::kDone ? reader.error().empty() : reader.value().empty());
  return {status, status == Status::kDone ? std::string(reader.value()) : reader.error()};
}

std::vector<std::string_view> Pieces(std::string_view s, std::uint32_t seed, std::size_t most) {
  std::vector<std::string_view> pieces;
  while (!s.empty()) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>(s.size(), (seed >> 16) % most);  // may be 0
    pieces.push_back(s.substr(0, n));
    s.remove_prefix(n);
  }
  return pieces;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A plain recursive reading of the first value: its length, or nothing when it isn't valid
// (or is cut short). Numbers at the end of the input count as complete.
class Reference {
 public:
  explicit Reference(std::string_view s) : s_(s) {}

  std::optional<std::size_t> FirstValue() {
    SkipSpace();
    const std::size_t start = pos_;
    if (!value(0)) return std::nullopt;
    return pos_ - start;
  }

 private:
  char at() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool atEnd() const { return pos_ >= s_.size(); }
  bool Eat(char c) {
    if (atEnd() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  void SkipSpace() {
    while (!atEnd() && IsSpace(s_[pos_])) ++pos_;
  }
  bool Digits() {
    const std::size_t start = pos_;
    while (!atEnd() && at() >= '0' && at() <= '9') ++pos_;
    return pos_ > start;
  }

  bool value(std::size_t depth) {
    switch (at()) {
      case '{':
        return Container(depth, '}', true);
      case '[':
        return Container(depth, ']', false);
      case '"':
        return String();
      case 't':
        return Word("true");
      case 'f':
        return Word("false");
      case 'n':
        return Word("null");
      default:
        return Number();
    }
  }

  bool Container(std::size_t depth, char close, bool isObject) {
    if (depth + 1 > json::kMaxDepth) return false;
    ++pos_;
    SkipSpace();
    if (Eat(close)) return true;
    for (;;) {
      SkipSpace();
      if (isObject) {
        if (at() != '"' || !String()) return false;
        SkipSpace();
        if (!Eat(':')) return false;
        SkipSpace();
      }
      if (!value(depth + 1)) return false;
      SkipSpace();
      if (Eat(close)) return true;
      if (!Eat(',')) return false;
    }
  }

  bool String() {
    ++pos_;
    while (!atEnd()) {
      const auto c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      const char e = at();
      ++pos_;
      if (e == 'u') {
        for (int i = 0; i < 4; ++i, ++pos_) {
          const char h = at();
          if (!((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F'))) {
            return false;
          }
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }

  bool Word(std::string_view w) {
    if (s_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }

  bool Number() {
    Eat('-');
    if (!Eat('0') && !Digits()) return false;
    if (Eat('.') && !Digits()) return false;
    if (Eat('e') || Eat('E')) {
      if (!Eat('+')) Eat('-');
      if (!Digits()) return false;
    }
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The text with each byte that isn't part of valid UTF-8 replaced by U+FFFD.
std::string Sanitized(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    int size;
    const int r = text::DecodeRune(s, size);
    text::AppendRune(out, r < 0 ? 0xFFFD : r);
    s.remove_prefix(static_cast<std::size_t>(size));
  }
  return out;
}

// A record as the fuzz checks fill it, starting from values that no input writes by chance.
struct Record {
  std::int64_t n = -12345;
  std::string s1 = "before1", s2 = "before2";
  bool operator==(const Record&) const = default;
};

// The one-pass shortcut either leaves the record as it was or fills it as the two steps do.
void CheckShortcut(std::string_view input, const Outcome& whole) {
  Record quick, general;
  const json::Field quickFields[] = {
      {"user_id", &quick.n, nullptr}, {"title", nullptr, &quick.s1}, {"Title", nullptr, &quick.s2}};
  if (!json::DecodeSimpleRecord(input, quickFields)) {
    Check(quick == Record{});
    return;
  }
  Check(whole.status == Status::kDone);
  const json::Field generalFields[] = {{"user_id", &general.n, nullptr},
                                       {"title", nullptr, &general.s1},
                                       {"Title", nullptr, &general.s2}};
  Check(json::DecodeRecord(whole.text, "R", generalFields).empty());
  Check(quick == general);
}

void CheckReader(std::string_view input, std::uint32_t seed) {
  const Outcome whole = Read({input});
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < input.size(); ++i) bytes.push_back(input.substr(i, 1));
  Check(Read(bytes) == whole);
  Check(Read(Pieces(input, seed, 8)) == whole);
  Check(Read(Pieces(input, seed ^ 0x9e3779b9u, 64)) == whole);

  // Input that isn't a valid value is no use to DecodeRecord, but mustn't hurt it.
  std::int64_t n = 0;
  std::string s1, s2;
  const json::Field fields[] = {
      {"user_id", &n, nullptr}, {"title", nullptr, &s1}, {"Title", nullptr, &s2}};
  json::DecodeRecord(input, "R", fields);

  CheckShortcut(input, whole);

  const std::optional<std::size_t> length = Reference(input).FirstValue();
  const std::size_t start = std::min(input.find_first_not_of(" \t\r\n"), input.size());
  if (whole.status == Status::kError) {
    Check(!length.has_value());
    Check(whole.text == "unexpected EOF" || StartsWith(whole.text, "invalid character '") ||
          (whole.text == "EOF" && start == input.size()));
    return;
  }
  Check(length.has_value() && whole.text == input.substr(start, *length));
  Check(Read({whole.text}) == whole);

  const std::string e = json::DecodeRecord(whole.text, "R", fields);
  Check(e.empty() || StartsWith(e, "json: cannot unmarshal "));
}

void CheckWriter(std::string_view input) {
  std::string written = "{\"title\":";
  json::AppendString(written, input);
  written += '}';
  for (char c : written) {
    const auto b = static_cast<unsigned char>(c);
    Check(b >= 0x20 && c != '<' && c != '>' && c != '&');
  }
  Check(Sanitized(written) == written);
  const Outcome read = Read({written});
  Check(read.status == Status::kDone && read.text == written);
  std::string title;
  const json::Field fields[] = {{"title", nullptr, &title}};
  Check(json::DecodeRecord(read.text, "R", fields).empty());
  Check(title == Sanitized(input));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::uint32_t seed = 2166136261u;
  for (unsigned char c : input) seed = (seed ^ c) * 16777619u;
  CheckReader(input, seed);
  CheckWriter(input);
  return 0;
}
