// What MultipartForm holds while it reads a body with a large file part: heap counted by the
// test binary's own operator new, files by the process's open descriptors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/multipart.h"
#include "tests/support/live_bytes.h"

namespace url {
namespace {

constexpr std::size_t kPiece = 65536;
constexpr int kPieces = 4096;  // 256 MiB of file content
constexpr std::int64_t kServiceMemory = 33554432;

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

// 64 KiB of file content with lines that nearly begin with the boundary, one of them cut
// across the end of the piece.
std::string FilePiece() {
  constexpr std::string_view kUnit = "file bytes \r\n--b\r\n-B--\r\n\r\r\n--";
  std::string s;
  while (s.size() < kPiece) s += kUnit;
  s.resize(kPiece);
  return s;
}

TEST(MultipartRetention, ALargeFilePartHoldsNoneOfItsBytes) {
  const std::string piece = FilePiece();
  const int descriptors = OpenDescriptors();
  const std::size_t before = live_bytes::Live();
  live_bytes::ResetPeak();
  {
    MultipartForm form{"B", kServiceMemory};
    ASSERT_TRUE(form.Feed("--B\r\nContent-Disposition: form-data; name=id\r\n\r\n1\r\n"));
    ASSERT_TRUE(
        form.Feed("--B\r\nContent-Disposition: form-data; name=up; filename=big.bin\r\n"
                  "Content-Type: application/octet-stream\r\n\r\n"));
    std::size_t held = 0;
    for (int i = 0; i < kPieces; ++i) {
      ASSERT_TRUE(form.Feed(piece)) << "piece " << i;
      held = std::max(held, form.held());
    }
    EXPECT_LE(held, 4 * kPiece) << "what the form tells the memory budget";
    ASSERT_TRUE(form.Feed("\r\n--B\r\nContent-Disposition: form-data; name=id\r\n\r\n2\r\n--B--"));
    ASSERT_TRUE(form.Finish());
    EXPECT_EQ(form.values().pairs(), (std::vector<Values::Pair>{{"id", "1"}, {"id", "2"}}));
    EXPECT_EQ(OpenDescriptors(), descriptors) << "the form opened a file";
    if (live_bytes::Counting()) {
      // The input buffer, which takes a piece and what is held back (while it grows, the old
      // one beside the new), and the two fields: a few pieces, not the file.
      EXPECT_LE(live_bytes::Peak() - before, 4 * kPiece);
      EXPECT_LE(live_bytes::Live() - before, 4 * kPiece);
    }
  }
}

}  // namespace
}  // namespace url
