// The process's three loggers, each writing whole lines to a file descriptor:
//
//   Std()    standard error   "2024/03/07 14:05:09 message"
//   Info()   standard output  "INFO: 2024/03/07 14:05:09 main.cpp:86: message"
//   Error()  standard error   "ERROR: 2024/03/07 14:05:09 main.cpp:90: message"
//
// The date and time are local, read from the clock once per line; the local time of a second is
// worked out once per thread, so a change of the time zone (TZ and tzset) shows from the next
// second on. The source position is that of the Print call: the base name of its file, a colon,
// its line. A line feed ends the message unless it ends in one already.
//
// Thread safety: Print may be called from any thread at once. Each line is built in a buffer of
// the calling thread and handed to its descriptor in one write(2) under that descriptor's lock;
// loggers that write to the same descriptor number share the lock (Error and Std always do when
// Error writes to standard error), so lines never mix. Short lines (the request log's) hold the
// lock shared, as the system writes each of them whole: threads don't wait for each other's
// writes; a long line holds it alone. Nothing is buffered: a line is written
// before Print returns. Init is the one exception: see there.
//
// The loggers are process-wide objects that live for the whole run; Std() is usable at any
// time, Info() and Error() write to standard output and standard error until Init says
// otherwise.
#ifndef PKG_LOGGER_LOGGER_H_
#define PKG_LOGGER_LOGGER_H_

#include <cstdint>
#include <string_view>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace logger {

// The position of a call in the source (file_name(), line()); SourceLocation::current() as a
// default argument yields the caller's. It is std::source_location where the standard library
// has one; clang 14 with libstdc++ 12 lacks it, so there an equivalent made of the compilers'
// __builtin_FILE and __builtin_LINE stands in.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          std::uint_least32_t line = __builtin_LINE()) noexcept {
    return SourceLocation(file, line);
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr std::uint_least32_t line() const noexcept { return line_; }

 private:
  constexpr SourceLocation(const char* file, std::uint_least32_t line) : file_(file), line_(line) {}

  const char* file_;
  std::uint_least32_t line_;
};
#endif

class Stream;  // a descriptor and the lock its lines are written under

namespace internal {
struct Registry;
}  // namespace internal

class Logger {
 public:
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Writes one line: prefix, local date and time, source position (Info and Error), `message`
  // and a line feed if `message` doesn't end in one. `where` is the caller's position; leave
  // it to its default. A failed write is given up silently (there is nowhere to report it);
  // errno is left as it was.
  void Print(std::string_view message, SourceLocation where = SourceLocation::current()) const;

 private:
  friend struct internal::Registry;
  friend void Init(int infoFd, int errorFd);

  constexpr Logger(std::string_view prefix, bool withPosition, Stream* stream)
      : prefix_(prefix), withPosition_(withPosition), stream_(stream) {}

  std::string_view prefix_;
  bool withPosition_;
  Stream* stream_;  // set by Init
};

// The standard logger: standard error (descriptor 2), no prefix, no source position.
const Logger& Std();
// "INFO: " lines with the source position; standard output unless Init chose another.
const Logger& Info();
// "ERROR: " lines with the source position; standard error unless Init chose another.
const Logger& Error();

// Makes Info write to `infoFd` and Error to `errorFd`. The descriptors stay the caller's (they
// are never closed here) and must stay open while the loggers may write to them. Std keeps
// descriptor 2.
// REQUIRES: no Print on Info or Error runs during the call (call it at start-up, before other
// threads log).
void Init(int infoFd, int errorFd);

// Init(1, 2): standard output and standard error.
void InitDefault();

}  // namespace logger

#endif  // PKG_LOGGER_LOGGER_H_
