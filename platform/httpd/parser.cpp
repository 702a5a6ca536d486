#include "platform/httpd/parser.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/httpd/token.h"
#include "platform/url/escape.h"

namespace httpd {
namespace {

#define CAL_RAW_HEADERS "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
#define CAL_RAW(text) "HTTP/1.1 " text CAL_RAW_HEADERS text

constexpr std::string_view kRawTooLarge = CAL_RAW("431 Request Header Fields Too Large");
constexpr std::string_view kRawBadRequest = CAL_RAW("400 Bad Request");
constexpr std::string_view kRawMissingHost =
    CAL_RAW("400 Bad Request: missing required Host header");
constexpr std::string_view kRawMalformedHost = CAL_RAW("400 Bad Request: malformed Host header");
constexpr std::string_view kRawInvalidName = CAL_RAW("400 Bad Request: invalid header name");
constexpr std::string_view kRawInvalidValue = CAL_RAW("400 Bad Request: invalid header value");
constexpr std::string_view kRawVersion =
    CAL_RAW("505 HTTP Version Not Supported: unsupported protocol version");
constexpr std::string_view kRawEncoding =
    "HTTP/1.1 501 Not Implemented" CAL_RAW_HEADERS "Unsupported transfer encoding";

#undef CAL_RAW
#undef CAL_RAW_HEADERS

constexpr bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A byte of a URL's scheme after its first, which is a letter.
bool IsSchemeByte(char c) { return IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.'; }

// Bytes that may appear in a Host header: those of a registered name, an IP literal, a port
// and percent escapes.
constexpr std::array<bool, 256> kHostTable = AlnumTable("!$%&'()*+,-.:;=[]_~");

bool ValidHostHeader(std::string_view h) {
  return std::all_of(h.begin(), h.end(),
                     [](char c) { return kHostTable[static_cast<unsigned char>(c)]; });
}

// An optional port: "" or ":" and digits.
bool ValidOptionalPort(std::string_view p) {
  if (p.empty()) return true;
  if (p[0] != ':') return false;
  return std::all_of(p.begin() + 1, p.end(), IsDigit);
}

// The host part of a target's authority: a name or an IP literal in brackets, then an
// optional port. Bytes above 0x7F pass (they may be escaped UTF-8 in the making).
bool ValidTargetHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return false;
    if (!ValidOptionalPort(host.substr(close + 1))) return false;
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!ValidOptionalPort(host.substr(colon))) return false;
  }
  for (char c : host) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || kHostTable[b] || c == '<' || c == '>' || c == '"') continue;
    return false;
  }
  return url::ValidEscapes(host);
}

// Moves `target`, in absolute form, past its scheme (a letter, then letters, digits, '+', '-',
// '.'), the colon and the "//" of an authority, which sets `hasAuthority`. False when there is
// no scheme, or nothing after it that a request's target may hold.
bool SkipScheme(std::string_view& target, bool& hasAuthority) {
  const std::string_view t = target;
  if (t.empty() || !IsAlpha(t[0])) return false;
  std::size_t i = 1;
  while (i < t.size() && IsSchemeByte(t[i])) ++i;
  if (i == t.size() || t[i] != ':') return false;
  target = t.substr(i + 1);
  if (target.substr(0, 2) == "//") {
    target.remove_prefix(2);
    hasAuthority = true;
    return true;
  }
  // A scheme with no slash after it ("a:b") is opaque, never a request's.
  return !target.empty() && target[0] == '/';
}

// Takes the authority off the front of `rest` (up to its first '/'), leaving the path, and
// returns the authority's host and port, without any user information before an '@'.
std::string_view TakeAuthority(std::string_view& rest) {
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  rest = slash == std::string_view::npos ? std::string_view(rest.data() + rest.size(), 0)
                                         : rest.substr(slash);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  return authority;
}

// Parses "HTTP/x.y" with one digit each.
bool ParseVersion(std::string_view v, std::uint8_t& major, std::uint8_t& minor) {
  if (v.size() != 8 || v.substr(0, 5) != "HTTP/" || v[6] != '.') return false;
  if (!IsDigit(v[5]) || !IsDigit(v[7])) return false;
  major = static_cast<std::uint8_t>(v[5] - '0');
  minor = static_cast<std::uint8_t>(v[7] - '0');
  return true;
}

