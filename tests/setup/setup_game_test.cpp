/* The game install module: the game CD's markers, the hard-disk files, the
 * patch in every form with its identity check, and the CD music rip. */
#include "setup_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

static std::string game(const std::string &relative)
{
    return fixture("game\\" + relative);
}

// Fourteen bytes that the 64 CD's installed QUENDAR.CFG must hold at offset 3 in place of the
// reference file's bytes.
static const char WASD[14] = {0x11, 0x1F, 0x4B, 0x4D, 0x1E, 0x20, 0x38,
                              0x1D, 0x10, 0x39, 0x12, 0x13, 0x21, 0x0E};

static bool exists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(setup_game, the_game_cd_needs_both_markers)
{
    // A null source is answered with 0.
    EXPECT_EQ(game_is_cd(0), 0);
    // Six sources, in both folder layouts and four image formats, are accepted. The two folders
    // named for a missing marker are not.
    struct { const char *path; int is_game; } cases[] = {
        {"cd64", 1}, {"cd16", 1}, {"audio\\cd.iso", 1}, {"audio\\cd.cue", 1},
        {"audio\\cd.ccd", 1}, {"audio\\cd.nrg", 1}, {"cd_nointro", 0}, {"cd_noet", 0}};
    for (auto &c : cases) {
        cd_source *src = cd_open(game(c.path).c_str());
        ASSERT_NE(src, nullptr) << c.path;
        EXPECT_EQ(game_is_cd(src), c.is_game) << c.path;
        cd_close(src);
    }
}

