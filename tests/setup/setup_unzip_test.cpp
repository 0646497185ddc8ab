// The zip reader and inflater on zips made by the zip tool, by Python's
// zipfile and by the fixture maker (edge cases and hostile names).
#include "setup_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

// The four files every fixture zip in the first test holds; each extracted copy is compared with
// the file of the same name under zip\src.
static const char *const SOURCES[] = {"A.TXT", "B.BIN", "C.TXT", "D.TXT"};

// Records, per extraction, each name the filter was offered and each compressed count the progress
// callback got; refuse names the one entry the filter turns down.
struct seen {
    std::vector<std::string> offered;
    std::vector<u64> progress;
    std::string refuse;
};

// The filter callback: returns 0 only for the name equal to refuse and 1 otherwise, so a null
// context accepts every entry without recording it.
static int take_all(const char *name, void *context)
{
    seen *s = (seen *)context;
    if (s) {
        s->offered.push_back(name);
        if (s->refuse == name)
            return 0;
    }
    return 1;
}

// Used only where the context passed is a seen, since the context is never checked for null here.
static void count_progress(u64 compressed, void *context)
{
    ((seen *)context)->progress.push_back(compressed);
}

// The reference bytes an extracted file must equal.
static std::string source(const char *name)
{
    return file_bytes(fixture(std::string("zip\\src\\") + name));
}

TEST(setup_unzip, extracts_stored_and_deflate_zips)
{
    log_capture();
    // Four zips from Python's zipfile plus tool0.zip to tool9.zip, one per level number from 0 to
    // 9, so both stored and deflated entries are read.
    std::vector<std::string> zips = {"pystored.zip", "py1.zip", "py6.zip", "py9.zip"};
    for (int level = 0; level <= 9; level++)
        zips.push_back("tool" + std::to_string(level) + ".zip");
    for (const std::string &zip : zips) {
        std::string dest = test_temp_dir("unzip");
        seen s;
        // The result is the count of files written, 4 for every zip, with the progress callback
        // called once per entry.
        EXPECT_EQ(zip_extract_path(fixture("zip\\" + zip).c_str(), dest.c_str(), take_all, &s, count_progress), 4)
            << zip;
        for (const char *name : SOURCES)
            EXPECT_EQ(file_bytes(dest + "\\" + name), source(name)) << zip << " " << name;
        // Exactly four names in the folder shows that no folder entry or folder prefix produced a
        // subfolder.
        EXPECT_EQ(folder_names(dest).size(), 4u) << zip;
        EXPECT_EQ(s.progress.size(), 4u);
    }
    // A sound zip writes nothing to the setup log.
    EXPECT_TRUE(log_lines().empty());
}

TEST(setup_unzip, filter_sees_full_names_and_never_folders)
{
    std::string dest = test_temp_dir("filter");
    seen s;
    // The filter sees the stored name with its folder and '/' separator, so the refusal must use
    // that full form.
    s.refuse = "Folder/B.BIN";
    // Four offered entries minus the refused one gives 3 written, and B.BIN is then absent.
    EXPECT_EQ(zip_extract_path(fixture("zip\\py6.zip").c_str(), dest.c_str(), take_all, &s, nullptr), 3);
    std::vector<std::string> expect = {"Folder/A.TXT", "Folder/B.BIN", "Folder/C.TXT", "Folder/D.TXT"};
    EXPECT_EQ(s.offered, expect); // "Folder/" itself is never offered
    EXPECT_FALSE(path_exists((dest + "\\B.BIN").c_str()));
    EXPECT_EQ(file_bytes(dest + "\\A.TXT"), source("A.TXT"));

    seen base;
    std::string dest2 = test_temp_dir("filter");
    // With 0 as the sixth argument the filter is offered only the last part, A.TXT instead of
    // Folder/A.TXT.
    EXPECT_EQ(zip_extract_ex(fixture("zip\\py6.zip").c_str(), dest2.c_str(), take_all, &base, nullptr, 0, nullptr), 4);
    EXPECT_EQ(base.offered[0], "A.TXT");
}

