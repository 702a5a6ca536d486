#include "platform/httpd/fields.h"

#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/httpd/token.h"

namespace httpd {

namespace {

// One field line without its line end, split into its name (before the first colon) and its
// value (after it, blanks and tabs trimmed). REQUIRES: `line` holds a colon.
std::pair<std::string_view, std::string_view> SplitFieldLine(std::string_view line) {
  const std::size_t colon = line.find(':');
  return {line.substr(0, colon), TrimBlanks(line.substr(colon + 1))};
}

// The next line of `block` from `pos` on, without its LF or CRLF, and `pos` moved past it.
// REQUIRES: pos < block.size() and the line ends in LF.
std::string_view NextLine(std::string_view block, std::size_t& pos) {
  const char* start = block.data() + pos;
  const auto* nl = static_cast<const char*>(std::memchr(start, '\n', block.size() - pos));
  std::size_t len = static_cast<std::size_t>(nl - start);
  pos += len + 1;
  if (len > 0 && start[len - 1] == '\r') --len;
  return std::string_view(start, len);
}

// Whether fields of `kind` are passed on: those the parsed head says instead are not.
bool Passes(FieldKind kind, bool chunked) {
  switch (kind) {
    case FieldKind::kHost:
    case FieldKind::kTransferEncoding:
      return false;
    case FieldKind::kContentLength:
      return !chunked;
    default:
      return true;
  }
}

// The line of the first field of `lines` passed on named `name`, without its line end.
std::optional<std::string_view> FindLine(std::string_view lines, bool chunked,
                                         std::string_view name) {
  if (!Passes(KindOf(name), chunked)) return std::nullopt;
  // Repeated Content-Length values are all equal (the parser refuses others), so the first
  // line of a name is the one passed on.
  for (std::size_t pos = 0; pos < lines.size();) {
    const std::string_view line = NextLine(lines, pos);
    // Names of another length are passed over without a closer look.
    if (line.size() <= name.size() || line[name.size()] != ':') continue;
    if (EqualFold(line.substr(0, name.size()), name)) return line;
  }
  return std::nullopt;
}

}  // namespace

// Told apart by length first: most names are none of these and cost one switch. Reading a
// field's meaning once, this way, took 342 instructions off a creation (bench/RESULTS.md,
// "Instructions per request, change by change", 433228d).
FieldKind KindOf(std::string_view name) {
  auto is = [name](std::string_view known) { return EqualFold(name, known); };
  switch (name.size()) {
    case 4:
      return is("Host") ? FieldKind::kHost : FieldKind::kOther;
    case 6:
      return is("Expect") ? FieldKind::kExpect : FieldKind::kOther;
    case 10:
      return is("Connection") ? FieldKind::kConnection : FieldKind::kOther;
    case 14:
      return is("Content-Length") ? FieldKind::kContentLength : FieldKind::kOther;
    case 17:
      return is("Transfer-Encoding") ? FieldKind::kTransferEncoding : FieldKind::kOther;
    default:
      return FieldKind::kOther;
  }
}

RequestHeader FieldLinesHeader(std::string_view block, bool chunked) {
  return RequestHeader(block, chunked);
}

std::string_view RequestHeader::Get(std::string_view name) const {
  const std::optional<std::string_view> line = FindLine(lines_, chunked_, name);
  return line ? SplitFieldLine(*line).second : std::string_view();
}

bool RequestHeader::Has(std::string_view name) const {
  return FindLine(lines_, chunked_, name).has_value();
}

RequestHeader::const_iterator::const_iterator(std::string_view lines, bool chunked, std::size_t pos)
    : lines_(lines), at_(pos), next_(pos), chunked_(chunked) {
  Advance();
}

// One step of the walk: the first field passed on whose line begins at `next_` or later, with
// `at_` where its line begins; at the end, `at_` is the lines' size and the field empty.
// `lengthSeen_` carries from step to step whether a Content-Length was passed on already.
void RequestHeader::const_iterator::Advance() {
  while (next_ < lines_.size()) {
    at_ = next_;
    field_ = SplitFieldLine(NextLine(lines_, next_));
    const FieldKind kind = KindOf(field_.first);
    if (!Passes(kind, chunked_)) continue;
    if (kind == FieldKind::kContentLength) {
      if (lengthSeen_) continue;  // the first of the equal lengths stands for them all
      lengthSeen_ = true;
    }
    return;
  }
  at_ = next_ = lines_.size();
  field_ = {};
}

}  // namespace httpd
