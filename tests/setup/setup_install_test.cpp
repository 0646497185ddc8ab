// Which folders an installation may take, and uninstalling a tree that holds
// links, on real files under Wine.
#include "setup_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <windows.h>

/* Makes each file of a list of relative paths below folder; a path ending in
 * a backslash makes a folder. */
static void lay_out(const std::string &folder, const std::vector<std::string> &items)
{
    make_dirs(folder.c_str());
    for (const std::string &item : items) {
        std::string path = folder + "\\" + item;
        if (item.back() == '\\')
            make_dirs(path.c_str());
        else
            write_file(path.c_str(), item.data(), item.size()); // with its folders
    }
}

TEST(setup_install, target_folders_an_installation_may_take)
{
    static const struct {
        std::vector<std::string> items; // what the folder holds beforehand
        bool ok;
        const char *named;              // the item the refusal names
    } cases[] = {
        {{}, true, ""},
        {{"user.txt", "Notes\\a.txt"}, true, ""},        // stays at uninstall
        {{"game\\", "game\\hd\\", "game\\cd\\DATA\\"}, true, ""},
        {{"game\\mine\\KEEP.DAT"}, false, "\\game\\mine\\KEEP.DAT"},
        {{"game\\hd\\", "game\\hd\\SAVE.001"}, false, "\\game\\hd\\SAVE.001"},
        {{"game\\x\\y\\z\\deep.txt"}, false, "\\game\\x\\y\\z\\deep.txt"},
        {{"game"}, false, "\\game"},                       // a file of that name
        {{"setup.log"}, true, ""},                          // not the setup's: stays
        {{"quendar.exe"}, false, "\\quendar.exe"},
        {{"quendar_pc.ini"}, false, "\\quendar_pc.ini"},
        {{"uninstall.exe"}, false, "\\uninstall.exe"},
        {{"quendar.log"}, false, "\\quendar.log"},
        // an installation (or a partial one) is repaired in place
        {{INSTALL_MARKER, "game\\hd\\SAVE.001", "setup.log"}, true, ""},
    };
    int n = 0;
    for (const auto &c : cases) {
        std::string dir = test_temp_dir("target") + "\\XQ";
        if (!c.items.empty())
            lay_out(dir, c.items);
        SCOPED_TRACE(n++);
        char why[2 * SETUP_PATH + 128] = "";
        EXPECT_EQ(install_target_ok(dir.c_str(), why, sizeof why), c.ok ? 1 : 0) << why;
        if (!c.ok) {
            EXPECT_EQ(std::string(why), dir + " already holds files that are not part of an installation (" +
                                            dir + c.named + ") - choose another install folder");
        }
    }

    // a game folder that is a link leads elsewhere: refused
    std::string root = test_temp_dir("target");
    lay_out(root + "\\other", {"mine.txt"});
    make_dirs((root + "\\XQ").c_str());
    ASSERT_TRUE(make_folder_link(root + "\\XQ\\game", root + "\\other"));
    char why[2 * SETUP_PATH + 128];
    EXPECT_EQ(install_target_ok((root + "\\XQ").c_str(), why, sizeof why), 0);
    EXPECT_NE(std::string(why).find("(" + root + "\\XQ\\game)"), std::string::npos) << why;

    // so is one further down, however empty the folder it leads to
    lay_out(root + "\\empty", {"sub\\"});
    lay_out(root + "\\XQ2", {"game\\cd\\"});
    ASSERT_TRUE(make_folder_link(root + "\\XQ2\\game\\hd", root + "\\empty"));
    EXPECT_EQ(install_target_ok((root + "\\XQ2").c_str(), why, sizeof why), 0);
    EXPECT_NE(std::string(why).find("(" + root + "\\XQ2\\game\\hd)"), std::string::npos) << why;

    for (const char *drive_root : {"C:\\", "C:\\.", "C:\\Games\\..", "\\\\?\\C:\\", "c:/"}) {
        EXPECT_EQ(install_target_ok(drive_root, why, sizeof why), 0) << drive_root;
        EXPECT_EQ(std::string(why), std::string(drive_root) +
                                        " is the root of a drive - choose a folder on it for the game");
    }
}

TEST(setup_install, uninstall_never_follows_a_link)
{
    // where the link is: the install folder itself, its game folder, a folder
    // in game, and one further down
    static const char *const levels[] = {"", "\\game", "\\game\\hd", "\\game\\cd\\DATA"};
    static const std::vector<std::string> installed = {
        INSTALL_MARKER, "quendar.exe", "uninstall.exe", "game\\hd\\QUENDAR.EXE", "game\\cd\\DATA\\A.DAT"};
    log_capture();
    for (const char *level : levels) {
        SCOPED_TRACE(level);
        std::string root = test_temp_dir("unlink"), dir = root + "\\XQ", other = root + "\\other";
        std::string link = dir + level;
        if (link == dir) {
            lay_out(other, installed); // the installation is reached through the link
        } else {
            lay_out(dir, installed);
            lay_out(other, {"mine.txt", "sub\\deep.txt"});
            delete_tree(link.c_str());
        }
        ASSERT_TRUE(make_folder_link(link, other));
        std::map<std::string, std::string> before = tree_files(other);
        ASSERT_FALSE(before.empty());
        do_uninstall((dir + (link == dir ? "\\" : "")).c_str()); // a trailing separator too
        EXPECT_EQ(tree_files(other), before);
        EXPECT_TRUE(!path_exists(link.c_str()) || is_link(link.c_str()));
        if (link != dir) { // the rest of the installation went
            EXPECT_FALSE(path_exists((dir + "\\quendar.exe").c_str()));
        }
    }
    EXPECT_TRUE(log_has(" is a link - only the link is removed, not the folder it leads to"));
}
