#include "pkg/logger/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/timefmt/logtime.h"

namespace logger {
namespace {

// A pipe whose read end collects what the loggers write to its write end.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe(fds_), 0); }
  ~Pipe() {
    CloseWriteEnd();
    close(fds_[0]);
  }
  int readFd() const { return fds_[0]; }
  int writeFd() const { return fds_[1]; }

  void CloseWriteEnd() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }

  // Everything written so far. REQUIRES: the write end is closed (or all writers are done and
  // wrote less than the pipe holds).
  std::string Drain() {
    std::string out;
    char buf[65536];
    int flags = fcntl(fds_[0], F_GETFL);
    if (fds_[1] >= 0) fcntl(fds_[0], F_SETFL, flags | O_NONBLOCK);
    for (;;) {
      const ssize_t n = read(fds_[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    fcntl(fds_[0], F_SETFL, flags);
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
};

// Points descriptor 2 at `fd` for the life of the object.
class StandardErrorTo {
 public:
  explicit StandardErrorTo(int fd) : saved_(dup(2)) { dup2(fd, 2); }
  ~StandardErrorTo() {
    dup2(saved_, 2);
    close(saved_);
  }

 private:
  int saved_;
};

// Runs each test in UTC with Info and Error on pipes and standard error on a third; puts the
// loggers and descriptor 2 back afterwards.
class LoggerTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = getenv("TZ")) oldTz_ = tz;
    setenv("TZ", "UTC0", 1);
    tzset();
    Init(info_.writeFd(), error_.writeFd());
  }
  void TearDown() override {
    InitDefault();
    if (oldTz_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", oldTz_.c_str(), 1);
    }
    tzset();
  }

  static std::string Now() {
    std::string out;
    timefmt::AppendLogTime(out, std::chrono::system_clock::now());
    return out;
  }

  Pipe info_, error_, standardError_;
  StandardErrorTo redirect_{standardError_.writeFd()};
  std::string oldTz_;
};

std::string FileName() {
  std::string_view file = SourceLocation::current().file_name();
  return std::string(file.substr(file.rfind('/') + 1));
}

// `text` with every run of digits replaced by one '#', so timestamps and line numbers compare
// by shape: "2024/03/07 14:05:09 " becomes "#/#/# #:#:# ".
std::string Masked(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (!digit) {
      out += text[i];
    } else if (i == 0 || text[i - 1] < '0' || text[i - 1] > '9') {
      out += '#';
    }
  }
  return out;
}

constexpr std::string_view kStampShape = "#/#/# #:#:# ";

TEST_F(LoggerTest, WritesEachLayoutToItsDescriptor) {
  struct Case {
    const char* name;
    const Logger& (*get)();
    Pipe* pipe;
    const char* prefix;
    bool position;
  };
  const Case kCases[] = {
      {"standard", Std, &standardError_, "", false},
      {"info", Info, &info_, "INFO: ", true},
      {"error", Error, &error_, "ERROR: ", true},
  };
  // The build names sources by their full path, so the position shows the cut to a base name.
  ASSERT_NE(std::string_view(__FILE__).find('/'), std::string_view::npos);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string before = Now();
    const std::uint_least32_t line = __LINE__ + 1;
    c.get().Print("starting server on :8080");
    const std::string after = Now();

    const std::string got = c.pipe->Drain();
    const std::string position = c.position ? FileName() + ":" + std::to_string(line) + ": " : "";
    const std::string stamp = got.substr(std::string_view(c.prefix).size(), before.size());
    EXPECT_EQ(got, c.prefix + stamp + position + "starting server on :8080\n");
    EXPECT_EQ(Masked(stamp), kStampShape);
    EXPECT_EQ(stamp.size(), 20u);
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
  }
  EXPECT_EQ(info_.Drain() + error_.Drain() + standardError_.Drain(), "");
}

TEST_F(LoggerTest, EndsEveryLineInALineFeed) {
  struct Case {
    std::string_view message, want;
  };
  const Case kCases[] = {
      {"done", "done\n"},
      {"done\n", "done\n"},
      {"", "\n"},
      {"a\nb", "a\nb\n"},
      {"a\n\n", "a\n\n"},
      {"\n", "\n"},
      {{"nul\0", 4}, {"nul\0\n", 5}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    Std().Print(c.message);
    EXPECT_EQ(standardError_.Drain().substr(timefmt::kLogTimeSize), c.want);
  }
}

TEST_F(LoggerTest, InitRoutesInfoAndError) {
  struct Case {
    const char* name;
    int infoFd, errorFd;
    Pipe *infoTo, *errorTo;
  };
  const Case kCases[] = {
      {"apart", info_.writeFd(), error_.writeFd(), &info_, &error_},
      {"error on standard error", info_.writeFd(), 2, &info_, &standardError_},
      {"info on standard error", 2, error_.writeFd(), &standardError_, &error_},
      {"both on standard error", 2, 2, &standardError_, &standardError_},
      {"both on one", info_.writeFd(), info_.writeFd(), &info_, &info_},
  };
  const std::string position = FileName() + ":#: ";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Init(c.infoFd, c.errorFd);
    Info().Print("i");
    Error().Print("e");
    Std().Print("s");
    std::map<Pipe*, std::string> want;
    want[c.infoTo] += "INFO: " + std::string(kStampShape) + position + "i\n";
    want[c.errorTo] += "ERROR: " + std::string(kStampShape) + position + "e\n";
    want[&standardError_] += std::string(kStampShape) + "s\n";
    for (Pipe* pipe : {&info_, &error_, &standardError_}) {
      EXPECT_EQ(Masked(pipe->Drain()), want[pipe]);
    }
  }
}

