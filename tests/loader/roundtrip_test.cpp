/* A guest program built from nasm and C sources by the guest rules and the LE
 * writer loads to exactly the bytes ld laid out. */
#include "le.h"
#include "test_support.h"

#include "../guests/roundtrip_check.h"

#include <gtest/gtest.h>

TEST(LeRoundTrip, GuestLoadsToTheLinkedImage)
{
    test_guest_memory();
    test_log_begin();
    le_info info;
    std::string dir = test_exe_dir() + "\\guests\\LERT";
    EXPECT_EQ(roundtrip_check(dir, "LERT", 0x400000, &info), "");
    EXPECT_EQ(info.object_count, 3u);
    EXPECT_EQ(info.object_base[0], 0x410000u);
    EXPECT_EQ(test_log_text(), "");
}
