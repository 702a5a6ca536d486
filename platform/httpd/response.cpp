#include "platform/httpd/response.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>

#include "platform/httpd/token.h"
#include "platform/timefmt/httpdate.h"
#include "platform/timefmt/second_cache.h"

namespace httpd {
namespace {

// The long bodies' buffers this thread keeps warm (kWarmBodies, kMaxWarmBody): each connection
// stays on one loop's thread, so a buffer goes back to the loop it came from.
std::vector<std::string>& WarmBodies() {
  thread_local std::vector<std::string> warm;
  return warm;
}

// The smallest warm buffer with room for `bytes`, emptied; else an empty string.
std::string TakeWarmBody(std::size_t bytes) {
  std::vector<std::string>& warm = WarmBodies();
  auto best = warm.end();
  for (auto it = warm.begin(); it != warm.end(); ++it) {
    if (it->capacity() >= bytes && (best == warm.end() || it->capacity() < best->capacity())) {
      best = it;
    }
  }
  if (best == warm.end()) return {};
  std::string buffer = std::move(*best);
  warm.erase(best);
  buffer.clear();
  return buffer;
}

// Keeps `body`'s buffer warm when it is small enough and there is room; else it is freed.
void KeepWarmBody(std::string body) {
  std::vector<std::string>& warm = WarmBodies();
  if (body.capacity() > kMaxWarmBody) return;
  if (warm.size() < kWarmBodies) {
    warm.push_back(std::move(body));
    return;
  }
  // Full: the smallest makes room for a larger one, so the warm set follows the largest answers.
  auto smallest = std::min_element(warm.begin(), warm.end(), [](const auto& a, const auto& b) {
    return a.capacity() < b.capacity();
  });
  if (smallest->capacity() < body.capacity()) *smallest = std::move(body);
}

bool BodyAllowed(int status) {
  return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

void AppendInt(std::string& out, std::uint64_t v, int base = 10) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, base);
  out.append(buf, r.ptr);
}

// Appends a header value with line breaks made blanks and blanks trimmed at both ends, so a
// value can never end the line it stands on.
void AppendValue(std::string& out, std::string_view v) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!v.empty() && space(v.front())) v.remove_prefix(1);
  while (!v.empty() && space(v.back())) v.remove_suffix(1);
  std::size_t from = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\r' && v[i] != '\n') continue;
    out.append(v, from, i - from);
    out += ' ';
    from = i + 1;
  }
  out.append(v, from);
}

// Sorts header fields by name, keeping the order of equal names. A head has few fields: an
// insertion sort needs no buffer from the heap, which the general stable sort takes
// (kInsertionSortFields says what that buys).
void SortByName(std::vector<const std::pair<std::string, std::string>*>& fields) {
  auto less = [](const auto* a, const auto* b) { return a->first < b->first; };
  if (fields.size() > kInsertionSortFields) {
    std::stable_sort(fields.begin(), fields.end(), less);
    return;
  }
  for (std::size_t i = 1; i < fields.size(); ++i) {
    const auto* f = fields[i];
    std::size_t j = i;
    for (; j > 0 && less(f, fields[j - 1]); --j) fields[j] = fields[j - 1];
    fields[j] = f;
  }
}

// What the handler's Connection fields say: whether it set one, and whether any of them lists
// "close", read as the request's are (ListHasToken), so that both sides agree on what closes.
struct OwnConnection {
  bool present = false;
  bool close = false;
};

OwnConnection ReadConnection(const Header& h) {
  OwnConnection c;
  for (const auto& [name, value] : h.fields()) {
    if (!EqualFold(name, "Connection")) continue;
    c.present = true;
    c.close = c.close || ListHasToken(value, "close");
  }
  return c;
}

bool ParseDeclaredLength(std::string_view s, std::int64_t& n) {
  if (s.empty() || s.size() > 19) return false;
  std::int64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v < 0) return false;
  n = v;
  return true;
}

}  // namespace

