#include "internal/http/decode.h"

#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include "platform/json/reader.h"
#include "platform/url/mediatype.h"
#include "platform/url/multipart.h"
#include "platform/url/query.h"

namespace http {
namespace {

// Where a body is read to, piece by piece: a small buffer in place, enough for the short bodies
// most requests carry, and a larger one on the heap once a read fills the small one. It lives in
// a coroutine frame, and Asio reuses a finished frame's memory only when the frame is small.
class ChunkBuffer {
 public:
  std::span<char> span() {
    return large_ ? std::span<char>(large_.get(), kLargeSize) : std::span<char>(small_);
  }
  // Takes the count the last read into span() gave; returns those bytes, which stay valid until
  // the next read.
  std::string_view filled(std::size_t n) {
    const std::string_view got(span().data(), n);
    if (!large_ && n == small_.size()) large_ = std::make_unique<char[]>(kLargeSize);
    return got;
  }

 private:
  static constexpr std::size_t kLargeSize = 16384;
  std::array<char, 256> small_;
  std::unique_ptr<char[]> large_;
};

bool hasFormBodyMethod(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

struct BodyText {
  std::string data;
  bool tooLarge = false;
};

// Reads the body up to `limit` bytes; tooLarge tells that more followed.
asio::awaitable<BodyText> readBody(httpd::Request& r, std::size_t limit) {
  BodyText body;
  ChunkBuffer buf;
  for (;;) {
    const std::size_t n = co_await r.body->Read(buf.span());
    const std::string_view got = buf.filled(n);
    if (got.empty()) break;
    if (body.data.size() + got.size() > limit) {
      body.tooLarge = true;
      body.data.clear();
      break;
    }
    body.data.append(got);
  }
  co_return body;
}

// The url-encoded body joins the form when the method carries one. Returns the body's error.
asio::awaitable<std::string> readFormBody(httpd::Request& r, url::Values& form) {
  if (!hasFormBodyMethod(r.method)) co_return std::string();
  BodyText body = co_await readBody(r, kMaxFormBody);
  if (body.tooLarge) co_return std::string("http: POST too large");
  co_return url::ParseQuery(body.data, form);
}

// The form of decodeRequest: body values first, then the query's; the body's error wins.
asio::awaitable<std::string> parseForm(httpd::Request& r, url::Values& form) {
  std::string bodyErr = co_await readFormBody(r, form);
  std::string queryErr = url::ParseQuery(r.rawQuery, form);
  co_return bodyErr.empty() ? queryErr : bodyErr;
}

// The JSON fields of a request record; kept in the reading coroutine's frame.
using RecordFields = std::array<json::Field, 3>;

// Reads the first JSON value of the body into `fields`.
asio::awaitable<std::string> decodeJSON(httpd::Request& r, std::string_view recordName,
                                        RecordFields fields) {
  json::FirstValueReader reader;
  ChunkBuffer buf;
  bool firstPiece = true;
  json::FirstValueReader::Status status = json::FirstValueReader::Status::kMore;
  while (status == json::FirstValueReader::Status::kMore) {
    const std::size_t n = co_await r.body->Read(buf.span());
    const std::string_view got = buf.filled(n);
    // Most bodies are one small flat object that comes in one piece: read in a single pass.
    if (firstPiece && json::DecodeSimpleRecord(got, fields)) co_return std::string();
    firstPiece = false;
    status = got.empty() ? reader.Finish() : reader.Feed(got);
  }
  if (status == json::FirstValueReader::Status::kError) co_return reader.error();
  co_return json::DecodeRecord(reader.value(), recordName, fields);
}

bool isFormBody(const httpd::Request& r) { return r.header.Get("Content-Type") == kFormMediaType; }

// Adds the fields of a well-formed multipart/form-data body; a malformed one adds nothing.
asio::awaitable<void> readMultipartFields(httpd::Request& r, std::string boundary,
                                          url::Values& form) {
  url::MultipartForm multipart{std::move(boundary), kMaxMultipartMemory};
  ChunkBuffer buf;
  for (;;) {
    const std::size_t n = co_await r.body->Read(buf.span());
    const std::string_view got = buf.filled(n);
    if (got.empty()) break;
    if (!multipart.Feed(got)) co_return;
  }
  if (r.body->failed() || !multipart.Finish()) co_return;
  for (const auto& [key, value] : multipart.values().pairs()) form.Add(key, value);
}

enum class IntParse { kOk, kSyntax, kRange };

// An optional sign and decimal digits. On kRange `out` is the bound that was passed, reported
// as soon as the digits pass it, whatever follows.
IntParse parseDecimal(std::string_view s, std::int64_t& out) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return IntParse::kSyntax;
  // The magnitude is gathered as a negative number, whose range also holds INT64_MIN.
  std::int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return IntParse::kSyntax;
    const int digit = c - '0';
    if (n < (kMin + digit) / 10) {
      out = negative ? kMin : kMax;
      return IntParse::kRange;
    }
    n = n * 10 - digit;
    // 2^63 itself passes the positive range, though its negative fits.
    if (!negative && n == kMin) {
      out = kMax;
      return IntParse::kRange;
    }
  }
  out = negative ? n : -n;
  return IntParse::kOk;
}

// The form of a create or update request; `idKey` names the form value read into `v.*id`.
template <class Record>
asio::awaitable<std::string> decodeForm(httpd::Request& r, Record& v, std::int64_t Record::*id,
                                        std::string_view idKey) {
  url::Values form;
  std::string err = co_await parseForm(r, form);
  if (!err.empty()) co_return err;
  v.*id = formInt(form.Get(idKey));
  v.Date = form.Get("date");
  v.Title = form.Get("title");
  co_return std::string();
}

}  // namespace