// A Content-Length value: decimal digits only, at most 2^63 - 1.
bool ParseLength(std::string_view s, std::int64_t& n) {
  while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  if (s.empty()) return false;
  // The bound is checked before each step, so the value never wraps: a length read modulo
  // 2^64 would frame the body differently from a peer that reads it whole.
  std::int64_t v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    const int digit = c - '0';
    if (v > (INT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  n = v;
  return true;
}

// Whether any of the eight bytes of `w` is a control byte (below 0x20, or 0x7F). A byte that
// borrows in the subtraction is itself below 0x20, so no byte is reported that isn't one.
constexpr bool WordHasControl(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  const std::uint64_t below20 = (w - kOnes * 0x20) & ~w & kHighs;
  const std::uint64_t x = w ^ (kOnes * 0x7F);
  const std::uint64_t is7F = (x - kOnes) & ~x & kHighs;
  return (below20 | is7F) != 0;
}

bool HasControl(std::string_view v, bool allowTab) {
  std::size_t i = 0;
  // Eight bytes at a time while none is a control byte; the bytes of a word that holds one, and
  // the tail, are looked at one by one. With the case folding by table, 433 instructions less
  // per day query, 425 per creation (bench/RESULTS.md, "Instructions per request, change by
  // change", cc0c3ee).
  for (; i + 8 <= v.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, v.data() + i, sizeof w);
    if (WordHasControl(w)) break;
  }
  for (; i < v.size(); ++i) {
    const auto b = static_cast<unsigned char>(v[i]);
    if (IsControl(b) && !(allowTab && b == '\t')) return true;
  }
  return false;
}

}  // namespace

std::string_view RawAnswer(HeadError e) {
  switch (e) {
    case HeadError::kTooLarge:
      return kRawTooLarge;
    case HeadError::kMissingHost:
      return kRawMissingHost;
    case HeadError::kMalformedHost:
      return kRawMalformedHost;
    case HeadError::kInvalidHeaderName:
      return kRawInvalidName;
    case HeadError::kInvalidHeaderValue:
      return kRawInvalidValue;
    case HeadError::kVersionNotSupported:
      return kRawVersion;
    case HeadError::kUnsupportedTransferEncoding:
      return kRawEncoding;
    case HeadError::kNone:
    case HeadError::kBadRequest:
      break;
  }
  return kRawBadRequest;
}

void HeadParser::Reset() {
  status_ = Status::kNeedMore;
  error_ = HeadError::kNone;
  lineStart_ = 0;
  scanned_ = 0;
  haveRequestLine_ = false;
  method_ = target_ = rawPath_ = rawQuery_ = targetHost_ = Span{};
  major_ = minor_ = 0;
  fieldsStart_ = 0;
  known_ = KnownFields();
  head_.header = RequestHeader();
}

bool HeadParser::Started(std::string_view data) const {
  if (haveRequestLine_) return true;
  for (std::size_t i = lineStart_; i < data.size(); ++i) {
    if (data[i] != '\r' && data[i] != '\n') return true;
  }
  return false;
}

HeadParser::Status HeadParser::Fail(HeadError e) {
  status_ = Status::kError;
  error_ = e;
  return status_;
}

HeadParser::Status HeadParser::Parse(std::string_view data) {
  if (status_ != Status::kNeedMore) return status_;
  const std::size_t limit = std::min(data.size(), kMaxHeadBytes);
  while (scanned_ < limit) {
    const void* nl = std::memchr(data.data() + scanned_, '\n', limit - scanned_);
    if (nl == nullptr) {
      scanned_ = static_cast<std::uint32_t>(limit);
      break;
    }
    const std::size_t end = static_cast<const char*>(nl) - data.data();
    const std::size_t off = lineStart_;
    std::size_t len = end - off;
    if (len > 0 && data[end - 1] == '\r') --len;
    lineStart_ = scanned_ = static_cast<std::uint32_t>(end + 1);
    if (!haveRequestLine_) {
      if (len == 0) continue;  // blank lines before the request line are skipped
      if (!ParseRequestLine(data, off, len)) return Fail(HeadError::kBadRequest);
      haveRequestLine_ = true;
      fieldsStart_ = lineStart_;
      continue;
    }
    if (len == 0) return Finish(data, data.substr(fieldsStart_, off - fieldsStart_));
    if (!AddField(data, off, len)) return Fail(HeadError::kBadRequest);
  }
  if (data.size() >= kMaxHeadBytes) return Fail(HeadError::kTooLarge);
  return Status::kNeedMore;
}

