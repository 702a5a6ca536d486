// preload PORT COUNT [FIRST_OWNER]: creates COUNT events on a running server through pipelined
// keep-alive requests, 16-character titles, owners and days spread out; prints the count made.
// preload PORT -: creates one event for each line of standard input, a creation's JSON body.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "bench/loopback.h"

namespace {

// Requests written before their answers are read; a COUNT of 450 goes out as 200, 200 and 50.
constexpr int kBatch = 200;

// Ends the program when the connection fails, so the caller can use the descriptor unchecked.
int ConnectTo(int port) {
  const int fd = bench::ConnectLoopback(port);
  if (fd < 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

// Content-Length must be the body's exact byte count: with requests sent back to back, it is what
// marks where the next one starts.
std::string Request(const std::string& body) {
  return "POST /create_event HTTP/1.1\r\nHost: b\r\nContent-Type: "
         "application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Ten consecutive indexes share an owner, and days stay within 1 to 28 so that every month has
// them. Index 123 gives user_id 13, date 2023-04-12 and title "event 0000000123".
std::string Body(long i) {
  char body[160];
  // Titles of exactly 16 characters.
  const int n =
      std::snprintf(body, sizeof body,
                    "{\"user_id\":%ld,\"date\":\"%04ld-%02ld-%02ld\",\"title\":\"event %010ld\"}",
                    i / 10 + 1, 2020 + i % 5, i % 12 + 1, i % 28 + 1, i % 10000000000L);
  return std::string(body, static_cast<std::size_t>(n));
}

// Reads `count` answers, counting those with status 200.
long ReadAnswers(int fd, int count, std::string& buf) {
  long ok = 0;
  char chunk[65536];
  // Answers already in the buffer are taken before reading again, since one read can bring several
  // and a further read could block. The buffer begins at an answer's first byte because each is
  // erased whole.
  for (int got = 0; got < count;) {
    const std::size_t head = buf.find("\r\n\r\n");
    if (head != std::string::npos) {
      const std::size_t cl = buf.find("Content-Length: ");
      // Skips the 16 characters of the header's name, colon and space; the number ends at the
      // carriage return. With the blank line found at 100 and a length of 50, the answer is whole
      // at 154 bytes.
      const std::size_t len = std::strtoul(buf.c_str() + cl + 16, nullptr, 10);
      if (buf.size() >= head + 4 + len) {
        // Any other status still counts as an answer received, just not as an event made.
        if (buf.compare(0, 12, "HTTP/1.1 200") == 0) ++ok;
        buf.erase(0, head + 4 + len);
        ++got;
        continue;
      }
    }
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) {
      std::fprintf(stderr, "connection closed early\n");
      std::exit(1);
    }
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORT COUNT [FIRST] | %s PORT -\n", argv[0], argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const bool fromInput = std::string(argv[2]) == "-";
  std::vector<std::string> lines;
  for (std::string line; fromInput && std::getline(std::cin, line);) lines.push_back(line);
  const long count = fromInput ? static_cast<long>(lines.size()) : std::atol(argv[2]);
  // Added to the event index rather than to the owner: 1000 starts at Body(1000), whose user_id is
  // 101. Ignored when the bodies come from standard input.
  const long first = !fromInput && argc > 3 ? std::atol(argv[3]) : 0;
  auto body = [&](long i) {
    return fromInput ? lines[static_cast<std::size_t>(i)] : Body(first + i);
  };
  const int fd = ConnectTo(port);
  std::string buf;
  long ok = 0;
  for (long done = 0; done < count;) {
    const int batch = static_cast<int>(std::min<long>(kBatch, count - done));
    std::string out;
    for (int k = 0; k < batch; ++k) out += Request(body(done + k));
    // A write may accept only part of the batch, so it resumes from the first unsent byte.
    for (std::size_t sent = 0; sent < out.size();) {
      const ssize_t n = ::write(fd, out.data() + sent, out.size() - sent);
      if (n <= 0) return 1;
      sent += static_cast<std::size_t>(n);
    }
    ok += ReadAnswers(fd, batch, buf);
    done += batch;
  }
  std::printf("%ld\n", ok);
  // The count is printed even when some creations were refused; the exit status tells whether all
  // succeeded.
  return ok == count ? 0 : 1;
}