TEST_F(LoggerTest, KeepsErrno) {
  errno = ENOENT;
  Error().Print("x");
  EXPECT_EQ(errno, ENOENT);
}

std::string ReadToEnd(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 60;

// Line `i` of thread `t`: a tag and a filler far longer than a pipe writes atomically; with
// `mixed`, every other line is short instead, written while the long ones are.
std::string Message(int t, int i, bool mixed) {
  const std::size_t filler = mixed && i % 2 == 0 ? 60 : 10000;
  return "T" + std::to_string(t) + " L" + std::to_string(i) + " " +
         std::string(filler, static_cast<char>('a' + (t * kLinesPerThread + i) % 26));
}

// Which logger line `i` of each thread goes through, and the head it gets.
const Logger& LoggerFor(int i) { return i % 3 == 0 ? Info() : i % 3 == 1 ? Error() : Std(); }
std::string HeadFor(int i) {
  const std::string position = "logger_test.cpp:#: ";
  return i % 3 == 0   ? "INFO: " + std::string(kStampShape) + position
         : i % 3 == 1 ? "ERROR: " + std::string(kStampShape) + position
                      : std::string(kStampShape);
}

// Checks that `text` is whole lines, each a distinct (thread, line) pair that belongs on this
// descriptor (`infoLines`: the Info ones, else the others), and returns how many it holds.
int CheckLines(const std::string& text, bool infoLines, bool mixed) {
  std::set<std::pair<int, int>> seen;
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    const std::size_t tag = line.find(" T") + 1;
    int t = -1, i = -1;
    if (tag == 0 || sscanf(line.c_str() + tag, "T%d L%d ", &t, &i) != 2 || t < 0 || t >= kThreads ||
        i < 0 || i >= kLinesPerThread) {
      ADD_FAILURE() << "mangled line: " << line.substr(0, 120);
      continue;
    }
    EXPECT_EQ(i % 3 == 0, infoLines) << line.substr(0, 120);
    EXPECT_EQ(Masked(line.substr(0, tag)), HeadFor(i)) << line.substr(0, 120);
    EXPECT_TRUE(line.compare(tag, std::string::npos, Message(t, i, mixed)) == 0)
        << line.substr(0, 120);
    EXPECT_TRUE(seen.emplace(t, i).second) << "twice: " << line.substr(0, 120);
  }
  return static_cast<int>(seen.size());
}

// Many threads log long lines, or long and short ones, through all three loggers at once, Error
// and the standard logger on one descriptor; every line must arrive whole, once, on its own
// descriptor.
TEST(LoggerConcurrency, LinesNeverMix) {
  for (const bool mixed : {false, true}) {
    SCOPED_TRACE(mixed ? "long and short lines" : "long lines");
    Pipe infoPipe, errorPipe;
    std::string infoText, errorText;
    // Readers run alongside: the lines far exceed what a pipe holds.
    std::thread infoReader([&] { infoText = ReadToEnd(infoPipe.readFd()); });
    std::thread errorReader([&] { errorText = ReadToEnd(errorPipe.readFd()); });
    {
      StandardErrorTo redirect(errorPipe.writeFd());
      Init(infoPipe.writeFd(), 2);
      std::vector<std::thread> writers;
      for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t, mixed] {
          for (int i = 0; i < kLinesPerThread; ++i) LoggerFor(i).Print(Message(t, i, mixed));
        });
      }
      for (std::thread& w : writers) w.join();
      InitDefault();
    }
    infoPipe.CloseWriteEnd();
    errorPipe.CloseWriteEnd();
    infoReader.join();
    errorReader.join();

    const int infoLines = (kLinesPerThread + 2) / 3;
    EXPECT_EQ(CheckLines(infoText, true, mixed), kThreads * infoLines);
    EXPECT_EQ(CheckLines(errorText, false, mixed), kThreads * (kLinesPerThread - infoLines));
  }
}

}  // namespace
}  // namespace logger
