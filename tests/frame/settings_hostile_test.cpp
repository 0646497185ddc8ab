/* Settings files written carelessly by hand or damaged: numbers past 32 bits,
 * odd encodings and line ends, long lines, repeated keys, a file that takes
 * no writes or is a folder.  Every value reads as a number in its range, no
 * reader writes past the caller's buffer, a save keeps the lines it does not
 * know, and a write the file did not take is logged, not passed over. */
#include "test_support.h"
#include "video/game_glue.h"
#include "video/options.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

struct SettingsHostile : ::testing::Test {
    std::string dir;
    std::string ini;
    void SetUp() override
    {
        test_log_begin();
        opt_template_source = game_ini_template;
        fresh_folder();
    }
    /* Each file in its own folder: the profile functions cache a file by
     * its name. */
    void fresh_folder()
    {
        dir = test_temp_dir("sethost");
        ini = dir + "\\quendar_pc.ini";
    }
    void write_ini(const std::string &text) { test_write_file(ini, text.data(), text.size()); }
    std::string key(const char *section, const char *name)
    {
        char buf[256];
        GetPrivateProfileStringA(section, name, "<missing>", buf, sizeof buf, ini.c_str());
        return buf;
    }
    static size_t count(const std::string &text, const std::string &part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            n++;
        return n;
    }
};

/* A decimal number too large or too small for 32 bits is out of range like
 * any other and reads as the nearer bound; wrapped round it would read as a
 * value in range (4294967396 as 100) or as the bound on the other side
 * (2147483648 as the minimum).  Text that is not a plain number is still
 * read as the profile functions read it. */
TEST_F(SettingsHostile, NumbersPastThirtyTwoBitsReadAsTheNearerBound)
{
    struct {
        std::string text;
        s32 want;
    } cases[] = {
        {"4294967396", 400},
        {"+4294967396", 400},
        {"2147483648", 400},
        {"2147483647", 400},
        {"-2147483649", 25},
        {"-4294967196", 25},
        {"-2147483648", 25},
        {"99999999999999999999", 400},
        {"18446744073709551716", 400},              /* 2^64 + 100 */
        {"-18446744073709551716", 25},
        {std::string(80, '9'), 400},                /* longer than the text the reader takes */
        {"1" + std::string(70, '0'), 400},
        {std::string(30, '0') + "100", 100},        /* leading zeros past 29 characters */
        {"0100", 100},
        {"400", 400},
        {"401", 400},
        {"25", 25},
        {"24", 25},
        {"-0", 25},
        {"0x64", 100},                              /* hexadecimal, as the profile reader takes it */
        {"125 ; percent", 125},
        {"\"75\"", 75},
        {"\t200\t", 200},
    };
    write_ini("[video]\r\nSettingsVersion=2\r\n");
    opt_load(dir.c_str());
    for (auto &c : cases) {
        WritePrivateProfileStringA("game", "GameSpeed", c.text.c_str(), ini.c_str());
        EXPECT_EQ(c.want, opt_get_int("game", "GameSpeed", 100, 25, 400)) << c.text;
    }
    std::string log = test_log_text();
    EXPECT_NE(std::string::npos, log.find("options: [game] GameSpeed=4294967396 is not a number from 25 to 400; "
                                          "using 400\n"))
        << log;
    EXPECT_NE(std::string::npos, log.find("options: [game] GameSpeed=-2147483649 is not a number from 25 to 400; "
                                          "using 25\n"))
        << log;
}

/* The values read once at start take the same rule. */
TEST_F(SettingsHostile, StartValuesPastThirtyTwoBitsReadAsTheNearerBound)
{
    write_ini("[video]\r\nSettingsVersion=2\r\nRenderScale=4294967297\r\nFilter=-4294967293\r\n"
              "FrameLimit=2147483648\r\n[input]\r\nMouseSensitivity=4294967396\r\n");
    opt_load(dir.c_str());
    EXPECT_EQ(6, opt_render_scale);
    EXPECT_EQ(0, opt_filter);
    EXPECT_EQ(200, opt_frame_limit);
    EXPECT_EQ(800, opt_mouse_sensitivity);
}

/* A SettingsVersion past 32 bits is a new file, not one from before the
 * filters: wrapped round to 1 it would have the user's filter choice
 * replaced. */
