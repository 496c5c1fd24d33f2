// Exactly one owner closes a descriptor, once: a moved-from owner, or one that released it,
// leaves it open; the owner a descriptor is moved over, or reset, closes what it held.

#include "Platform/System/FileDescriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <utility>

namespace velmo::testing {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(FileDescriptor, ExactlyOneOwnerClosesTheDescriptorOnce) {
  int first = -1, second = -1;
  {
    FileDescriptor a(openNull());
    first = a.get();
    ASSERT_TRUE(a && isOpen(first));
    FileDescriptor b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), first);

    FileDescriptor c(openNull());
    second = c.get();
    c = std::move(b);  // closes what c held
    EXPECT_FALSE(isOpen(second));
    EXPECT_EQ(c.get(), first);
    EXPECT_TRUE(isOpen(first));
  }
  EXPECT_FALSE(isOpen(first));

  FileDescriptor kept(openNull());
  const int released = kept.release();
  EXPECT_FALSE(kept);
  kept.reset(openNull());
  EXPECT_TRUE(isOpen(released));
  const int replaced = kept.get();
  kept.reset();
  EXPECT_FALSE(isOpen(replaced));
  EXPECT_TRUE(isOpen(released));
  ::close(released);

  // A failed open owns nothing.
  EXPECT_FALSE(FileDescriptor(::open("/nonexistent/file", O_RDONLY | O_CLOEXEC)));
}

}  // namespace
}  // namespace velmo::testing