TEST(setup_game, hard_disk_files_from_the_cd)
{
    std::string plavek = file_bytes(game("plavek.bin"));
    // Pass 0 installs from cd16 and compares with cfg16. Pass 1 installs from cd64 and compares
    // with cfg64, whose bytes 3 to 16 are first replaced by WASD.
    for (int big = 0; big < 2; big++) {
        // A fresh capture for each pass makes the empty-log check cover only that pass's install.
        log_capture();
        std::string hd = test_temp_dir("hd") + "\\hd";
        std::string cd = game(big ? "cd64" : "cd16");
        ASSERT_EQ(game_install_files(cd.c_str(), hd.c_str()), 1);
        std::string cfg = file_bytes(hd + "\\QUENDAR.CFG");
        std::string want = file_bytes(game(big ? "cfg64.bin" : "cfg16.bin"));
        if (big)
            want.replace(3, 14, WASD, 14);
        EXPECT_EQ(cfg, want) << big;
        EXPECT_EQ(file_bytes(hd + "\\PLAVEK.EXE"), plavek);
        EXPECT_EQ(file_bytes(hd + "\\PATH.TXT"), std::string("D:\\\r\n"));
        /* the CD's PLAVEK.EXE is read-only; the copy must not be */
        DWORD attr = GetFileAttributesA((hd + "\\PLAVEK.EXE").c_str());
        EXPECT_EQ(attr & FILE_ATTRIBUTE_READONLY, 0u);
        EXPECT_TRUE(log_lines().empty());
    }
    // This confirms that the source copy really is read-only, which is what gives the attribute
    // check above its point.
    DWORD src_attr = GetFileAttributesA((game("cd64") + "\\PLAVEK.EXE").c_str());
    EXPECT_NE(src_attr & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST(setup_game, hard_disk_files_fail_with_their_message)
{
    // Each failing CD gives exactly one log line naming ET.SHR. The text tells an unreadable file
    // from a damaged one.
    struct { const char *cd; const char *text; } cases[] = {
        {"cd_noet", "ERROR: cannot read "}, {"cd_badet", "is damaged"}};
    for (auto &c : cases) {
        log_capture();
        std::string hd = test_temp_dir("hdfail") + "\\hd";
        EXPECT_EQ(game_install_files(game(c.cd).c_str(), hd.c_str()), 0);
        ASSERT_EQ(log_lines().size(), 1u);
        EXPECT_NE(log_lines()[0].find(c.text), std::string::npos) << log_lines()[0];
        EXPECT_NE(log_lines()[0].find("ET.SHR"), std::string::npos);
    }
}

TEST(setup_game, patch_in_every_form)
{
    std::string want = file_bytes(game("expected_QUENDAR.EXE"));
    // The size check catches a wrong reference file before any comparison.
    ASSERT_EQ(want.size(), 786347u);
    // Seven forms: zips with stored and deflated entries, a zip whose only match is outside
    // XQUPDEU1, two folder layouts, a bare container and an executable.
    const char *good[] = {"eu_stored.zip", "eu_deflated.zip", "misc_only.zip", "folder_both",
                          "folder_sub", "bare.shr", "XQUPDEU1.EXE"};
    for (const char *p : good) {
        log_capture();
        std::string hd = test_temp_dir("patch");
        EXPECT_EQ(game_install_patch(game(p).c_str(), hd.c_str()), 1) << p;
        EXPECT_EQ(file_bytes(hd + "\\QUENDAR.EXE"), want) << p;
        EXPECT_TRUE(log_has("QUENDAR.EXE (EU 2.0b) unpacked from the patch")) << p;
        // QUENDAR.EXE is the only name left in the target, so nothing temporary remains.
        EXPECT_EQ(folder_names(hd), std::vector<std::string>{"QUENDAR.EXE"}) << p;
    }
}

TEST(setup_game, patch_refusals_and_their_messages)
{
    // Containers that unpack but do not yield the expected program all share this message, whether
    // the check or the size is off.
    const char *identity = "ERROR: this patch's QUENDAR.EXE is not the European 2.0b one (XQUPDEU1, "
                           "16-bit colour) this port is built for";
    // An empty path is answered with the message naming the patch the game needs.
    struct { std::string patch; std::string text; } cases[] = {
        {"", "ERROR: the game needs the official EU patch 2.0b (XQUPDEU1) - choose its zip or folder as the patch"},
        {game("none.zip"), "ERROR: " + game("none.zip") + " holds no Q16P.SHR - it is not the Xandrel Quendar patch"},
        {game("folder_none"), "ERROR: no Q16P.SHR in " + game("folder_none")},
        {game("missing.shr"), "ERROR: no Q16P.SHR in " + game("missing.shr")},
        {game("empty.shr"), "ERROR: " + game("empty.shr") + " is damaged"},
        {game("damaged.shr"), "ERROR: " + game("damaged.shr") + " is damaged"},
        {game("bad_crc.shr"), identity},
        {game("short.shr"), identity},
        {game("long.shr"), identity},
    };
    for (auto &c : cases) {
        log_capture();
        std::string hd = test_temp_dir("refuse");
        EXPECT_EQ(game_install_patch(c.patch.c_str(), hd.c_str()), 0) << c.patch;
        ASSERT_EQ(log_lines().size(), 1u) << c.patch;
        EXPECT_EQ(log_lines()[0], c.text);
        /* nothing is left behind: no game program, no temporary folder */
        EXPECT_TRUE(folder_names(hd).empty()) << c.patch;
    }
    // A null patch path is refused too, with a single log line.
    log_capture();
    EXPECT_EQ(game_install_patch(nullptr, test_temp_dir("null").c_str()), 0);
    EXPECT_EQ(log_lines().size(), 1u);
}

TEST(setup_game, patch_zips_cannot_fill_the_disk)
{
    // twenty entries sharing one stream of 8 MiB; one entry of 17 MiB
    struct { const char *zip, *line; } cases[] = {
        {"zip\\shared.zip", "unzip: XQUPDEU1/Q16P.SHR shares its bytes with another entry - skipped"},
        {"zip\\huge_patch.zip", "unzip: XQUPDEU1/Q16P.SHR skipped - the files would pass 16777216 bytes"},
    };
    for (auto &c : cases) {
        log_capture();
        std::string hd = test_temp_dir("fill");
        EXPECT_EQ(game_install_patch(fixture(c.zip).c_str(), hd.c_str()), 0) << c.zip;
        EXPECT_TRUE(log_has(c.line)) << c.zip;
        EXPECT_TRUE(folder_names(hd).empty()) << c.zip;
    }
}

TEST(setup_game, patch_search_and_filters)
{
    char out[SETUP_PATH];
    // The folder's name is returned in its on-disk case, inside the searched folder.
    ASSERT_EQ(game_patch_find(game("find_folder").c_str(), out, sizeof out), 1);
    EXPECT_EQ(std::string(out), game("find_folder") + "\\xqupdeu1");
    ASSERT_EQ(game_patch_find(game("find_zip").c_str(), out, sizeof out), 1);
    EXPECT_EQ(std::string(out), game("find_zip") + "\\XQ_fix_v2.zip");
    EXPECT_EQ(game_patch_find(game("find_none").c_str(), out, sizeof out), 0);
    EXPECT_EQ(game_patch_find(game("no_such_folder").c_str(), out, sizeof out), 0);
    // An eight-byte buffer gets the found path cut to seven characters and a terminator, and the
    // call still returns 1.
    char tiny[8];
    ASSERT_EQ(game_patch_find(game("find_zip").c_str(), tiny, sizeof tiny), 1);
    EXPECT_EQ(strlen(tiny), 7u);

    // want_any takes any path whose last component is Q16P.SHR, in any case. want_eu also needs
    // that component's parent folder to be XQUPDEU1.
    struct { const char *path; int eu, any; } names[] = {
        {"Xandrel_Quendar_Fixes/XQUPDEU1/Q16P.SHR", 1, 1}, {"xqupdeu1/q16p.shr", 1, 1},
        {"misc/q16p.shr", 0, 1}, {"q16p.shr", 0, 1}, {"16p.shr", 0, 0}, {"Q16P.SHR.txt", 0, 0},
        {"XQUPDEU1/readme.txt", 0, 0}};
    for (auto &n : names) {
        EXPECT_EQ(want_eu(n.path, 0), n.eu) << n.path;
        EXPECT_EQ(want_any(n.path, 0), n.any) << n.path;
    }
    EXPECT_STREQ(game_patch_label(), "Patch:");
    EXPECT_STREQ(game_patch_hint(),
                 "Official EU patch 2.0b: the \"Fixes\" zip, its XQUPDEU1 folder or Q16P.SHR");
}

// Builds the 44-byte PCM WAV header for 2352-byte sectors at 44100 Hz, in stereo and 16-bit: a
// byte rate of 176400 and a block align of 4. Taking 75 sectors gives 176400 data bytes and a RIFF
// size of 176436.
static std::string wav_header(unsigned sectors)
{
    unsigned data = sectors * 2352;
    std::string h = "RIFF";
    auto u32 = [&](unsigned v) { for (int i = 0; i < 4; i++) h += (char)(v >> (8 * i)); };
    auto u16 = [&](unsigned v) { for (int i = 0; i < 2; i++) h += (char)(v >> (8 * i)); };
    u32(data + 36);
    h += "WAVEfmt ";
    u32(16); u16(1); u16(2); u32(44100); u32(176400); u16(4); u16(16);
    h += "data";
    u32(data);
    return h;
}

// Keeps only the latest done value, so the test can read how far the rip reported.
static void count_progress(u64 done, u64 total, void *data)
{
    *(u64 *)data = done;
}

TEST(setup_game, music_rips_from_every_image_form)
{
    // Track lengths in sectors, in order; 75 sectors is one second of audio.
    const unsigned sectors[] = {74, 75, 76, 150, 151};
    // first is the number of the first audio track in each image, which fixes the WAV names.
    struct { const char *image; const char *toc; int first; } cases[] = {
        {"audio\\cd.cue", "audio\\cue.toc", 2}, {"audio\\cd.ccd", "audio\\ccd.toc", 2},
        {"audio\\cd.nrg", "audio\\nrg.toc", 2}, {"audio5\\cd.cue", "audio5\\cue.toc", 5}};
    for (auto &c : cases) {
        log_capture();
        cd_source *src = cd_open(game(c.image).c_str());
        ASSERT_NE(src, nullptr) << c.image;
        u64 expect_bytes = 0;
        // 526 sectors times 2352 is 1,237,152 bytes, plus five 44-byte headers, which makes
        // 1,237,372.
        for (unsigned s : sectors)
            expect_bytes += s * 2352 + 44;
        EXPECT_EQ(game_audio_bytes(src), expect_bytes) << c.image;
        std::string root = test_temp_dir("rip");
        u64 done = 0;
        progress p = {0, expect_bytes, count_progress, &done};
        ASSERT_EQ(game_install_audio(src, root.c_str(), &p), 1) << c.image;
        cd_close(src);
        // Progress counts only PCM bytes, so it ends 220 bytes short of the total, at 1,237,152.
        EXPECT_EQ(done, expect_bytes - 5 * 44) << c.image;
        std::string dir = root + "\\cdaudio";
        EXPECT_EQ(file_bytes(dir + "\\toc.txt"), file_bytes(game(c.toc))) << c.image;
        auto files = tree_files(dir);
        // Five WAV files and toc.txt.
        EXPECT_EQ(files.size(), 6u) << c.image;
        for (int i = 0; i < 5; i++) {
            char name[32];
            snprintf(name, sizeof name, "track%02d", c.first + i);
            std::string image = c.image;
            // Each image's PCM fixtures sit in that image's own folder, audio or audio5.
            std::string pcm = file_bytes(game(image.substr(0, image.find('\\')) + "\\" + name + ".pcm"));
            EXPECT_EQ(files[std::string(name) + ".wav"], wav_header(sectors[i]) + pcm) << name;
        }
        EXPECT_TRUE(log_has("CD music: 5 tracks")) << c.image;
    }
}

TEST(setup_game, no_music_from_an_iso_or_a_folder)
{
    // An ISO and a folder hold no audio. The rip still returns 1, creates no cdaudio folder and
    // logs exactly one line.
    const char *sources[] = {"audio\\cd.iso", "cd16"};
    for (const char *s : sources) {
        log_capture();
        cd_source *src = cd_open(game(s).c_str());
        ASSERT_NE(src, nullptr);
        EXPECT_EQ(game_audio_bytes(src), 0u);
        std::string root = test_temp_dir("norip");
        EXPECT_EQ(game_install_audio(src, root.c_str(), nullptr), 1);
        cd_close(src);
        EXPECT_FALSE(exists(root + "\\cdaudio")) << s;
        ASSERT_EQ(log_lines().size(), 1u);
        EXPECT_EQ(log_lines()[0], "No CD audio tracks in this source - the music needs the disc or an "
                                  "image with its tracks (.ccd/.img, .cue/.bin, .nrg).");
    }
}

TEST(setup_game, bad_track_tables_are_handled)
{
    cd_source *src = cd_open(game("audio\\cd.cue").c_str());
    ASSERT_NE(src, nullptr);
    /* a repeated number and one out of range are left out */
    src->track[2].number = 2;
    src->track[3].number = 120;
    std::string root = test_temp_dir("badnum");
    log_capture();
    ASSERT_EQ(game_install_audio(src, root.c_str(), nullptr), 1);
    EXPECT_TRUE(log_has("skipping track 2"));
    EXPECT_TRUE(log_has("skipping track 120"));
    EXPECT_TRUE(log_has("CD music: 3 tracks"));
    auto files = tree_files(root + "\\cdaudio");
    EXPECT_EQ(files.size(), 4u);
    EXPECT_EQ(files.count("track03.wav") + files.count("track04.wav"), 0u);
    /* a track too long for a WAV file is refused */
    src->track[3].number = 4;
    // 450001 sectors is 1,058,402,352 bytes of PCM.
    src->track[4].sectors = 450001;
    log_capture();
    EXPECT_EQ(game_install_audio(src, test_temp_dir("long").c_str(), nullptr), 0);
    EXPECT_TRUE(log_has("ERROR: audio track 5 is too long"));
    /* a track whose sectors cannot be read fails the rip without toc.txt */
    src->track[4].sectors = 151;
    // An offset of 2^40 lies past the image's data, so reading this track fails.
    src->track[4].file_offset = 1ull << 40;
    std::string broken = test_temp_dir("broken");
    log_capture();
    EXPECT_EQ(game_install_audio(src, broken.c_str(), nullptr), 0);
    EXPECT_TRUE(log_has("ERROR: reading audio track 5 failed"));
    // A rip that stops part way writes no toc.txt.
    EXPECT_FALSE(exists(broken + "\\cdaudio\\toc.txt"));
    cd_close(src);
}

/* A copy of the good packed file grown with zeros to size bytes (the
 * unpacker reads nothing past its stream's end code). */
static std::string padded_patch(u64 size)
{
    std::string path = test_temp_dir("big") + "\\Q16P.SHR";
    std::string shr = file_bytes(game("bare.shr"));
    EXPECT_TRUE(write_file(path.c_str(), shr.data(), shr.size()));
    // Opening the existing file and moving its end past the data grows it without writing the
    // padding.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, 0, OPEN_EXISTING, 0, 0);
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)size;
    EXPECT_TRUE(h != INVALID_HANDLE_VALUE && SetFilePointerEx(h, at, 0, FILE_BEGIN) && SetEndOfFile(h));
    CloseHandle(h);
    return path;
}

TEST(setup_game, patch_larger_than_any_container_is_not_read)
{
    std::string want = file_bytes(game("expected_QUENDAR.EXE"));
    // the largest container that can be valid is taken
    log_capture();
    std::string hd = test_temp_dir("bighd");
    // SHR_MAX_SIZE, 29360358 as the message below shows, is still accepted and unpacked in full.
    EXPECT_EQ(game_install_patch(padded_patch(SHR_MAX_SIZE).c_str(), hd.c_str()), 1);
    EXPECT_EQ(file_bytes(hd + "\\QUENDAR.EXE"), want);
    // one byte more is refused before it is read
    log_capture();
    hd = test_temp_dir("bighd");
    std::string path = padded_patch(SHR_MAX_SIZE + 1ull);
    EXPECT_EQ(game_install_patch(path.c_str(), hd.c_str()), 0);
    // The message gives both the file's size and the limit, and no other line is logged.
    EXPECT_EQ(log_lines(), std::vector<std::string>{"ERROR: " + path + " is 29360359 bytes, more than any packed "
                                                    "file can be (29360358) - it is not the Xandrel Quendar file"});
    EXPECT_TRUE(folder_names(hd).empty());
}

TEST(setup_game, patch_zip_entries_taken)
{
    std::string want = file_bytes(game("expected_QUENDAR.EXE"));
    // the first matching entry that can be extracted is the patch; a later
    // one does not replace it
    log_capture();
    std::string hd = test_temp_dir("first");
    // The first match gives the expected program, so a later matching entry does not overwrite it.
    EXPECT_EQ(game_install_patch(game("first_wins.zip").c_str(), hd.c_str()), 1);
    EXPECT_EQ(file_bytes(hd + "\\QUENDAR.EXE"), want);

    // a name of 276 characters is not cut to the 259 that end in Q16P.SHR
    log_capture();
    hd = test_temp_dir("longname");
    std::string zip = game("long_name.zip");
    EXPECT_EQ(game_install_patch(zip.c_str(), hd.c_str()), 0);
    EXPECT_TRUE(log_has("ERROR: " + zip + " holds no Q16P.SHR - it is not the Xandrel Quendar patch"));
    EXPECT_TRUE(folder_names(hd).empty());

    // 65,535 matching entries: sixteen are tried in each of the two passes
    log_capture();
    hd = test_temp_dir("many");
    zip = game("many.zip");
    EXPECT_EQ(game_install_patch(zip.c_str(), hd.c_str()), 0);
    // One line for each of the 16 entries tried in each of the two passes, plus the final error:
    // 33 lines.
    EXPECT_EQ(log_lines().size(), 2 * 16 + 1u);
    EXPECT_EQ(log_lines().back(), "ERROR: " + zip + " holds no Q16P.SHR - it is not the Xandrel Quendar patch");
    EXPECT_TRUE(folder_names(hd).empty());
}