std::string_view StatusText(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

std::string_view CurrentHttpDate() {
  thread_local timefmt::SecondCache<timefmt::AppendHttpDate> date;
  return date.Text(std::chrono::system_clock::now());
}

Header& ResponseBuffer::header() { return header_; }

void ResponseBuffer::WriteHeader(int statusCode) {
  if (wroteHeader_) return;
  wroteHeader_ = true;
  if (statusCode < 100 || statusCode > 999) {
    valid_ = false;
    return;
  }
  status_ = statusCode;
  if (const std::string_view cl = header_.Get("Content-Length"); header_.Has("Content-Length")) {
    if (!ParseDeclaredLength(TrimBlanks(cl), declared_)) {
      declared_ = -1;
      header_.Del("Content-Length");
    }
  }
  // The head goes out with the fields as they are now: later changes are not made.
  header_.frozen_ = true;
}

bool ResponseBuffer::Admit(std::size_t n) {
  if (!wroteHeader_) WriteHeader(200);
  if (!valid_ || !BodyAllowed(status_) || n == 0) return false;
  written_ += static_cast<std::int64_t>(n);
  if (declared_ >= 0 && written_ > declared_) {
    overrun_ = true;
    return false;
  }
  return !isHead_;
}

void ResponseBuffer::Write(std::string_view data) {
  if (!Admit(data.size())) return;
  body_.append(data);
  NoteFlushes(data.size());
}

void ResponseBuffer::WriteOwned(std::string data) {
  if (!Admit(data.size())) return;
  const std::size_t n = data.size();
  if (body_.empty()) {
    body_.swap(data);
  } else {
    body_.append(data);
  }
  NoteFlushes(n);
}

std::size_t ResponseBuffer::ReservedFor(std::size_t bytes) {
  return bytes + std::min(kAnswerFraming, SIZE_MAX - bytes);
}

bool ResponseBuffer::TryReserve(std::size_t bytes) {
  if (grant_ == nullptr) return true;
  const std::size_t total = ReservedFor(bytes);
  if (total <= grant_->bytes()) {
    grant_->SetTo(total);
    return true;
  }
  return grant_->TryGrowTo(total);
}

std::string ResponseBuffer::BodyBuffer(std::size_t bytes) {
  std::string buffer = TakeWarmBody(bytes);
  buffer.reserve(bytes);
  return buffer;
}

asio::awaitable<void> ResponseBuffer::Reserve(std::size_t bytes) {
  if (TryReserve(bytes)) co_return;
  co_await grant_->GrowTo(ReservedFor(bytes), otherGrants_[0]->bytes() + otherGrants_[1]->bytes());
}

void ResponseBuffer::UseGrants(Grant& answer, const Grant& head, const Grant& request) {
  grant_ = &answer;
  otherGrants_[0] = &head;
  otherGrants_[1] = &request;
}

void ResponseBuffer::NoteFlushes(std::size_t n) {
  if (declared_ >= 0) return;
  // The chunks a long body goes out in are the ones a 2048-byte buffer in front of the socket
  // would send: it fills, goes out when full, and a write that doesn't fit it empty goes out
  // whole (why the boundaries matter: see flushes_).
  while (n > kMaxBufferedBody - buffered_) {
    if (buffered_ == 0) {
      flushes_.push_back(n);
      return;
    }
    n -= kMaxBufferedBody - buffered_;
    flushes_.push_back(kMaxBufferedBody);
    buffered_ = 0;
  }
  buffered_ += n;
}

void ResponseBuffer::Reset(bool isHead) {
  header_.frozen_ = false;
  header_.Clear();
  wroteHeader_ = false;
  valid_ = true;
  isHead_ = isHead;
  status_ = 200;
  declared_ = -1;
  written_ = 0;
  overrun_ = false;
  body_.clear();
  flushes_.clear();
  buffered_ = 0;
  out_.clear();
}

void ResponseBuffer::Trim() {
  // The handler's fields: a list that many of them grew goes back, as the buffers do.
  header_.frozen_ = false;
  header_.Trim();
  if (body_.capacity() > kKeptAnswerBytes) KeepWarmBody(std::move(body_));
  if (out_.capacity() > kKeptAnswerBytes) std::string().swap(out_);
  if (flushes_.capacity() > kKeptChunkSizes) std::vector<std::size_t>().swap(flushes_);
  if (sorted_.capacity() > kKeptSortedFields) {
    std::vector<const std::pair<std::string, std::string>*>().swap(sorted_);
  }
  // After the memory it counted has gone.
  if (grant_ != nullptr) grant_->Release();
}

void ResponseBuffer::SettleGrant(const Wire& wire) {
  if (grant_ == nullptr) return;
  const std::size_t size = wire.head.size() + wire.body.size() + wire.tail.size();
  // A long answer is counted while it goes out, so that others wait until it has gone; an
  // everyday one is the connection's own, and gives back what its handler reserved.
  if (size > kConnAllowance) {
    grant_->SetTo(size);
  } else {
    grant_->Release();
  }
}

void ResponseBuffer::Settle(const AnswerContext& ctx) {
  if (!wroteHeader_) WriteHeader(200);
  Plan& p = plan_;
  p = Plan{};
  p.http11 = ctx.http11;
  p.bodyAllowed = BodyAllowed(status_);
  const bool big = static_cast<std::uint64_t>(written_) > kMaxBufferedBody;
  p.writesLength = declared_ < 0 && p.bodyAllowed && !big && (!isHead_ || written_ > 0);
  const bool hasLength = declared_ >= 0 || p.writesLength;
  p.sendsBody = p.bodyAllowed && !isHead_;
  p.chunked = p.sendsBody && !hasLength && ctx.http11;
  // A body shorter than the length the handler declared leaves the client waiting for the
  // rest: the connection ends rather than let it read the next answer as this one's body.
  p.lengthBroken = p.sendsBody && declared_ >= 0 && (written_ != declared_ || overrun_);
  const OwnConnection own = ReadConnection(header_);
  bool close = ctx.mustClose || own.close;
  if (!ctx.http11 && !(ctx.keepAlive10 && (isHead_ || hasLength || !p.bodyAllowed))) close = true;
  if (p.sendsBody && !hasLength && !ctx.http11) close = true;  // the body ends with the connection
  if (close) {
    PlanClose(own.close);
  } else if (!ctx.http11 && ctx.keepAlive10 && !own.present) {
    p.connection = "keep-alive";
  }
}

void ResponseBuffer::PlanClose(bool handlerSaid) {
  plan_.close = true;
  plan_.dropConnection = !handlerSaid;
  plan_.connection = plan_.http11 && !handlerSaid ? "close" : "";
}

void ResponseBuffer::CloseAfter() {
  // An answer that stays open has no Connection field of the handler's that says "close".
  if (!plan_.close) PlanClose(false);
}

void ResponseBuffer::CloseUnread() {
  plan_.close = true;
  plan_.dropConnection = true;
  plan_.connection = "close";
}

Wire ResponseBuffer::Finish(std::string_view date) {
  const Plan& plan = plan_;
  out_.clear();
  AppendHead(date);
  Wire w;
  w.close = plan.close || plan.lengthBroken;
  if (plan.sendsBody) {
    if (plan.chunked && OneChunk()) {
      AppendInt(out_, body_.size(), 16);
      out_ += "\r\n";
      w.body = body_;
      w.tail = "\r\n0\r\n\r\n";
    } else if (plan.chunked) {
      AppendChunkedBody();
    } else {
      w.body = body_;
    }
  }
  w.head = out_;
  SettleGrant(w);
  return w;
}

bool ResponseBuffer::SendsField(std::string_view name) const {
  if (!IsToken(name)) return false;  // a name that would break the head
  if (EqualFold(name, "Transfer-Encoding")) return false;
  if (EqualFold(name, "Content-Length")) return plan_.bodyAllowed && !plan_.chunked;
  if (EqualFold(name, "Content-Type")) return status_ != 304;
  if (EqualFold(name, "Connection")) return !plan_.dropConnection;
  return true;
}

void ResponseBuffer::AppendHead(std::string_view date) {
  out_ += plan_.http11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  AppendInt(out_, static_cast<std::uint64_t>(status_));
  if (const std::string_view text = StatusText(status_); !text.empty()) {
    out_ += ' ';
    out_ += text;
  } else {
    out_ += " status code ";
    AppendInt(out_, static_cast<std::uint64_t>(status_));
  }
  out_ += "\r\n";

  sorted_.clear();
  for (const auto& f : header_.fields()) {
    if (SendsField(f.first)) sorted_.push_back(&f);
  }
  SortByName(sorted_);
  for (const auto* f : sorted_) {
    out_ += f->first;
    out_ += ": ";
    AppendValue(out_, f->second);
    out_ += "\r\n";
  }

  if (!header_.Has("Date")) {
    out_ += "Date: ";
    out_ += date;
    out_ += "\r\n";
  }
  if (plan_.writesLength) {
    out_ += "Content-Length: ";
    AppendInt(out_, static_cast<std::uint64_t>(written_));
    out_ += "\r\n";
  }
  if (!plan_.connection.empty()) {
    out_ += "Connection: ";
    out_ += plan_.connection;
    out_ += "\r\n";
  }
  if (plan_.chunked) out_ += "Transfer-Encoding: chunked\r\n";
  out_ += "\r\n";
}

void ResponseBuffer::AppendChunkedBody() {
  std::size_t pos = 0;
  auto chunk = [&](std::size_t n) {
    AppendInt(out_, n, 16);
    out_ += "\r\n";
    out_.append(body_, pos, n);
    out_ += "\r\n";
    pos += n;
  };
  for (std::size_t n : flushes_) chunk(n);
  if (buffered_ > 0) chunk(buffered_);
  out_ += "0\r\n\r\n";
}

}  // namespace httpd