TEST(setup_unzip, edge_entries)
{
    log_capture();
    std::string dest = test_temp_dir("edge");
    seen s;
    int n = zip_extract_path(fixture("zip\\edge.zip").c_str(), dest.c_str(), take_all, &s, count_progress);
    // Three writes for two names: Q16P.SHR is written twice and the second write replaces the
    // first.
    EXPECT_EQ(n, 3); // both Q16P.SHR and GOOD.TXT
    EXPECT_EQ(file_bytes(dest + "\\Q16P.SHR"), "second"); // the later entry wins
    EXPECT_EQ(file_bytes(dest + "\\GOOD.TXT"), source("A.TXT"));
    std::vector<std::string> names = folder_names(dest);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"GOOD.TXT", "Q16P.SHR"}));
    // Each broken entry gets one log line naming it with its method; SIZES.TXT is a stored entry,
    // method 0.
    for (const char *bad : {"SIZES.TXT", "SHORT.TXT", "MORE.TXT", "LESS.TXT"})
        EXPECT_TRUE(log_has(std::string("unzip: could not extract ") + bad + " (method")) << bad;
    EXPECT_TRUE(log_has("unzip: could not extract SIZES.TXT (method 0)"));
    EXPECT_TRUE(log_has("unzip: could not extract M12.TXT (method 12)"));
    EXPECT_EQ(s.progress.size(), 8u); // every accepted entry with a sound local header
    EXPECT_EQ(std::count(s.offered.begin(), s.offered.end(), std::string("Dir/")), 0);
}

TEST(setup_unzip, fixed_codes_and_unchecked_nlen)
{
    std::string dest = test_temp_dir("fixed");
    // The same dest is reused for both zips, and each call counts only the file it wrote itself.
    EXPECT_EQ(zip_extract_path(fixture("zip\\fixed.zip").c_str(), dest.c_str(), take_all, nullptr, nullptr), 1);
    EXPECT_EQ(file_bytes(dest + "\\FIXED.TXT"), source("A.TXT"));
    EXPECT_EQ(zip_extract_path(fixture("zip\\nlen.zip").c_str(), dest.c_str(), take_all, nullptr, nullptr), 1);
    EXPECT_EQ(file_bytes(dest + "\\NLEN.TXT"), "hello");
}

TEST(setup_unzip, whole_file_failures)
{
    log_capture();
    std::string dest = test_temp_dir("fail");
    // A zip that extracts still returns its count here; only the unreadable inputs below return
    // -1.
    EXPECT_EQ(zip_extract_path(fixture("zip\\comment.zip").c_str(), dest.c_str(), take_all, nullptr, nullptr), 1);
    EXPECT_EQ(file_bytes(dest + "\\C.TXT"), "comment");

    std::string tiny = fixture("zip\\tiny.zip");
    // -1 marks a whole archive that could not be read, set apart from 0, where the zip was read
    // but no file was written.
    EXPECT_EQ(zip_extract_path(tiny.c_str(), dest.c_str(), take_all, nullptr, nullptr), -1);
    EXPECT_TRUE(log_has("unzip: " + tiny + " is not a zip"));
    std::string missing = fixture("zip\\missing.zip");
    EXPECT_EQ(zip_extract_path(missing.c_str(), dest.c_str(), take_all, nullptr, nullptr), -1);
    EXPECT_TRUE(log_has("unzip: cannot open " + missing));
    std::string text = fixture("crc.txt");
    EXPECT_EQ(zip_extract_path(text.c_str(), dest.c_str(), take_all, nullptr, nullptr), -1);
    EXPECT_TRUE(log_has("unzip: " + text + " is not a zip"));
}

TEST(setup_unzip, hostile_names_are_skipped)
{
    log_capture();
    std::string outer = test_temp_dir("hostile");
    // dest sits inside its own folder so that any write escaping it shows up as an extra name in
    // outer.
    std::string dest = outer + "\\dest";
    make_dirs(dest.c_str());
    int n = zip_extract_path(fixture("zip\\hostile.zip").c_str(), dest.c_str(), take_all, nullptr, nullptr);
    std::vector<std::string> names = folder_names(dest);
    std::sort(names.begin(), names.end());
    // flattened to their last part; only safe last parts are written
    EXPECT_EQ(names, (std::vector<std::string>{"B", "escape.txt", "escape2.txt", "ok.txt"}));
    // Four safe last parts are written; CON, C:X and x/.. are each logged and skipped.
    EXPECT_EQ(n, 4);
    EXPECT_EQ(folder_names(outer), std::vector<std::string>{"dest"}); // nothing beside it
    EXPECT_TRUE(log_has("unzip: unsafe name CON skipped"));
    EXPECT_TRUE(log_has("unzip: unsafe name C:X skipped"));
    EXPECT_TRUE(log_has("unzip: unsafe name x/.. skipped"));
}

