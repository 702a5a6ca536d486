// Request decoding for the endpoints: the JSON and url-encoded bodies of create and update,
// the form of the delete endpoint, the query of the period endpoints, and the two ways of
// reading integers from form values. Private to internal/http.
#ifndef INTERNAL_HTTP_DECODE_H_
#define INTERNAL_HTTP_DECODE_H_

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/calendar/models.h"
#include "platform/httpd/httpd.h"

namespace http {

// Largest url-encoded body read into a form; a longer one is "http: POST too large".
inline constexpr std::size_t kMaxFormBody = 10485760;
// With url::MultipartForm::kFieldAllowance, the room for a multipart body's field values and
// part headers; its file parts take none.
inline constexpr std::int64_t kMaxMultipartMemory = 33554432;

inline constexpr std::string_view kFormMediaType = "application/x-www-form-urlencoded";

// Fills `v` from the body: url-encoded (with the query) when "Content-Type" is exactly the
// form media type, else the first JSON value of the body. Returns "" or the error text for
// the client.
asio::awaitable<std::string> decodeRequest(httpd::Request& r, calendar::CreateEventRequest& v);
asio::awaitable<std::string> decodeRequest(httpd::Request& r, calendar::UpdateEventRequest& v);

// The form value "id" of the delete endpoint: its first value in an url-encoded body (any
// parameters, any letter case), else in the query, else in a multipart/form-data body; "" when
// none has it. Failures of any part are ignored. Only that one value is kept.
asio::awaitable<std::string> ReadDeleteID(httpd::Request& r);

// Integers from form values in decodeRequest: an optional sign and decimal digits; text that
// is no such number gives 0; a number beyond 64 bits gives the nearest bound, even when other
// bytes follow the digit at which the range was passed.
std::int64_t FormInt(std::string_view s);

// An optional sign and decimal digits within 64 bits, and nothing else.
bool ParseInt64(std::string_view s, std::int64_t& out);

// The owner and day of the period endpoints, read from the query string alone.
struct QueryParams {
  std::int64_t userID = 0;
  std::chrono::sys_days date{};
};
// Returns nullptr, or &calendar::ErrInvalidInput when "user_id" or "date" is missing or
// malformed.
const calendar::StoreError* parseQueryParams(const httpd::Request& r, QueryParams& out);

}  // namespace http

#endif  // INTERNAL_HTTP_DECODE_H_
