// Byte classes and small text tests of HTTP/1.1 shared by the engine's parts: token bytes,
// ASCII case folding, and the search for a token in a header value. Pure functions.
// Private to the engine: what runs on it uses httpd.h only.
#ifndef PLATFORM_HTTPD_TOKEN_H_
#define PLATFORM_HTTPD_TOKEN_H_

#include <array>
#include <string_view>

namespace httpd {

// A table of the bytes that are ASCII letters, digits or one of `extra`: the shape of every
// byte class of the grammar (tokens, hosts, paths).
constexpr std::array<bool, 256> AlnumTable(std::string_view extra) {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (char c : extra) t[static_cast<unsigned char>(c)] = true;
  return t;
}

namespace token_internal {

inline constexpr std::array<bool, 256> kTokenTable = AlnumTable("!#$%&'*+-.^_`|~");

constexpr std::array<unsigned char, 256> MakeLowerTable() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return t;
}

// Each byte with ASCII capitals made small; a lookup costs less than the two comparisons.
inline constexpr std::array<unsigned char, 256> kLowerTable = MakeLowerTable();

}  // namespace token_internal

// A byte that may stand in a token (a method, a header name).
constexpr bool IsTokenByte(unsigned char c) { return token_internal::kTokenTable[c]; }

constexpr bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTokenByte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Equal but for the letter case of ASCII letters.
constexpr bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (token_internal::kLowerTable[static_cast<unsigned char>(a[i])] !=
        token_internal::kLowerTable[static_cast<unsigned char>(b[i])]) {
      return false;
    }
  }
  return true;
}

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// `s` without blanks and tabs at either end.
constexpr std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// True when `token` (lower case) appears in `v`, any letter case, bounded on each side by the
// value's end, a blank, a tab or a comma: "100-continue" is in "foo, 100-Continue".
constexpr bool HasToken(std::string_view v, std::string_view token) {
  if (token.empty() || token.size() > v.size()) return false;
  auto boundary = [](char c) { return c == ' ' || c == ',' || c == '\t'; };
  for (std::size_t sp = 0; sp + token.size() <= v.size(); ++sp) {
    if (sp > 0 && !boundary(v[sp - 1])) continue;
    const std::size_t end = sp + token.size();
    if (end != v.size() && !boundary(v[end])) continue;
    if (EqualFold(v.substr(sp, token.size()), token)) return true;
  }
  return false;
}

// True when one of the comma-separated elements of `v`, blanks trimmed, is `token` (any case).
constexpr bool ListHasToken(std::string_view v, std::string_view token) {
  while (true) {
    const std::size_t comma = v.find(',');
    if (EqualFold(TrimBlanks(v.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) return false;
    v.remove_prefix(comma + 1);
  }
}

}  // namespace httpd

#endif  // PLATFORM_HTTPD_TOKEN_H_
