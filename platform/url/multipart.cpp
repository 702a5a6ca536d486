#include "platform/url/multipart.h"

#include <algorithm>
#include <optional>

#include "platform/url/mediatype_internal.h"

namespace url {
namespace {

// Keeps maxMemory + kFieldAllowance and the sums compared with it far from overflowing.
constexpr std::int64_t kMaxMemoryLimit = std::int64_t{1} << 60;

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool HasParam(const Params& params, std::string_view name) {
  for (const auto& p : params) {
    if (p.first == name) return true;
  }
  return false;
}

}  // namespace

MultipartForm::MultipartForm(std::string boundary, std::int64_t maxMemory)
    : delimiter_("\n--" + boundary),
      maxMemory_(std::clamp<std::int64_t>(maxMemory, 0, kMaxMemoryLimit)) {
  if (boundary.empty() || boundary.size() > kMaxBoundary) {
    state_ = State::kFailed;
    return;
  }
  // The first boundary line may open the body; a line end in front makes it look like any other.
  buf_ = "\n";
}

bool MultipartForm::Feed(std::string_view chunk) {
  if (state_ == State::kFailed) return false;
  if (state_ == State::kEpilogue) return true;
  buf_.append(chunk);
  while (Step()) {
  }
  if (state_ == State::kFailed) return false;
  // Drop consumed bytes only once they make up half the buffer, so that a header line that
  // arrives a byte at a time is not moved again on every byte.
  if (pos_ > 0 && pos_ >= buf_.size() / 2) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  return true;
}

bool MultipartForm::Finish() {
  if (state_ == State::kEpilogue) return true;
  return Fail();
}

// Consumes what it can of the buffered bytes. Returns true when it made progress and may make
// more; false when it needs more input, failed or reached the epilogue.
bool MultipartForm::Step() {
  const std::string_view in = std::string_view(buf_).substr(pos_);
  switch (state_) {
    case State::kPreamble:
      return StepPreamble(in);
    case State::kDelimiterEnd:
      return StepDelimiterEnd(in);
    case State::kPadding:
      return StepPadding(in);
    case State::kHeaders:
      return StepHeaders(in);
    case State::kContent:
      return StepContent(in);
    case State::kEpilogue:
    case State::kFailed:
      return false;
  }
  return false;
}

bool MultipartForm::StepPreamble(std::string_view in) {
  const std::size_t at = in.find(delimiter_);
  if (at == std::string_view::npos) {
    // Keep only what may be the start of a boundary line.
    if (in.size() >= delimiter_.size()) pos_ += in.size() - (delimiter_.size() - 1);
    return false;
  }
  pos_ += at + delimiter_.size();
  partHeaderBytes_ = 0;
  state_ = State::kDelimiterEnd;
  return true;
}

bool MultipartForm::StepDelimiterEnd(std::string_view in) {
  if (in.empty()) return false;
  if (in[0] != '-') {
    state_ = State::kPadding;
    return true;
  }
  if (in.size() < 2) return false;
  if (in[1] != '-') return Fail();
  // The epilogue is ignored: nothing more is kept.
  state_ = State::kEpilogue;
  std::string().swap(buf_);
  pos_ = 0;
  return false;
}

bool MultipartForm::StepPadding(std::string_view in) {
  std::size_t i = 0;
  while (i < in.size() && (in[i] == ' ' || in[i] == '\t')) ++i;
  pos_ += i;
  if (!CountHeaderBytes(i)) return false;
  in.remove_prefix(i);
  if (in.empty()) return false;
  if (in[0] == '\n') {
    pos_ += 1;
    return EnterPart();
  }
  if (in[0] != '\r') return Fail();
  if (in.size() < 2) return false;
  if (in[1] != '\n') return Fail();
  pos_ += 2;
  return EnterPart();
}

bool MultipartForm::EnterPart() {
  if (++parts_ > kMaxParts) return Fail();
  headerLines_.clear();
  state_ = State::kHeaders;
  return true;
}

bool MultipartForm::StepHeaders(std::string_view in) {
  const std::size_t nl = in.find('\n', scanned_);
  if (nl == std::string_view::npos) {
    // The line so far already counts: it only grows until its line end comes.
    if (partHeaderBytes_ + in.size() > kMaxHeaderBytes) return Fail();
    scanned_ = in.size();
    return false;
  }
  if (!CountHeaderBytes(nl + 1)) return false;
  pos_ += nl + 1;
  scanned_ = 0;
  std::string_view line = in.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return StartContent();
  if (line[0] == ' ' || line[0] == '\t') {
    // A folded header: the continuation of the previous line.
    if (headerLines_.empty()) return Fail();
    headerLines_.back() += line;
    return true;
  }
  headerLines_.emplace_back(line);
  return true;
}

bool MultipartForm::StartContent() {
  std::optional<std::string_view> disposition;
  for (const std::string& line : headerLines_) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return Fail();
    const std::string_view name = TrimBlanks(std::string_view(line).substr(0, colon));
    std::size_t end = 0;
    if (name.empty() || ReadToken(name, end).size() != name.size()) return Fail();
    if (!disposition && EqualsIgnoreCase(name, "content-disposition")) {
      disposition = TrimBlanks(std::string_view(line).substr(colon + 1));
    }
  }
  SortPart(disposition.value_or(""));
  headerLines_.clear();
  state_ = State::kContent;
  return true;
}

