#include "common/LogBuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace ky {
namespace {

class LogBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/ky_logbuffer_XXXXXX";
    fd_ = ::mkstemp(path);
    ASSERT_GE(fd_, 0);
    path_ = path;
  }
  void TearDown() override {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  std::string Contents() const {
    std::string data;
    const int in = ::open(path_.c_str(), O_RDONLY);
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(in, chunk, sizeof chunk)) > 0) data.append(chunk, static_cast<size_t>(n));
    ::close(in);
    return data;
  }

  int fd_ = -1;
  std::string path_;
};

TEST_F(LogBufferTest, SixtyFifthLineWritesTheFirstSixtyFour) {
  TStringList buffer;
  std::string expected;
  for (int i = 0; i < 64; ++i) {
    const std::string line = "line " + std::to_string(i);
    BufferLogLine(fd_, line, buffer);
    expected += line + "\r\n";
  }
  EXPECT_EQ(buffer.Count(), 64);
  EXPECT_EQ(Contents(), "");

  BufferLogLine(fd_, "line 64", buffer);
  EXPECT_EQ(Contents(), expected);
  ASSERT_EQ(buffer.Count(), 1);
  EXPECT_EQ(buffer[0], "line 64");
}

TEST_F(LogBufferTest, FlushWritesExactBytesAtTheCurrentPosition) {
  ASSERT_EQ(::write(fd_, "old\r\n", 5), 5);
  TStringList buffer;
  // A header block with its log line stays one entry; bytes are not transcoded.
  BufferLogLine(fd_, "GET / HTTP/1.1\r\nHost: a\r\n\r\n1.2.3.4 - - \"GET /\" 200", buffer);
  BufferLogLine(fd_, "", buffer);
  BufferLogLine(fd_, std::string("\xe4\xff\x00z", 4), buffer);
  FlushLogLines(fd_, buffer);
  EXPECT_TRUE(buffer.Empty());
  static const char expected[] =
      "old\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n1.2.3.4 - - \"GET /\" 200\r\n\r\n\xe4\xff\x00z\r\n";
  EXPECT_EQ(Contents(), std::string(expected, sizeof expected - 1));
}

TEST_F(LogBufferTest, EmptyFlushWritesNothing) {
  TStringList buffer;
  FlushLogLines(fd_, buffer);
  EXPECT_EQ(Contents(), "");
}

// The batch kept as bytes: the same 64-line rule, and a head with its line
// counts as one entry.
TEST_F(LogBufferTest, ByteBatchWritesTheFirstSixtyFourOnTheSixtyFifth) {
  LogLineBatch batch;
  std::string expected;
  BufferLogLine(fd_, "#Fields: a\r\n", "r0", batch);
  expected += "#Fields: a\r\nr0\r\n";
  for (int i = 1; i < 64; ++i) {
    const std::string line = "r" + std::to_string(i);
    BufferLogLine(fd_, line, batch);
    expected += line + "\r\n";
  }
  EXPECT_EQ(batch.Lines, 64);
  EXPECT_EQ(Contents(), "");
  BufferLogLine(fd_, std::string("\xe4\x00", 2), batch);
  EXPECT_EQ(Contents(), expected);
  EXPECT_EQ(batch.Lines, 1);
  FlushLogLines(fd_, batch);
  EXPECT_EQ(Contents(), expected + std::string("\xe4\x00\r\n", 4));
  EXPECT_EQ(batch.Lines, 0);
  EXPECT_TRUE(batch.Text.empty());
}

TEST(LogBuffer, FailedWriteDropsTheLines) {
  TStringList buffer;
  buffer.Add("lost");
  FlushLogLines(-1, buffer);
  EXPECT_TRUE(buffer.Empty());
}

}  // namespace
}  // namespace ky
