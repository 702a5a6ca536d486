// A small fixture for the endpoint tests: a request with a body held in memory, a writer that
// records what the endpoint wrote, and a way to run one endpoint to its end.
#ifndef INTERNAL_HTTP_HANDLER_FIXTURE_H_
#define INTERNAL_HTTP_HANDLER_FIXTURE_H_

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cstring>
#include <string>
#include <string_view>

#include "internal/http/handlers.h"
#include "platform/httpd/httpd.h"
#include "platform/httpd/testing.h"

namespace http::testing {

// Gives the body in pieces of at most `piece` bytes, as a socket would.
class StringBody final : public httpd::BodyReader {
 public:
  explicit StringBody(std::string data, std::size_t piece = 7)
      : data_(std::move(data)), piece_(piece) {}
  asio::awaitable<std::size_t> Read(std::span<char> buf) override {
    const std::size_t n = std::min({buf.size(), data_.size() - pos_, piece_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    co_return n;
  }
  bool failed() const override { return false; }
  std::size_t consumed() const { return pos_; }

 private:
  std::string data_;
  std::size_t pos_ = 0;
  std::size_t piece_;
};

class RecordingWriter final : public httpd::ResponseWriter {
 public:
  httpd::Header& header() override { return header_; }
  void WriteHeader(int code) override {
    if (status_ == 0) status_ = code;
  }
  void Write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    if (writes_ == 0) reservedAtWrite_ = reserved_;
    body_ += data;
    ++writes_;
  }
  void WriteOwned(std::string data) override { Write(data); }
  asio::awaitable<void> Reserve(std::size_t bytes) override {
    reserved_ = bytes;
    co_return;
  }
  // Grants nothing at once, so that a long answer always takes the way that waits.
  bool TryReserve(std::size_t) override { return false; }
  std::string BodyBuffer(std::size_t bytes) override {
    std::string buffer;
    buffer.reserve(bytes);
    return buffer;
  }
  int status() const { return status_; }
  // What the endpoint had reserved when it first wrote (0 for nothing).
  std::size_t reservedAtWrite() const { return reservedAtWrite_; }
  const std::string& body() const { return body_; }
  int writes() const { return writes_; }
  const httpd::Header& sentHeader() const { return header_; }

 private:
  httpd::Header header_;
  int status_ = 0;
  std::string body_;
  int writes_ = 0;
  std::size_t reserved_ = 0;
  std::size_t reservedAtWrite_ = 0;
};

struct Answer {
  int status = 0;
  std::string body;
  std::string contentType;
  std::size_t reserved = 0;  // what the endpoint reserved before it wrote
};

// A request as the engine would hand it over.
struct FakeRequest {
  std::string method = "POST";
  std::string target;
  std::string contentType;  // none when empty
  std::string body;
  std::size_t piece = 7;  // the most bytes one read of the body gives

  Answer Run(const Handlers& handlers,
             asio::awaitable<void> (Handlers::*endpoint)(httpd::ResponseWriter&, httpd::Request&)
                 const) const {
    StringBody reader(body, piece);
    httpd::Request r;
    r.method = method;
    r.target = target;
    const std::size_t q = target.find('?');
    r.rawPath = std::string_view(target).substr(0, q);
    r.path = std::string(r.rawPath);
    if (q != std::string::npos) r.rawQuery = std::string_view(target).substr(q + 1);
    const std::string lines = contentType.empty() ? "" : "Content-Type: " + contentType + "\r\n";
    r.header = httpd::TestRequestHeader(lines);
    r.contentLength = static_cast<std::int64_t>(body.size());
    r.body = &reader;
    RecordingWriter w;
    asio::io_context io;
    asio::co_spawn(io, (handlers.*endpoint)(w, r), asio::detached);
    io.run();
    return Answer{w.status(), w.body(), std::string(w.sentHeader().Get("Content-Type")),
                  w.reservedAtWrite()};
  }
};

}  // namespace http::testing

#endif  // INTERNAL_HTTP_HANDLER_FIXTURE_H_
