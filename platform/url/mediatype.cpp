#include "platform/url/mediatype.h"

#include <algorithm>
#include <cstring>

#include "platform/url/mediatype_internal.h"

namespace url {
namespace {

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Bytes a quoted string may hold as they are (besides the blank and tab): visible ASCII but the
// quotation mark and backslash, and every byte from 0x80 up.
bool IsQuotedText(unsigned char c) {
  return c == '\t' || c == ' ' || c == 0x21 || (c >= 0x23 && c <= 0x5B) ||
         (c >= 0x5D && c <= 0x7E) || c >= 0x80;
}

// Bytes a backslash may escape in a quoted string.
bool IsEscapable(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

// Reads the quoted string that starts at `pos` (at its opening quotation mark) into `out`, and
// moves `pos` past its closing one. False when it is unterminated or holds a control byte.
bool ReadQuoted(std::string_view s, std::size_t& pos, std::string& out) {
  for (std::size_t i = pos + 1; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      pos = i + 1;
      return true;
    }
    if (c == '\\') {
      if (++i == s.size() || !IsEscapable(static_cast<unsigned char>(s[i]))) return false;
      out += s[i];
    } else if (IsQuotedText(c)) {
      out += s[i];
    } else {
      return false;
    }
  }
  return false;
}

// Reads one "name=value" at `pos` into `out`. False when malformed.
bool ReadParam(std::string_view s, std::size_t& pos, Params& out) {
  const std::string_view name = ReadToken(s, pos);
  if (name.empty()) return false;
  SkipBlanks(s, pos);
  if (pos == s.size() || s[pos] != '=') return false;
  ++pos;
  SkipBlanks(s, pos);
  std::string value;
  if (pos < s.size() && s[pos] == '"') {
    if (!ReadQuoted(s, pos, value)) return false;
  } else {
    value = ReadToken(s, pos);
    if (value.empty()) return false;
  }
  std::string lowerName = ToLower(name);
  const bool repeated =
      std::any_of(out.begin(), out.end(), [&](const auto& p) { return p.first == lowerName; });
  if (repeated) return false;
  out.emplace_back(std::move(lowerName), std::move(value));
  return true;
}

}  // namespace

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void SkipBlanks(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
}

std::string_view ReadToken(std::string_view s, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < s.size() && IsTokenChar(s[pos])) ++pos;
  return s.substr(start, pos - start);
}

bool ParseParams(std::string_view s, std::size_t pos, Params& out) {
  for (;;) {
    SkipBlanks(s, pos);
    if (pos == s.size()) return true;
    if (s[pos] != ';') return false;
    ++pos;
    SkipBlanks(s, pos);
    if (pos == s.size()) return true;
    if (s[pos] == ';') continue;
    if (!ReadParam(s, pos, out)) return false;
  }
}

std::optional<std::string_view> MediaType::Param(std::string_view name) const {
  for (const auto& [n, v] : params) {
    if (n == name) return v;
  }
  return std::nullopt;
}

std::optional<MediaType> ParseMediaType(std::string_view contentType) {
  std::size_t pos = 0;
  SkipBlanks(contentType, pos);
  const std::string_view type = ReadToken(contentType, pos);
  if (type.empty() || pos == contentType.size() || contentType[pos] != '/') return std::nullopt;
  ++pos;
  const std::string_view subtype = ReadToken(contentType, pos);
  if (subtype.empty()) return std::nullopt;
  MediaType mt;
  if (!ParseParams(contentType, pos, mt.params)) return std::nullopt;
  mt.type = ToLower(type);
  mt.type += '/';
  mt.type += ToLower(subtype);
  return mt;
}

bool IsUrlEncodedForm(std::string_view contentType) {
  // Only the type counts here: parameters are cut off whatever they hold, so a malformed one
  // (a charset without a value, an unclosed quote) does not hide the form.
  std::string_view type = contentType.substr(0, contentType.find(';'));
  std::size_t pos = 0;
  SkipBlanks(type, pos);
  type.remove_prefix(pos);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return EqualsIgnoreCase(type, "application/x-www-form-urlencoded");
}

std::optional<std::string> MultipartFormBoundary(std::string_view contentType) {
  const std::optional<MediaType> mt = ParseMediaType(contentType);
  if (!mt || mt->type != "multipart/form-data") return std::nullopt;
  const std::optional<std::string_view> boundary = mt->Param("boundary");
  if (!boundary || boundary->empty() || boundary->size() > kMaxBoundary) return std::nullopt;
  return std::string(*boundary);
}

}  // namespace url