TEST_F(SettingsHostile, SettingsVersionIsReadLikeEveryNumber)
{
    struct {
        const char *version;
        bool migrated;
    } cases[] = {
        {"2", false},          {"4294967298", false}, {"4294967297", false}, {"99999999999999999999", false},
        {"0x2", false},        {"1", true},           {"-4294967295", true}, {"", true},
        {"none", true},
    };
    for (auto &c : cases) {
        fresh_folder();
        write_ini(std::string("[video]\r\nSettingsVersion=") + c.version + "\r\nFilter=0\r\n");
        opt_load(dir.c_str());
        EXPECT_EQ(c.migrated ? 4 : 0, opt_filter) << c.version;
        EXPECT_EQ(c.migrated ? "4" : "0", key("video", "Filter")) << c.version;
        EXPECT_EQ(c.migrated ? "2" : c.version, key("video", "SettingsVersion")) << c.version;
    }
}

/* Files in other encodings and with other line ends than the default text,
 * with long lines, repeated keys and lines nobody knows: the values read are
 * the ones written, and after a save and a new start the menu's values come
 * back and the other lines are still there. */
TEST_F(SettingsHostile, OddFilesReadAndSaveWithoutLosingLines)
{
    const std::string body = "[video]\r\nSettingsVersion=2\r\nFilter=2\r\n; keep this comment\r\n"
                             "Unknown=keep\r\n[extra]\r\nWho=me\r\n[game]\r\nGameSpeed=125\r\n";
    auto utf16 = [](const std::string &text, bool big_endian) {
        std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
        for (char ch : text) {
            out += big_endian ? std::string(1, '\0') + ch : std::string(1, ch) + '\0';
        }
        return out;
    };
    auto replace_all = [](std::string text, const std::string &from, const std::string &to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    std::string long_line = "; " + std::string(100000, 'c') + "\r\n";
    struct {
        const char *name;
        std::string text;
    } files[] = {
        {"CR LF", body},
        {"LF only", replace_all(body, "\r\n", "\n")},
        {"CR only", replace_all(body, "\r\n", "\r")},
        {"mixed line ends", replace_all(replace_all(body, "Filter=2\r\n", "Filter=2\r"), "Who=me\r\n", "Who=me\n")},
        {"no final line end", body.substr(0, body.size() - 2)},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF" + body},
        {"UTF-16 LE", utf16(body, false)},
        {"UTF-16 BE", utf16(body, true)},
        {"a 100000-character line", long_line + body + long_line},
        {"keys in another case", replace_all(replace_all(body, "[video]", "[VIDEO]"), "Filter=", "fILTER=")},
        {"blanks and tabs", replace_all(body, "Filter=2", " \tFilter \t= \t2 \t")},
        {"a key twice, the first counts", replace_all(body, "Filter=2\r\n", "Filter=2\r\nFilter=3\r\n")},
    };
    for (auto &f : files) {
        fresh_folder();
        write_ini(f.text);
        opt_load(dir.c_str());
        EXPECT_EQ(2, opt_filter) << f.name;
        EXPECT_EQ(125, opt_get_int("game", "GameSpeed", 100, 25, 400)) << f.name;
        opt_filter = 1;
        opt_save();
        opt_set_int("game", "GameSpeed", 75);
        opt_filter = 4;
        opt_load(dir.c_str());
        EXPECT_EQ(1, opt_filter) << f.name;
        EXPECT_EQ(75, opt_get_int("game", "GameSpeed", 100, 25, 400)) << f.name;
        EXPECT_EQ("keep", key("video", "Unknown")) << f.name;
        EXPECT_EQ("me", key("extra", "Who")) << f.name;
        std::string file = test_read_file(ini);
        bool wide = f.text.compare(0, 2, "\xFF\xFE") == 0 || f.text.compare(0, 2, "\xFE\xFF") == 0;
        if (!wide)
            EXPECT_NE(std::string::npos, file.find("; keep this comment")) << f.name;
        else
            EXPECT_EQ(f.text.substr(0, 2), file.substr(0, 2)) << f.name << ": written back in its encoding";
    }
}

/* A file without a single key, and one of only a byte order mark, read as
 * the defaults and are migrated, not replaced by the default text. */
TEST_F(SettingsHostile, FilesWithoutKeysReadAsDefaults)
{
    const std::string texts[] = {"\xEF\xBB\xBF", "\r\n\r\n\r\n", "; only a comment", std::string(4096, '\0'),
                                 "[video", "=4\r\n==\r\n[]\r\n"};
    for (auto &t : texts) {
        fresh_folder();
        write_ini(t);
        opt_fullscreen = 0;
        opt_render_scale = 2;
        opt_load(dir.c_str());
        EXPECT_EQ(1, opt_fullscreen);
        EXPECT_EQ(4, opt_render_scale);
        EXPECT_EQ(4, opt_filter);
        EXPECT_EQ("2", key("video", "SettingsVersion"));
        EXPECT_EQ(std::string::npos, test_read_file(ini).find("Xandrel"));
    }
}

/* The text readers never write past the buffer they are given, whatever the
 * length of the value, and end what they write. */
TEST_F(SettingsHostile, StringReadsStayInTheirBuffer)
{
    std::string long_value(5000, 'h');
    write_ini("[video]\r\nSettingsVersion=2\r\n[net]\r\nConnect=" + long_value + "\r\n");
    opt_load(dir.c_str());
    for (u32 size : {1u, 2u, 8u, 200u}) {
        char buf[256];
        memset(buf, 'Z', sizeof buf);
        opt_get_string("net", "Connect", "", buf, size);
        EXPECT_EQ(size - 1, strlen(buf)) << size;
        for (u32 i = size; i < sizeof buf; i++)
            ASSERT_EQ('Z', buf[i]) << size << " at " << i;
    }
    char untouched = 'Z';
    opt_get_string("net", "Connect", "", &untouched, 0);
    EXPECT_EQ('Z', untouched);
    opt_get_string("net", "Connect", "", 0, 16);
}

/* A file that takes no writes (held open by another program) keeps every
 * value in force for the run, and each write it refused is logged with its
 * key, up to a limit, so that a menu choice lost at the next start leaves a
 * trace; writes that succeed log nothing. */
TEST_F(SettingsHostile, WritesTheFileRefusesAreLogged)
{
    write_ini("[video]\r\nSettingsVersion=2\r\nFilter=3\r\n");
    opt_load(dir.c_str());
    opt_save();
    opt_set_int("game", "GameSpeed", 75);
    EXPECT_EQ(std::string::npos, test_log_text().find("could not be written")) << test_log_text();

    HANDLE lock = CreateFileA(ini.c_str(), GENERIC_READ, 0, 0, OPEN_EXISTING, 0, 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, lock);
    opt_filter = 1;
    opt_save();
    opt_set_int("game", "GameSpeed", 125);
    std::string log = test_log_text();
    EXPECT_NE(std::string::npos, log.find("options: [video] Filter=1 could not be written to " + ini)) << log;
    EXPECT_NE(std::string::npos, log.find("options: [game] GameSpeed=125 could not be written to " + ini)) << log;
    EXPECT_EQ(1, opt_filter);
    /* a file that refuses every click does not fill the log */
    for (int click = 0; click < 10; click++)
        opt_save();
    log = test_log_text();
    EXPECT_EQ(20u, count(log, "could not be written"));
    EXPECT_EQ(1u, count(log, "options: further failed writes of the settings are not logged\n"));
    CloseHandle(lock);
    EXPECT_EQ("3", key("video", "Filter"));
    EXPECT_EQ("75", key("game", "GameSpeed"));
}

/* A folder in the settings file's place: the program runs on the defaults,
 * the migration's writes are logged as refused and nothing is created in
 * the folder. */
TEST_F(SettingsHostile, AFolderInPlaceOfTheFile)
{
    ASSERT_TRUE(CreateDirectoryA(ini.c_str(), 0));
    opt_filter = 0;
    opt_mouse_sensitivity = 300;
    opt_load(dir.c_str());
    EXPECT_EQ(4, opt_filter);
    EXPECT_EQ(100, opt_mouse_sensitivity);
    EXPECT_EQ(100, opt_get_int("game", "GameSpeed", 100, 25, 400));
    std::string log = test_log_text();
    EXPECT_NE(std::string::npos, log.find("options: [video] SettingsVersion=2 could not be written")) << log;
    EXPECT_TRUE(GetFileAttributesA(ini.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((ini + "\\*.*").c_str(), &found);
    int entries = 0;
    if (h != INVALID_HANDLE_VALUE) {
        do
            entries += strcmp(found.cFileName, ".") != 0 && strcmp(found.cFileName, "..") != 0;
        while (FindNextFileA(h, &found));
        FindClose(h);
    }
    EXPECT_EQ(0, entries);
}

/* The game's menu marks read the file at every renewal: a speed past 32 bits
 * names no speed item, where wrapped round it would mark 75%. */
TEST_F(SettingsHostile, GameSpeedPastThirtyTwoBitsMarksNoSpeedItem)
{
    test_guest_memory();
    write_ini("[video]\r\nSettingsVersion=2\r\n[game]\r\nGameSpeed=4294967371\r\nMovieLines=4294967296\r\n");
    opt_load(dir.c_str());
    HMENU bar = CreateMenu(), video = CreatePopupMenu(), input = CreatePopupMenu();
    game_menu_add_view_items(video);
    game_menu_add_input_items(input);
    AppendMenuW(bar, MF_POPUP, (UINT_PTR)video, L"&Video");
    AppendMenuW(bar, MF_POPUP, (UINT_PTR)input, L"&Input");
    game_menu_update_checks(bar);
    for (UINT id : {2175u, 2200u, 2225u})
        EXPECT_FALSE(GetMenuState(bar, id, MF_BYCOMMAND) & MF_CHECKED) << id;
    /* MovieLines past 32 bits reads as 1: marked, and the toggle turns it off */
    EXPECT_TRUE(GetMenuState(bar, 2001, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_EQ(1, game_menu_command(2001));
    EXPECT_EQ("0", key("game", "MovieLines"));
    DestroyMenu(bar);
}

/* The join item shows the address as the join dialog wrote it, in UTF-8; a
 * text typed into the file in the ANSI code page shows in that code page,
 * and an address cut at the 199 bytes read for the label loses the
 * character cut in two, not the whole text. */
TEST_F(SettingsHostile, JoinItemShowsTheAddressAsTheDialogWroteIt)
{
    test_guest_memory();
    auto ansi = [](const char *text) {
        wchar_t wide[64];
        int n = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 64);
        return std::wstring(wide, n > 0 ? n - 1 : 0);
    };
    std::string a198(198, 'a');
    struct {
        std::string connect;
        std::wstring shown;
    } cases[] = {
        {"h\xC3\xB6st.example:17734", L"h\u00F6st.example:17734"},
        {"\xF0\x9F\x98\x80.example", L"\U0001F600.example"},
        {"10.0.0.1", L"10.0.0.1"},
        {"h\xF6st", ansi("h\xF6st")},
        {a198 + "\xC3\xA9", std::wstring(198, L'a')},
        {a198.substr(2) + "\xF0\x9F\x98\x80", std::wstring(196, L'a')},
    };
    HMENU bar = CreateMenu(), input = CreatePopupMenu();
    game_menu_add_input_items(input);
    AppendMenuW(bar, MF_POPUP, (UINT_PTR)input, L"&Input");
    for (auto &c : cases) {
        fresh_folder();
        write_ini("[video]\r\nSettingsVersion=2\r\n[net]\r\nConnect=" + c.connect + "\r\n");
        opt_load(dir.c_str());
        game_menu_update_checks(bar);
        wchar_t label[400];
        int n = GetMenuStringW(bar, GAME_MENU_NET_JOIN, label, 400, MF_BYCOMMAND);
        EXPECT_EQ(L"Multiplayer: &join over the internet...  (now: " + c.shown + L")",
                  std::wstring(label, n > 0 ? n : 0))
            << c.connect;
    }
    DestroyMenu(bar);
}

/* A key preset goes into the game's configuration file only when the file
 * holds the whole key block (bytes 3 to 16), as the installer does: a
 * shorter file is left as it is, with a log line, while the game's memory
 * gets the keys either way. */
TEST_F(SettingsHostile, KeysGoOnlyIntoAConfigurationThatHoldsTheKeyBlock)
{
    test_guest_memory();
    snprintf(root_dir, sizeof root_dir, "%s", dir.c_str());
    ASSERT_TRUE(CreateDirectoryA((dir + "\\hd").c_str(), 0));
    std::string cfg = dir + "\\hd\\QUENDAR.CFG";
    for (size_t size : {0u, 1u, 3u, 16u, 17u, 18u, 300u}) {
        std::string before(size, '\0');
        for (size_t i = 0; i < size; i++)
            before[i] = (char)(0xC0 + i % 32);
        test_write_file(cfg, before.data(), before.size());
        guest_fill(GAME_KEYS_ADDR, 0, GAME_KEY_COUNT);
        game_set_keys(keys_wasd);
        std::string want = before;
        if (size >= 17)
            memcpy(&want[3], keys_wasd, GAME_KEY_COUNT);
        EXPECT_EQ(want, test_read_file(cfg)) << size;
        u8 mem[GAME_KEY_COUNT];
        guest_read_block(mem, GAME_KEYS_ADDR, GAME_KEY_COUNT);
        EXPECT_EQ(0, memcmp(mem, keys_wasd, GAME_KEY_COUNT)) << size;
    }
    EXPECT_NE(std::string::npos, test_log_text().find("QUENDAR.CFG holds 16 bytes, too few for the key block; the "
                                                      "keys are set in the game only\n"))
        << test_log_text();
}

} // namespace