// decodeRequest is no coroutine of its own: it hands back the one that reads the body, so that
// a request costs one frame less.
asio::awaitable<std::string> decodeRequest(httpd::Request& r, calendar::CreateEventRequest& v) {
  if (isFormBody(r)) return decodeForm(r, v, &calendar::CreateEventRequest::UserID, "user_id");
  return decodeJSON(r, "CreateEventRequest",
                    {{{"user_id", &v.UserID, nullptr},
                      {"date", nullptr, &v.Date},
                      {"title", nullptr, &v.Title}}});
}

asio::awaitable<std::string> decodeRequest(httpd::Request& r, calendar::UpdateEventRequest& v) {
  if (isFormBody(r)) return decodeForm(r, v, &calendar::UpdateEventRequest::ID, "id");
  // An update names its event under "user_id" in JSON; "id" is no key of the record.
  return decodeJSON(r, "UpdateEventRequest",
                    {{{"user_id", &v.ID, nullptr},
                      {"date", nullptr, &v.Date},
                      {"title", nullptr, &v.Title}}});
}

asio::awaitable<url::Values> readDeleteForm(httpd::Request& r) {
  url::Values form;
  const std::string_view contentType = r.header.Get("Content-Type");
  if (url::IsUrlEncodedForm(contentType)) co_await readFormBody(r, form);
  url::ParseQuery(r.rawQuery, form);
  if (std::optional<std::string> boundary = url::MultipartFormBoundary(contentType)) {
    co_await readMultipartFields(r, std::move(*boundary), form);
  }
  co_return form;
}

std::int64_t formInt(std::string_view s) {
  std::int64_t n = 0;
  return parseDecimal(s, n) == IntParse::kSyntax ? 0 : n;
}

bool parseInt64(std::string_view s, std::int64_t& out) {
  std::int64_t n = 0;
  if (parseDecimal(s, n) != IntParse::kOk) return false;
  out = n;
  return true;
}

namespace {

// Reads the owner and the day of a period query from their decoded values.
const calendar::StoreError* readQueryParams(std::string_view userID, std::string_view day,
                                            QueryParams& out) {
  if (!parseInt64(userID, out.userID)) return &calendar::ErrInvalidInput;
  const std::optional<std::chrono::sys_days> date = calendar::ParseDate(day);
  if (!date) return &calendar::ErrInvalidInput;
  out.date = *date;
  return nullptr;
}

// A query without escapes, '+' or ';' decodes to itself and drops no pair: the first values of
// "user_id" and "date" are then found where they are written. False for any other query.
bool findPlainQueryParams(std::string_view query, std::string_view& userID, std::string_view& day) {
  for (const char c : query) {
    if (c == '%' || c == '+' || c == ';') return false;
  }
  bool haveUser = false, haveDay = false;
  while (!query.empty() && !(haveUser && haveDay)) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (!haveUser && key == "user_id") {
      userID = value;
      haveUser = true;
    } else if (!haveDay && key == "date") {
      day = value;
      haveDay = true;
    }
  }
  return true;
}

}  // namespace

const calendar::StoreError* parseQueryParams(const httpd::Request& r, QueryParams& out) {
  std::string_view userID, day;
  if (findPlainQueryParams(r.rawQuery, userID, day)) return readQueryParams(userID, day, out);
  // The pairs go into a list the thread keeps, so that a query costs no allocation for it.
  constexpr std::size_t kKeptPairs = 64;
  thread_local url::Values query;
  query.clear();
  url::ParseQuery(r.rawQuery, query);  // malformed pairs are dropped silently here
  const calendar::StoreError* err = readQueryParams(query.Get("user_id"), query.Get("date"), out);
  if (query.pairs().size() > kKeptPairs) query = url::Values();
  return err;
}

}  // namespace http
