#include "pkg/logger/logger.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/locks/mutex.h"
#include "platform/os/output.h"
#include "platform/text/scratch.h"
#include "platform/timefmt/logtime.h"
#include "platform/timefmt/second_cache.h"

namespace logger {

// A line up to this long is written whole by one write(2), with no other writer's bytes inside
// it: on a pipe (a write of up to PIPE_BUF bytes is atomic, and POSIX puts PIPE_BUF at 512 at
// least), a regular file or a terminal (the kernel serialises the writes to one open file), a
// blocking socket. So lines of that size go out side by side, the stream's lock held shared,
// and no thread waits for another's write; a longer one, which a pipe may take in pieces, holds
// the lock alone.
constexpr std::size_t kWholeWrite = 512;

class Stream {
 public:
  constexpr explicit Stream(int fd) : fd_(fd) {}

  int fd() {
    locks::ReaderLock lock(mu_);
    return fd_;
  }
  void setFd(int fd) {
    locks::WriterLock lock(mu_);
    fd_ = fd;
  }

  // Writes all of `line` in as few writes as the descriptor allows (one, unless it takes part
  // of it), retrying after signals. Other failures drop the rest of the line. Should a
  // descriptor take a short line only in part (a full disk), the rest follows at once.
  void Write(std::string_view line) {
    if (line.size() <= kWholeWrite) {
      locks::ReaderLock lock(mu_);
      os::WriteAll(fd_, line);
    } else {
      locks::WriterLock lock(mu_);
      os::WriteAll(fd_, line);
    }
  }

 private:
  // Held shared for each line of up to kWholeWrite bytes, alone for a longer one and to change
  // the descriptor.
  locks::SharedMutex mu_;
  int fd_ ABSL_GUARDED_BY(mu_);  // changed only by Init
};

namespace internal {

// Every logger and stream of the process, built at compile time so that logging works even
// before main (no static initialization order to respect).
struct Registry {
  Stream standardError{2};
  Stream infoStream{1};   // Info's descriptor unless that is 2
  Stream errorStream{2};  // Error's descriptor unless that is 2 or Info's
  Logger standard{"", false, &standardError};
  Logger info{"INFO: ", true, &infoStream};
  Logger error{"ERROR: ", true, &standardError};
};

}  // namespace internal

namespace {

constinit internal::Registry registry;

// A line buffer that outgrew this is released after use rather than kept by the thread.
constexpr std::size_t kKeptCapacity = 64 * 1024;

std::string& LineBuffer() {
  thread_local std::string line;
  return line;
}

// Appends the timestamp of `now`. The local time is worked out once per second on each thread
// (the conversion takes the C library's time-zone lock and costs more than the rest of a line).
void AppendStamp(std::string& out, std::chrono::system_clock::time_point now) {
  thread_local timefmt::SecondCache<timefmt::AppendLogTime> stamp;
  out += stamp.Text(now);
}

// Appends "FILE:LINE: " with the base name of the file.
void AppendPosition(std::string& out, const SourceLocation& where) {
  std::string_view file = where.file_name();
  if (const std::size_t slash = file.rfind('/'); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  out += file;
  out += ':';
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, where.line());
  out.append(digits, end);
  out += ": ";
}

}  // namespace

void Logger::Print(std::string_view message, SourceLocation where) const {
  const int savedErrno = errno;
  const auto now = std::chrono::system_clock::now();
  {
    text::Scratch scratch(LineBuffer(), kKeptCapacity);
    std::string& line = scratch.text();
    line += prefix_;
    AppendStamp(line, now);
    if (withPosition_) AppendPosition(line, where);
    line += message;
    if (message.empty() || message.back() != '\n') line += '\n';
    stream_->Write(line);
  }
  errno = savedErrno;
}

const Logger& Std() { return registry.standard; }
const Logger& Info() { return registry.info; }
const Logger& Error() { return registry.error; }

void Init(int infoFd, int errorFd) {
  Stream* info = &registry.standardError;
  if (infoFd != registry.standardError.fd()) {
    registry.infoStream.setFd(infoFd);
    info = &registry.infoStream;
  }
  Stream* error = &registry.standardError;
  if (errorFd == infoFd) {
    error = info;
  } else if (errorFd != registry.standardError.fd()) {
    registry.errorStream.setFd(errorFd);
    error = &registry.errorStream;
  }
  registry.info.stream_ = info;
  registry.error.stream_ = error;
}

void InitDefault() { Init(os::kStandardOutput, os::kStandardError); }

}  // namespace logger
