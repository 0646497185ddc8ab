// DCL implode streams and SHR containers: a known-answer stream, the streams
// of the reference library in both literal modes and all three dictionary
// sizes, and damaged containers and streams.
#include "setup_test_support.h"

#include <gtest/gtest.h>

#include <stdlib.h>

static std::string unpack(const std::string &stream, bool *ok)
{
    // explode writes the unpacked length into n and returns a heap buffer that is freed below. n
    // starts nonzero, so an empty-source stream coming back as "" shows that a length of 0 was
    // really written.
    u64 n = 12345;
    u8 *out = explode((const u8 *)stream.data(), stream.size(), &n);
    *ok = out != nullptr;
    // A failed unpack and an empty result both give an empty string here, so callers must read ok
    // to tell them apart.
    std::string text = out ? std::string((char *)out, n) : std::string();
    free(out);
    return text;
}

TEST(setup_explode, known_answer)
{
    bool ok;
    // A fixed eight-byte stream with its known thirteen-character output; the damaged cases below
    // are made by changing this same stream.
    EXPECT_EQ(unpack(std::string("\x00\x04\x82\x24\x25\x8F\x80\x7F", 8), &ok), "AIAIAIAIAIAIA");
    EXPECT_TRUE(ok);
}

TEST(setup_explode, reference_streams_unpack_to_their_sources)
{
    // Five sources in two literal modes and three dictionary sizes make 30 streams; the count
    // proves every fixture was reached.
    int checked = 0;
    for (const char *src : {"bin", "txt", "run", "one", "empty"}) {
        std::string data = file_bytes(fixture(std::string("dcl\\") + src + ".src"));
        for (const char *mode : {"binary", "ascii"}) {
            for (int dict : {1024, 2048, 4096}) {
                std::string name = std::string(src) + "_" + mode + "_" + std::to_string(dict) + ".dcl";
                std::string stream = file_bytes(fixture("dcl\\" + name));
                // An empty stream would fail to decode for the wrong reason, so it stops the test
                // here.
                ASSERT_FALSE(stream.empty()) << name;
                bool ok;
                std::string out = unpack(stream, &ok);
                EXPECT_TRUE(ok) << name; // an empty source is an end code first: length 0, not a failure
                EXPECT_TRUE(out == data) << name;
                checked++;
            }
        }
    }
    EXPECT_EQ(checked, 30);
}

TEST(setup_explode, damaged_streams_fail)
{
    std::string good = file_bytes(fixture("dcl\\txt_ascii_4096.dcl"));
    bool ok;
    // Each case changes the known-answer stream's first byte, second byte or length. The others
    // are the empty and one-byte inputs and a reference stream missing its last two bytes.
    static const struct {
        const char *what;
        std::string stream;
    } cases[] = {
        {"empty", std::string()},
        {"one byte", std::string("\x00", 1)},
        {"literal mode 2", std::string("\x02\x04\x82\x24\x25\x8F\x80\x7F", 8)},
        {"dictionary 7", std::string("\x00\x07\x82\x24\x25\x8F\x80\x7F", 8)},
        {"dictionary 3", std::string("\x00\x03\x82\x24\x25\x8F\x80\x7F", 8)},
        {"no end code", std::string("\x00\x04\x82\x24\x25\x8F", 6)},
        {"header only", std::string("\x00\x04", 2)},
        {"cut reference stream", good.substr(0, good.size() - 2)},
    };
    for (const auto &c : cases) {
        unpack(c.stream, &ok);
        EXPECT_FALSE(ok) << c.what;
    }
}

// Builds a 226-byte header of zeros with the name at offset 58 and the packed size little-endian
// at 194, then appends the stream; a size of 0x1234 becomes bytes 34 12 00 00.
static std::string container(const std::string &name, const std::string &stream, u32 packed)
{
    std::string shr(226, '\0');
    // The name field runs from 58 up to the size field at 194, so a 136-character name fills it
    // with no terminator.
    shr.replace(58, name.size(), name);
    for (int i = 0; i < 4; i++)
        shr[194 + i] = (char)(packed >> (8 * i));
    return shr + stream;
}

static bool shr(const std::string &data, std::string *name, std::string *out, u64 capacity = 140)
{
    char buf[200];
    // Filling with 'z' makes a missing terminator show up as extra characters in the name.
    memset(buf, 'z', sizeof buf);
    u64 n = 0;
    u8 *p = shr_unpack((const u8 *)data.data(), data.size(), buf, capacity, &n);
    if (capacity > 0)
        *name = buf;
    if (p)
        *out = std::string((char *)p, n);
    free(p);
    return p != nullptr;
}

TEST(setup_explode, shr_containers)
{
    std::string stream = file_bytes(fixture("dcl\\txt_ascii_4096.dcl"));
    std::string text = file_bytes(fixture("dcl\\txt.src"));
    std::string name, out;

    ASSERT_TRUE(shr(file_bytes(fixture("dcl\\good.shr")), &name, &out)); // trailing bytes ignored
    EXPECT_EQ(name, "Q16P.EXE");
    EXPECT_EQ(out, text);

    EXPECT_TRUE(shr(container("X", stream, (u32)stream.size()), &name, &out, 2));
    EXPECT_EQ(name, "X");
    EXPECT_TRUE(shr(container(std::string(136, 'N'), stream, (u32)stream.size()), &name, &out));
    EXPECT_EQ(name.size(), 136u); // the whole name field, ended for the caller
    // A capacity of 5 keeps four characters plus the terminator, and the cut name still succeeds.
    EXPECT_TRUE(shr(container("LONGNAME", stream, (u32)stream.size()), &name, &out, 5));
    EXPECT_EQ(name, "LONG");

    // Refused: an empty name, a size field one byte larger than the stream, an empty stream, a
    // header one byte short of 226, and a name buffer with room only for its terminator.
    EXPECT_FALSE(shr(container("", stream, (u32)stream.size()), &name, &out));
    EXPECT_FALSE(shr(container("A", stream, (u32)stream.size() + 1), &name, &out));
    EXPECT_FALSE(shr(container("A", "", 0), &name, &out)); // 226 bytes but an empty stream
    EXPECT_FALSE(shr(container("A", stream, (u32)stream.size()).substr(0, 225), &name, &out));
    EXPECT_FALSE(shr(container("A", stream, (u32)stream.size()), &name, &out, 1));
    // Even a refused call with capacity 1 leaves an empty, terminated name.
    EXPECT_EQ(name, "");
}
