// Decoding of query strings and of url-encoded form bodies (the same format), keeping the first
// values of the keys a reader asks for.
#ifndef PLATFORM_URL_QUERY_H_
#define PLATFORM_URL_QUERY_H_

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace url {

inline constexpr std::string_view kErrSemicolon = "invalid semicolon separator in query";

// FormReader decodes a query string (without its leading "?") or an url-encoded form body, fed
// in pieces of any split, and keeps only the first value of each of a few keys: all that a
// reader of those keys can see of the whole list of pairs.
// The text is split at "&" into pairs and each pair at its first "=" (no "=" gives the empty
// value); empty pairs are skipped; keys and values are percent-decoded with '+' read as a blank.
// A bad pair is dropped while the others stay, and decoding always goes on to the end:
//   - a pair holding ";" anywhere sets the error kErrSemicolon, replacing any earlier error (a
//     separator this format does not have, so the sender meant something else);
//   - a pair with a malformed escape in its key or value sets the error "invalid URL escape "
//     followed by the escape quoted by text::Quote (as in invalid URL escape "%zz"), but only
//     when no error was set before.
// What it holds is the kept values and the one pair that a piece's end cuts, never a list of
// pairs, so a text of millions of pairs costs what its largest pair does. One reader reads one
// text; not safe for concurrent use.
class FormReader {
 public:
  static constexpr std::size_t kMaxKeys = 4;

  // `keys` (decoded keys, compared byte for byte) must outlive the reader.
  // REQUIRES: keys.size() <= kMaxKeys.
  explicit FormReader(std::span<const std::string_view> keys);

  void Feed(std::string_view piece);
  // The end of the text: its last pair is read.
  void Finish();

  // "" when every pair was read, else the error the contract above gives.
  const std::string& error() const { return error_; }
  std::span<const std::string_view> keys() const { return keys_; }
  // The first value of keys[i], or nullptr when no pair had that key; the caller may move it.
  std::string* value(std::size_t i) { return found_[i] ? &values_[i] : nullptr; }
  // The first value of keys[i], or "" when no pair had that key.
  std::string_view Get(std::size_t i) const { return values_[i]; }
  // The bytes of memory the reader keeps: the values found and a pair cut by a piece's end.
  std::size_t held() const;

 private:
  void ReadPair(std::string_view pair);

  std::span<const std::string_view> keys_;
  std::array<std::string, kMaxKeys> values_;
  std::array<bool, kMaxKeys> found_{};
  std::size_t left_ = 0;  // keys not found yet
  std::string pending_;   // the start of a pair that the last piece's end cut
  std::string key_;       // scratch for a decoded key
  std::string error_;
};

// A shortcut for reading a whole text with FormReader: a text without '%', '+' or ';' decodes
// to itself and drops no pair, so the first value of each key is found where it is written.
// For such a text, sets values[i] to a view into `text` of the first value of keys[i] ("" when
// no pair has it), which is what FormReader::Get(i) gives after reading the text (with no
// error), and returns true. Returns false for any other text and leaves `values` alone.
// REQUIRES: values.size() == keys.size() <= FormReader::kMaxKeys.
// Inline, so that it folds into its caller with the caller's keys.
inline bool FindPlainFormValues(std::string_view text, std::span<const std::string_view> keys,
                                std::span<std::string_view> values) {
  for (const char c : text) {
    if (c == '%' || c == '+' || c == ';') return false;
  }
  std::array<bool, FormReader::kMaxKeys> found{};
  std::size_t left = keys.size();
  while (!text.empty() && left > 0) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (found[i] || key != keys[i]) continue;
      values[i] = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      found[i] = true;
      --left;
      break;
    }
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!found[i]) values[i] = std::string_view();
  }
  return true;
}

}  // namespace url

#endif  // PLATFORM_URL_QUERY_H_
