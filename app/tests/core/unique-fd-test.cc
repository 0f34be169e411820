// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The descriptor owner: every way a descriptor leaves it closes it exactly
// once, and every way it is passed on leaves it open.
#include "unique-fd.hh"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using vellix::UniqueFd;

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

int open_null() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
}

TEST(UniqueFd, ClosesWhatItOwnsOnceItGoes) {
    int fd;
    {
        UniqueFd owner(open_null());
        fd = owner.get();
        EXPECT_TRUE(owner);
        EXPECT_TRUE(is_open(fd));
    }
    EXPECT_FALSE(is_open(fd));

    EXPECT_FALSE(UniqueFd());
    EXPECT_FALSE(UniqueFd(-1));
    EXPECT_EQ(UniqueFd().get(), -1);
}

TEST(UniqueFd, MovingPassesTheDescriptorOn) {
    UniqueFd first(open_null());
    const int fd = first.get();
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), fd);
    EXPECT_TRUE(is_open(fd));

    // Assignment closes what the target held before.
    UniqueFd third(open_null());
    const int replaced = third.get();
    third = std::move(second);
    EXPECT_EQ(third.get(), fd);
    EXPECT_FALSE(second);
    EXPECT_TRUE(is_open(fd));
    EXPECT_FALSE(is_open(replaced));

    // Onto itself: nothing is closed.
    UniqueFd& alias = third;
    third = std::move(alias);
    EXPECT_EQ(third.get(), fd);
    EXPECT_TRUE(is_open(fd));
}

TEST(UniqueFd, ResetClosesAndReleaseDoesNot) {
    UniqueFd owner(open_null());
    const int first = owner.get();
    const int second = open_null();
    owner.reset(second);
    EXPECT_FALSE(is_open(first));
    EXPECT_EQ(owner.get(), second);

    owner.reset();
    EXPECT_FALSE(owner);
    EXPECT_FALSE(is_open(second));

    owner.reset(open_null());
    const int kept = owner.release();
    EXPECT_FALSE(owner);
    EXPECT_TRUE(is_open(kept));
    ::close(kept);
}

} // namespace
