#include "platform/httpd/fields.h"

#include <cstring>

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

bool FieldLines::Passes(FieldKind kind) const {
  switch (kind) {
    case FieldKind::kHost:
    case FieldKind::kTransferEncoding:
      return false;
    case FieldKind::kContentLength:
      return !chunked_;
    default:
      return true;
  }
}

std::optional<std::string_view> FieldLines::FindLine(std::string_view name) const {
  if (!Passes(KindOf(name))) return std::nullopt;
  // Repeated Content-Length values are all equal (the parser refuses others), so the first
  // line of a name is the one passed on.
  for (std::size_t pos = 0; pos < block_.size();) {
    const std::string_view line = NextLine(block_, pos);
    // Names of another length are passed over without a closer look.
    if (line.size() <= name.size() || line[name.size()] != ':') continue;
    if (EqualFold(line.substr(0, name.size()), name)) return line;
  }
  return std::nullopt;
}

std::string_view FieldLines::Get(std::string_view name) const {
  const std::optional<std::string_view> line = FindLine(name);
  return line ? SplitFieldLine(*line).second : std::string_view();
}

bool FieldLines::Has(std::string_view name) const { return FindLine(name).has_value(); }

std::size_t FieldLines::NextField(std::size_t& pos, bool& lengthSeen, Field& field) const {
  while (pos < block_.size()) {
    const std::size_t at = pos;
    field = SplitFieldLine(NextLine(block_, pos));
    const FieldKind kind = KindOf(field.first);
    if (!Passes(kind)) continue;
    if (kind == FieldKind::kContentLength) {
      if (lengthSeen) continue;  // the first of the equal lengths stands for them all
      lengthSeen = true;
    }
    return at;
  }
  pos = block_.size();
  field = {};
  return pos;
}

}  // namespace httpd