TEST(setup_unzip, entries_sharing_bytes_are_refused)
{
    // GOOD.TXT has bytes of its own; twenty entries point at one local header
    // and its stream of 8 MiB
    log_capture();
    std::string dest = test_temp_dir("shared");
    // One file written and exactly twenty log lines, one for each entry refused for sharing its
    // bytes.
    EXPECT_EQ(zip_extract_path(fixture("zip\\shared.zip").c_str(), dest.c_str(), take_all, nullptr, nullptr), 1);
    EXPECT_EQ(folder_names(dest), std::vector<std::string>{"GOOD.TXT"});
    EXPECT_EQ(file_bytes(dest + "\\GOOD.TXT"), "good");
    EXPECT_EQ(log_lines().size(), 20u);
    EXPECT_TRUE(log_has("unzip: XQUPDEU1/Q16P.SHR shares its bytes with another entry - skipped"));
}

TEST(setup_unzip, two_entries_sharing_one_stream_are_both_refused)
{
    log_capture();
    std::string dest = test_temp_dir("shared2");
    // When both entries sharing a stream are refused the result is 0, not -1, since the zip itself
    // was read.
    EXPECT_EQ(zip_extract_path(fixture("zip\\shared2.zip").c_str(), dest.c_str(), take_all, nullptr, nullptr), 0);
    EXPECT_TRUE(folder_names(dest).empty());
    EXPECT_TRUE(log_has("unzip: ONE.TXT shares its bytes with another entry - skipped"));
    EXPECT_TRUE(log_has("unzip: TWO.TXT shares its bytes with another entry - skipped"));
}

TEST(setup_unzip, names_that_do_not_fit_are_refused_not_cut)
{
    // 259 characters fit; one of 260, and one with a NUL inside, are never
    // offered in a shortened form
    log_capture();
    std::string dest = test_temp_dir("names");
    seen s;
    EXPECT_EQ(zip_extract_path(fixture("zip\\names.zip").c_str(), dest.c_str(), take_all, &s, nullptr), 1);
    // 250 characters, the slash and FITS.TXT make 250 + 1 + 8 = 259, the longest name still
    // offered.
    EXPECT_EQ(s.offered, std::vector<std::string>{std::string(250, 'F') + "/FITS.TXT"});
    EXPECT_EQ(folder_names(dest), std::vector<std::string>{"FITS.TXT"});
    // Both skipped names are reported together in one counting line, not one line each.
    EXPECT_EQ(log_lines(), std::vector<std::string>{
                               "unzip: 2 entries skipped whose names are longer than 259 bytes or hold a NUL"});
}

TEST(setup_unzip, limits_on_files_and_entries_tried)
{
    // the walk ends at the first file written
    std::string dest = test_temp_dir("limits");
    seen s;
    // The second field caps files written at 1; the third caps the entries tried, as 16 does
    // below.
    const zip_limits one_file = {UINT64_MAX, 1, 0};
    EXPECT_EQ(zip_extract_ex(fixture("zip\\py6.zip").c_str(), dest.c_str(), take_all, &s, count_progress, 1, &one_file), 1);
    EXPECT_EQ(folder_names(dest), std::vector<std::string>{"A.TXT"});
    EXPECT_EQ(s.progress.size(), 1u);

    // of forty entries that all fail, only the first sixteen are tried
    log_capture();
    seen bad;
    const zip_limits sixteen = {UINT64_MAX, 1, 16};
    // Nothing is written, so the result is 0; BAD0 to BAD15 each give one progress call and one
    // log line, and BAD16 is never reached.
    EXPECT_EQ(zip_extract_ex(fixture("zip\\forty_bad.zip").c_str(), dest.c_str(), take_all, &bad, count_progress, 1, &sixteen), 0);
    EXPECT_EQ(bad.progress.size(), 16u);
    EXPECT_EQ(log_lines().size(), 16u);
    EXPECT_TRUE(log_has("unzip: could not extract BAD15.TXT (method 0)"));
    EXPECT_FALSE(log_has("BAD16.TXT"));
}
