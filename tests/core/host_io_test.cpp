/*
 * Follows a HostFile through scope end, release() and a null handle, counting the host's open
 * handles and close calls.
 */
#include "engine/core/host_io.h"

#include <gtest/gtest.h>

#include "tests/support/test_host.h"

namespace norvo {
namespace {

TEST(HostFile, ClosesItsHandleOnceUnlessReleased) {
    test::TestHost host;
    host.setFile("f", "data");
    const HostCallbacks* cb = host.callbacks();
    {
        HostFile f(cb, cb->open(cb->userData, "f", 0));
        ASSERT_TRUE(f);
        EXPECT_EQ(host.openHandles(), 1);
    }
    EXPECT_EQ(host.openHandles(), 0);

    FileHandle kept;
    {
        HostFile f(cb, cb->open(cb->userData, "f", 0));
        kept = f.release();
        EXPECT_FALSE(f);
        EXPECT_EQ(f.get(), nullptr);
    }
    EXPECT_EQ(host.openHandles(), 1);
    cb->close(cb->userData, kept);

    {
        HostFile none(cb, nullptr);  // a failed open: nothing to close
        EXPECT_FALSE(none);
    }
    EXPECT_EQ(host.leftovers(), "");
    // One close came from the first scope's destructor, the other from the explicit call on the
    // released handle; the null handle added none.
    EXPECT_EQ(host.closeCalls, 2);
}

}  // namespace
}  // namespace norvo