// Sets kind_ and name_ from the part's Content-Disposition value. A disposition that is missing,
// of another type or malformed leaves the part without a name, so it is skipped; so is a file.
void MultipartForm::SortPart(std::string_view disposition) {
  kind_ = PartKind::kSkipped;
  name_.clear();
  value_.clear();
  std::size_t pos = 0;
  if (!EqualsIgnoreCase(ReadToken(disposition, pos), "form-data")) return;
  Params params;
  if (!ParseParams(disposition, pos, params)) return;
  for (auto& [n, v] : params) {
    if (n == "name") name_ = std::move(v);
  }
  if (name_.empty()) return;
  if (HasParam(params, "filename") || HasParam(params, "filename*")) return;
  kind_ = PartKind::kField;
}

bool MultipartForm::StepContent(std::string_view in) {
  const std::size_t at = in.find(delimiter_);
  if (at == std::string_view::npos) {
    // Hold back what may be the start of a boundary line, with the CR that may precede it.
    if (in.size() <= delimiter_.size()) return false;
    const std::size_t n = in.size() - delimiter_.size();
    pos_ += n;
    TakeContent(in.substr(0, n));  // on failure the state says so
    return false;
  }
  std::size_t end = at;
  if (end > 0 && in[end - 1] == '\r') --end;
  if (!TakeContent(in.substr(0, end))) return false;
  EndPart();
  pos_ += at + delimiter_.size();
  partHeaderBytes_ = 0;
  state_ = State::kDelimiterEnd;
  return true;
}

bool MultipartForm::TakeContent(std::string_view bytes) {
  if (kind_ != PartKind::kField) return true;
  if (fieldBytes_ + static_cast<std::int64_t>(bytes.size()) > maxMemory_ + kFieldAllowance) {
    return Fail();
  }
  fieldBytes_ += static_cast<std::int64_t>(bytes.size());
  value_.append(bytes);
  return true;
}

std::size_t MultipartForm::held() const {
  std::size_t n = buf_.capacity() + name_.capacity() + value_.capacity() +
                  headerLines_.capacity() * sizeof(std::string) +
                  values_.pairs().capacity() * sizeof(Values::Pair);
  for (const std::string& line : headerLines_) n += line.capacity();
  for (const Values::Pair& p : values_.pairs()) n += p.first.capacity() + p.second.capacity();
  return n;
}

bool MultipartForm::Kept(std::string_view name) const {
  if (keep_.empty()) return true;
  return std::find(keep_.begin(), keep_.end(), name) != keep_.end() && !values_.Has(name);
}

void MultipartForm::EndPart() {
  if (kind_ == PartKind::kField && Kept(name_)) values_.Add(std::move(name_), std::move(value_));
  kind_ = PartKind::kSkipped;
  name_.clear();
  value_.clear();
}

// Counts `n` more header bytes of the current part (padding of its boundary line included)
// against the per-part limit and the memory of the form.
bool MultipartForm::CountHeaderBytes(std::size_t n) {
  partHeaderBytes_ += n;
  fieldBytes_ += static_cast<std::int64_t>(n);
  if (partHeaderBytes_ > kMaxHeaderBytes || fieldBytes_ > maxMemory_ + kFieldAllowance) {
    return Fail();
  }
  return true;
}

// Gives up on the body: no values, and nothing more held.
bool MultipartForm::Fail() {
  state_ = State::kFailed;
  values_.clear();
  std::string().swap(buf_);
  pos_ = 0;
  scanned_ = 0;
  headerLines_.clear();
  name_.clear();
  value_.clear();
  return false;
}

}  // namespace url
