#include "internal/http/decode.h"

#include <array>
#include <limits>
#include <optional>
#include <span>

#include "platform/json/reader.h"
#include "platform/url/mediatype.h"
#include "platform/url/multipart.h"
#include "platform/url/query.h"

namespace http {
namespace {

bool HasFormBodyMethod(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// The keys a form is read for; the form value of a key is its first value in the body, else
// its first in the query.
using FormKeys = std::array<std::string_view, 3>;

// Reads an url-encoded body into a form. Finish gives the body's error: a body over
// kMaxFormBody bytes gives "http: POST too large" and no values.
class FormBodySink {
 public:
  explicit FormBodySink(url::FormReader* form) : form_(*form) {}
  bool Feed(std::string_view piece) {
    total_ += piece.size();
    if (total_ > kMaxFormBody) return false;
    form_.Feed(piece);
    return true;
  }
  std::size_t held() const { return form_.held(); }
  std::string Finish(bool ended) {
    if (!ended) {
      form_ = url::FormReader(form_.keys());
      return "http: POST too large";
    }
    form_.Finish();
    return form_.error();
  }

 private:
  url::FormReader& form_;
  std::size_t total_ = 0;
};

asio::awaitable<std::string> NoFormBody() { co_return std::string(); }

// An url-encoded body, read piece by piece into `form` when the method carries one; the result
// is the body's error (FormBodySink).
asio::awaitable<std::string> ReadFormBody(httpd::Request& r, url::FormReader& form) {
  if (!HasFormBodyMethod(r.method)) return NoFormBody();
  return httpd::ReadBody<FormBodySink>(*r.body, &form);
}

// The request's query read for `keys`.
url::FormReader ReadQuery(const httpd::Request& r, std::span<const std::string_view> keys) {
  url::FormReader query(keys);
  query.Feed(r.rawQuery);
  query.Finish();
  return query;
}

// The form value of keys[i], from the body's reader else the query's; "" when neither has it.
std::string TakeFormValue(url::FormReader& body, url::FormReader& query, std::size_t i) {
  std::string* v = body.value(i);
  if (v == nullptr) v = query.value(i);
  return v == nullptr ? std::string() : std::move(*v);
}

// The JSON fields of a request record; kept in the reading coroutine's frame.
using RecordFields = std::array<json::Field, 3>;

// Reads the first JSON value of a body into a record's fields; Finish gives "" or the error.
class JSONBodySink {
 public:
  // The sink views `fields`, which outlives it in the reading frame.
  JSONBodySink(std::string_view recordName, const RecordFields& fields)
      : recordName_(recordName), fields_(fields) {}
  bool Feed(std::string_view piece) {
    // Most bodies are one small flat object that comes in one piece: read in a single pass, it
    // costs 2 778 instructions less per creation than the two general steps (bench/RESULTS.md,
    // "Instructions per request, change by change", e0a0f72).
    simple_ = firstPiece_ && json::DecodeSimpleRecord(piece, fields_);
    firstPiece_ = false;
    if (simple_) return false;
    status_ = reader_.Feed(piece);
    return status_ == Status::kMore;
  }
  std::string Finish(bool ended) {
    if (simple_) return std::string();
    if (ended) status_ = reader_.Finish();
    if (status_ == Status::kError) return reader_.error();
    return json::DecodeRecord(reader_.value(), recordName_, fields_);
  }
  std::size_t held() const { return reader_.held(); }

 private:
  using Status = json::FirstValueReader::Status;
  std::string_view recordName_;
  const RecordFields& fields_;
  // Only the record's own level is kept: nested values matter to it by their kind alone.
  json::FirstValueReader reader_{json::FirstValueReader::Keep::kFirstLevel};
  Status status_ = Status::kMore;
  bool firstPiece_ = true;
  bool simple_ = false;
};

asio::awaitable<std::string> DecodeJSON(httpd::Request& r, std::string_view recordName,
                                        RecordFields fields) {
  return httpd::ReadBody<JSONBodySink>(*r.body, recordName, fields);
}

bool IsFormBody(const httpd::Request& r) { return r.header.Get("Content-Type") == kFormMediaType; }

// Reads a multipart/form-data body; Finish gives its first "id", or nullopt for a malformed
// body or one without.
class MultipartIDSink {
 public:
  MultipartIDSink(std::string& boundary, const httpd::BodyReader* body)
      : multipart_{std::move(boundary), kMaxMultipartMemory}, body_(*body) {
    static constexpr std::array<std::string_view, 1> kID{"id"};
    multipart_.KeepOnly(kID);
  }
  bool Feed(std::string_view piece) { return multipart_.Feed(piece); }
  std::size_t held() const { return multipart_.held(); }
  std::optional<std::string> Finish(bool ended) {
    if (!ended || body_.failed() || !multipart_.Finish() || !multipart_.values().Has("id")) {
      return std::nullopt;
    }
    return std::string(multipart_.values().Get("id"));
  }

 private:
  url::MultipartForm multipart_;
  const httpd::BodyReader& body_;
};

asio::awaitable<std::optional<std::string>> ReadMultipartID(httpd::Request& r,
                                                            std::string boundary) {
  return httpd::ReadBody<MultipartIDSink>(*r.body, std::move(boundary), r.body);
}

enum class IntParse { kOk, kSyntax, kRange };

// An optional sign and decimal digits. On kRange `out` is the bound that was passed, reported
// as soon as the digits pass it, whatever follows.
IntParse ParseDecimal(std::string_view s, std::int64_t& out) {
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

// The form of a create or update request: body values first, then the query's; the body's
// error wins. `idKey` names the form value read into `v.*id`.
template <class Record>
asio::awaitable<std::string> DecodeForm(httpd::Request& r, Record& v, std::int64_t Record::*id,
                                        std::string_view idKey) {
  const FormKeys keys{idKey, "date", "title"};
  url::FormReader body(keys);
  const std::string bodyErr = co_await ReadFormBody(r, body);
  url::FormReader query = ReadQuery(r, keys);
  const std::string& err = bodyErr.empty() ? query.error() : bodyErr;
  if (!err.empty()) co_return err;
  v.*id = FormInt(TakeFormValue(body, query, 0));
  v.Date = TakeFormValue(body, query, 1);
  v.Title = TakeFormValue(body, query, 2);
  co_return std::string();
}

}  // namespace

// decodeRequest is no coroutine of its own: it hands back the one that reads the body, so that
// a request costs one frame less: 462 instructions per creation (bench/RESULTS.md,
// "Instructions per request, change by change", 4ef0354).
asio::awaitable<std::string> decodeRequest(httpd::Request& r, calendar::CreateEventRequest& v) {
  if (IsFormBody(r)) return DecodeForm(r, v, &calendar::CreateEventRequest::UserID, "user_id");
  return DecodeJSON(r, "CreateEventRequest",
                    {{{"user_id", &v.UserID, nullptr},
                      {"date", nullptr, &v.Date},
                      {"title", nullptr, &v.Title}}});
}

asio::awaitable<std::string> decodeRequest(httpd::Request& r, calendar::UpdateEventRequest& v) {
  if (IsFormBody(r)) return DecodeForm(r, v, &calendar::UpdateEventRequest::ID, "id");
  // An update names its event under "user_id" in JSON; "id" is no key of the record.
  return DecodeJSON(
      r, "UpdateEventRequest",
      {{{"user_id", &v.ID, nullptr}, {"date", nullptr, &v.Date}, {"title", nullptr, &v.Title}}});
}

asio::awaitable<std::string> ReadDeleteID(httpd::Request& r) {
  static constexpr std::array<std::string_view, 1> kID{"id"};
  const std::string_view contentType = r.header.Get("Content-Type");
  url::FormReader body(kID);
  if (url::IsUrlEncodedForm(contentType)) co_await ReadFormBody(r, body);
  url::FormReader query = ReadQuery(r, kID);
  // A multipart body is read whatever came before it, so the connection goes on as it would.
  std::optional<std::string> multipart;
  if (std::optional<std::string> boundary = url::MultipartFormBoundary(contentType)) {
    multipart = co_await ReadMultipartID(r, std::move(*boundary));
  }
  if (std::string* id = body.value(0)) co_return std::move(*id);
  if (std::string* id = query.value(0)) co_return std::move(*id);
  co_return multipart.value_or(std::string());
}

std::int64_t FormInt(std::string_view s) {
  std::int64_t n = 0;
  return ParseDecimal(s, n) == IntParse::kSyntax ? 0 : n;
}

bool ParseInt64(std::string_view s, std::int64_t& out) {
  std::int64_t n = 0;
  if (ParseDecimal(s, n) != IntParse::kOk) return false;
  out = n;
  return true;
}

namespace {

// Reads the owner and the day of a period query from their decoded values.
const calendar::StoreError* ReadQueryParams(std::string_view userID, std::string_view day,
                                            QueryParams& out) {
  if (!ParseInt64(userID, out.userID)) return &calendar::ErrInvalidInput;
  const std::optional<std::chrono::sys_days> date = calendar::ParseDate(day);
  if (!date) return &calendar::ErrInvalidInput;
  out.date = *date;
  return nullptr;
}

}  // namespace

const calendar::StoreError* parseQueryParams(const httpd::Request& r, QueryParams& out) {
  static constexpr std::array<std::string_view, 2> kKeys{"user_id", "date"};
  // A query without escapes is read where it is written, with no decoded copies: 485 to 565
  // instructions less per day query than reading it through FormReader (bench/RESULTS.md, "Fast
  // paths and caches measured alone"; 442 against the pair list it replaced first,
  // "Instructions per request, change by change", c9c4760). Reading it in one pass rather than
  // searching it for each byte took, with the clean-path test's one pass, 567 more (b9b58f4).
  std::array<std::string_view, 2> plain;
  if (url::FindPlainFormValues(r.rawQuery, kKeys, plain)) {
    return ReadQueryParams(plain[0], plain[1], out);
  }
  // Only the two values are kept, however many pairs the query holds; malformed pairs are
  // dropped silently here.
  const url::FormReader query = ReadQuery(r, kKeys);
  return ReadQueryParams(query.Get(0), query.Get(1), out);
}

}  // namespace http
