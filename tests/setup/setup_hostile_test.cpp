// The file utilities meeting files they must not harm, on real files under
// Wine: a copy whose target is its own source (by another spelling or through
// a link), a target path longer than the system takes.  Each copy fails,
// names its target, and leaves the source as it was.
#include "setup_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

static std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)toupper(c); });
    return s;
}

TEST(setup_hostile, a_copy_never_harms_its_source)
{
    std::string root = test_temp_dir("hostile_copy");
    std::string source = root + "\\data\\SAVE1.DAT";
    std::string bytes(3 * 1048576 + 5, 's'); // more than one copy block
    ASSERT_TRUE(write_file(source.c_str(), bytes.data(), bytes.size()));
    ASSERT_TRUE(make_folder_link(root + "\\alias", root + "\\data")) << "this system makes no links";

    std::string too_long = root + "\\" + std::string(150, 'x') + "\\" + std::string(150, 'y') + "\\S.DAT";
    const struct {
        const char *what;
        std::string target;
        bool write_refused; // writing a whole file there fails too
    } cases[] = {
        {"the source itself", source, false},
        {"the source in other letters", upper(source), false},
        {"the source through a link", root + "\\alias\\SAVE1.DAT", false},
        {"a path longer than the system takes", too_long, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        log_capture();
        EXPECT_EQ(copy_file(source.c_str(), c.target.c_str(), nullptr), 0);
        EXPECT_TRUE(log_has("cannot write " + c.target));
        EXPECT_TRUE(file_bytes(source) == bytes) << "the source was changed";
        if (c.write_refused) {
            EXPECT_EQ(write_file(c.target.c_str(), "x", 1), 0);
            EXPECT_TRUE(log_has("cannot write " + c.target));
        }
    }
    EXPECT_FALSE(path_exists(too_long.c_str()));
}
