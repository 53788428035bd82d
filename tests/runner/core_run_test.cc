/*
 * Tests two helpers used when running the core. DialLoopback reports whether a TCP connect to a
 * loopback port succeeds within a timeout. CoreLog writes lines to the core's log file. The
 * loopback test binds a kernel-chosen port so it can tell "bound" apart from "listening", and it
 * also checks out-of-range ports. The log tests check that Open empties an existing file and sets
 * mode 0600, that writes append so they interleave with another appender, that writes after Close
 * are dropped, and that symlinks and FIFOs are refused without touching their targets.
 */
#include "runner/core_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "fakes/temp_dir.h"

namespace mirakon::runner {
namespace {

TEST(CoreRunTest, DialLoopback) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding to port 0 lets the kernel pick a free port, and getsockname reads the chosen port back
  // into addr.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);
  // The socket is bound but not listening, so a connect to it is refused and DialLoopback must
  // return false.
  EXPECT_FALSE(DialLoopback(port, std::chrono::milliseconds(200)));  // bound, not listening
  ASSERT_EQ(::listen(fd, 4), 0);
  EXPECT_TRUE(DialLoopback(port, std::chrono::milliseconds(200)));
  ::close(fd);
  // 0 and -1 are not valid ports and 65536 does not fit the 16-bit port field, so each must fail.
  for (int bad : {0, -1, 65536}) EXPECT_FALSE(DialLoopback(bad, std::chrono::milliseconds(50)));
}

TEST(CoreLogTest, EmptiedPrivateAndAppending) {
  fakes::TempDir tmp;
  const std::string path = tmp.Sub("core.log");
  // The old content and the 0644 mode must both be replaced: Open truncates the file, and the
  // check after Close expects mode 0600.
  ASSERT_TRUE(files::Write(path, "old run\n", 0644));
  CoreLog log;
  ASSERT_TRUE(log.Open(path));
  log.WriteLine("one");
  // Another writer appending to the same file (the launcher's) is not
  // overwritten.
  {
    // This is a separate O_APPEND descriptor. If CoreLog wrote at its own remembered offset
    // instead of appending, "three" would land on top of "two".
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "two\n", 4), 4);
    ::close(fd);
  }
  log.WriteLine("three");
  log.Close();
  // A write after Close must do nothing, so the expected contents end at "three".
  log.WriteLine("after close");
  EXPECT_EQ(*files::Read(path), "one\ntwo\nthree\n");
  struct stat sb {};
  ASSERT_EQ(::stat(path.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
}

TEST(CoreLogTest, RefusesLinksAndFifos) {
  fakes::TempDir tmp;
  ASSERT_TRUE(files::Write(tmp.Sub("victim"), "keep"));
  ASSERT_EQ(::symlink(tmp.Sub("victim").c_str(), tmp.Sub("link.log").c_str()), 0);
  ASSERT_EQ(::mkfifo(tmp.Sub("fifo.log").c_str(), 0600), 0);
  CoreLog log;
  EXPECT_FALSE(log.Open(tmp.Sub("link.log")));
  // A plain write-only open of a FIFO with no reader would block, so this test would hang unless
  // Open refuses the FIFO first.
  EXPECT_FALSE(log.Open(tmp.Sub("fifo.log")));  // and does not block
  // Open failed, so this write has no file behind it. The unchanged "keep" in victim shows the
  // symlink was never followed.
  log.WriteLine("nowhere");
  EXPECT_EQ(*files::Read(tmp.Sub("victim")), "keep");
}

}  // namespace
}  // namespace mirakon::runner