bool HeadParser::ParseRequestLine(std::string_view data, std::size_t off, std::size_t len) {
  const std::string_view line = data.substr(off, len);
  const std::size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return false;
  const std::size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return false;
  if (!IsToken(line.substr(0, sp1))) return false;
  if (!ParseVersion(line.substr(sp2 + 1), major_, minor_)) return false;
  head_.http11 = major_ > 1 || (major_ == 1 && minor_ >= 1);
  method_ = {static_cast<std::uint32_t>(off), static_cast<std::uint32_t>(sp1)};
  target_ = {static_cast<std::uint32_t>(off + sp1 + 1), static_cast<std::uint32_t>(sp2 - sp1 - 1)};
  return ParseTarget(data);
}

bool HeadParser::ParseTarget(std::string_view data) {
  const std::string_view t = data.substr(target_.off, target_.len);
  if (t.empty() || HasControl(t, false)) return false;
  auto span = [&](std::string_view part) {
    return Span{static_cast<std::uint32_t>(part.data() - data.data()),
                static_cast<std::uint32_t>(part.size())};
  };
  rawQuery_ = Span{};
  targetHost_ = Span{};
  if (t == "*") {
    rawPath_ = span(t);
    return true;
  }
  std::string_view rest = t;
  const bool authorityOnly = data.substr(method_.off, method_.len) == "CONNECT" && t[0] != '/';
  bool hasAuthority = authorityOnly;
  if (!authorityOnly && t[0] != '/' && !SkipScheme(rest, hasAuthority)) return false;
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    rawQuery_ = span(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (hasAuthority) {
    const std::string_view authority = TakeAuthority(rest);
    if (!ValidTargetHost(authority)) return false;
    targetHost_ = span(authority);
  } else if (rest.empty() || rest[0] != '/') {
    return false;
  }
  if (!url::ValidEscapes(rest)) return false;
  rawPath_ = span(rest);
  return true;
}

namespace {

// Counts one more of a field up to 2, all that the checks tell apart; returns the count before.
std::uint8_t Count(std::uint8_t& n) {
  const std::uint8_t before = n;
  if (n < 2) ++n;
  return before;
}

}  // namespace

// Reads what one field line means for the head, as it comes: the fields the parser reads
// are noted by where their values stand, and the first field whose name or value is invalid.
// Nothing is kept for the others; they are read again, where they stand, once the head is done.
// Noting the fields as the lines come, in the one pass, matters: reading the lines again after
// the head cost the day query 11 008 instructions against 9 708 (bench/RESULTS.md, "Memory per
// request shape", "After").
bool HeadParser::AddField(std::string_view data, std::size_t off, std::size_t len) {
  const std::string_view line = data.substr(off, len);
  // A line that begins with a blank continues the previous field (obsolete line folding), or,
  // on the first line, hides a field name behind blanks: both are refused.
  if (IsBlank(line[0])) return false;
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = line.substr(0, colon);
  if (std::any_of(name.begin(), name.end(), IsBlank)) return false;
  const std::string_view value = TrimBlanks(line.substr(colon + 1));
  const Span at{static_cast<std::uint32_t>(value.data() - data.data()),
                static_cast<std::uint32_t>(value.size())};
  KnownFields& k = known_;
  const FieldKind kind = KindOf(name);
  switch (kind) {
    case FieldKind::kHost:
      if (Count(k.hosts) == 0) k.host = at;
      break;
    case FieldKind::kTransferEncoding:
      if (Count(k.encodings) == 0) k.encoding = at;
      return true;  // not passed on, so its bytes are not checked
    case FieldKind::kContentLength:
      if (Count(k.lengths) == 0) {
        k.length = at;
      } else if (value != data.substr(k.length.off, k.length.len)) {
        k.lengthsDiffer = true;
      }
      break;
    case FieldKind::kConnection:
      k.anyClose = k.anyClose || ListHasToken(value, "close");
      k.anyKeepAlive = k.anyKeepAlive || ListHasToken(value, "keep-alive");
      break;
    case FieldKind::kExpect:
      if (!k.haveExpect) {
        k.haveExpect = true;
        k.expect = at;
      }
      break;
    case FieldKind::kOther:
      break;
  }
  NoteBadField(kind, name, value);
  return true;
}

// Inline, so that it stays in the body of AddField, its one caller: as a call it cost about 13
// instructions more a field line.
inline void HeadParser::NoteBadField(FieldKind kind, std::string_view name,
                                     std::string_view value) {
  HeadError bad = HeadError::kNone;
  if (!IsToken(name)) {
    bad = HeadError::kInvalidHeaderName;
  } else if (HasControl(value, true)) {
    bad = HeadError::kInvalidHeaderValue;
  }
  KnownFields& k = known_;
  if (bad != HeadError::kNone) {
    if (k.firstBadField == HeadError::kNone) k.firstBadField = bad;
    if (kind != FieldKind::kContentLength && k.firstBadFieldButLength == HeadError::kNone) {
      k.firstBadFieldButLength = bad;
    }
  }
}

// The order of the checks is the precedence of the error answers: a head with several faults
// gets the answer of the first one checked.
HeadError HeadParser::Validate(std::string_view data, std::int64_t& length) const {
  const KnownFields& k = known_;
  auto view = [&](Span s) { return data.substr(s.off, s.len); };
  const bool atLeast11 = head_.http11;
  if (k.hosts > 1) return HeadError::kBadRequest;
  // An HTTP/1.0 request can't be chunked; its Transfer-Encoding is ignored.
  const bool chunked = atLeast11 && k.encodings > 0;
  if (chunked && (k.encodings != 1 || !EqualFold(view(k.encoding), "chunked"))) {
    return HeadError::kUnsupportedTransferEncoding;
  }
  if (k.lengthsDiffer) return HeadError::kBadRequest;
  length = 0;
  if (chunked) {
    length = -1;
  } else if (k.lengths > 0 && !ParseLength(view(k.length), length)) {
    return HeadError::kBadRequest;
  }
  if (major_ != 1) return HeadError::kVersionNotSupported;
  if (atLeast11 && k.hosts == 0 && view(method_) != "CONNECT") return HeadError::kMissingHost;
  if (k.hosts == 1 && !ValidHostHeader(view(k.host))) return HeadError::kMalformedHost;
  // A chunked body's lengths are not passed on, so their bytes don't count.
  return chunked ? k.firstBadFieldButLength : k.firstBadField;
}

void HeadParser::Fill(std::string_view data, std::string_view block) {
  const KnownFields& k = known_;
  auto view = [&](Span s) { return data.substr(s.off, s.len); };
  const bool chunked = head_.contentLength < 0;
  head_.header = FieldLinesHeader(block, chunked);
  head_.method = view(method_);
  head_.target = view(target_);
  head_.rawPath = view(rawPath_);
  head_.rawQuery = view(rawQuery_);
  head_.host = view(targetHost_.len > 0 ? targetHost_ : k.host);
  head_.protoMajor = major_;
  head_.protoMinor = minor_;
  if (head_.http11) {
    // A chunked body with a length as well may be an attempt to smuggle a second request past
    // a proxy that reads the length: serve this one and read nothing more.
    head_.closeRequested = k.anyClose || (chunked && k.lengths > 0);
    head_.keepAlive10 = false;
  } else {
    // An HTTP/1.0 message with a transfer coding has framing that can't be trusted: its
    // chunked data would otherwise be read as the next request.
    head_.keepAlive10 = k.anyKeepAlive && !k.anyClose && k.encodings == 0;
    head_.closeRequested = !head_.keepAlive10;
  }
  if (!k.haveExpect || k.expect.len == 0) {
    head_.expect = Expectation::kNone;
  } else {
    head_.expect =
        HasToken(view(k.expect), "100-continue") ? Expectation::kContinue : Expectation::kOther;
  }
  head_.size = lineStart_;
}

HeadParser::Status HeadParser::Finish(std::string_view data, std::string_view block) {
  if (const HeadError e = Validate(data, head_.contentLength); e != HeadError::kNone) {
    return Fail(e);
  }
  Fill(data, block);
  status_ = Status::kDone;
  return status_;
}

}  // namespace httpd
