// The installer's decoders against the references: our explode against
// libstorm's on streams that libstorm's implode made, and our inflate
// against zlib's on every stream zlib accepts, including damaged ones.
#include "sample_data.h"
#include "setup.h"
#include "storm_ref.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <stdlib.h>
#include <string.h>

// The buffer from explode is copied into a vector and freed. A null result gives an empty vector
// with ok false, and n is not read then.
static std::vector<uint8_t> ours_explode(const std::vector<uint8_t> &stream, bool *ok)
{
    u64 n = 0;
    u8 *out = explode(stream.data(), stream.size(), &n);
    *ok = out != nullptr;
    std::vector<uint8_t> v(out, out + (out ? n : 0));
    free(out);
    return v;
}

TEST(setup_oracle, explode_matches_libstorm)
{
    int streams = 0;
    for (int kind = 0; kind < 5; kind++) {
        // Sizes 0, 1 and 2 cover the empty and nearly empty streams beside the ordinary ones.
        for (size_t size : {(size_t)0, (size_t)1, (size_t)2, (size_t)300, (size_t)70000}) {
            std::vector<uint8_t> data = sample_data(kind, size, 77 + kind);
            for (unsigned mode = 0; mode < 2; mode++) {
                for (unsigned dict : {1024u, 2048u, 4096u}) {
                    std::vector<uint8_t> stream = storm_implode(data, mode, dict);
                    std::vector<uint8_t> ref;
                    // the reference reports an error for a stream that is only the end
                    // code; ours gives the empty output
                    if (size > 0) {
                        ASSERT_TRUE(storm_explode(stream, ref)) << kind << " " << size << " " << mode << " " << dict;
                        ASSERT_EQ(ref, data);
                    }
                    bool ok;
                    EXPECT_EQ(ours_explode(stream, &ok), data) << kind << " " << size << " " << mode << " " << dict;
                    EXPECT_TRUE(ok);
                    streams++;
                }
            }
        }
    }
    // 5 kinds × 5 sizes × 2 modes × 3 dictionaries = 150 streams.
    EXPECT_EQ(streams, 150);
}

TEST(setup_oracle, explode_agrees_on_damaged_streams)
{
    uint32_t seed = 4242;
    std::vector<uint8_t> data = sample_data(4, 20000, 5);
    std::vector<std::vector<uint8_t>> streams;
    for (int i = 0; i < 6; i++)
        streams.push_back(storm_implode(data, i % 2, 1024u << (i % 3)));
    int both = 0;
    for (int round = 0; round < 3000; round++) {
        std::vector<uint8_t> stream = streams[round % 6];
        int flips = 1 + (int)(sample_random(&seed) % 3);
        for (int i = 0; i < flips; i++)
            stream[2 + sample_random(&seed) % (stream.size() - 2)] ^= (uint8_t)(1u << (sample_random(&seed) % 8));
        bool ok;
        std::vector<uint8_t> out = ours_explode(stream, &ok);
        std::vector<uint8_t> ref;
        // A round is compared only when both decoders accept and give the same length. Other
        // rounds pass silently, so both counts the comparisons actually made.
        if (ok && storm_explode(stream, ref) && ref.size() == out.size()) {
            EXPECT_EQ(out, ref) << "round " << round;
            both++;
        }
    }
    // This keeps the test from passing with no round compared.
    EXPECT_GT(both, 0);
}

static std::vector<uint8_t> zlib_deflate(const std::vector<uint8_t> &data, int level, int bits, int strategy)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    // The negative window bits give a raw stream with a window of 2^bits. The extra 64 bytes of
    // room above deflateBound are a margin.
    deflateInit2(&z, level, Z_DEFLATED, -bits, 8, strategy);
    std::vector<uint8_t> out(deflateBound(&z, data.size()) + 64);
    z.next_in = (Bytef *)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

/* zlib's raw inflate: true and the output when it reaches the stream's end. */
static bool zlib_inflate(const std::vector<uint8_t> &stream, std::vector<uint8_t> &out, size_t cap)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    inflateInit2(&z, -15);
    // cap bounds what zlib may write, and out is then shrunk to what it actually produced.
    out.assign(cap, 0);
    z.next_in = (Bytef *)stream.data();
    z.avail_in = (uInt)stream.size();
    z.next_out = out.data();
    z.avail_out = (uInt)cap;
    int r = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return r == Z_STREAM_END;
}

static bool ours_inflate(const std::vector<uint8_t> &stream, std::vector<uint8_t> &out, size_t size)
{
    // The output room is exactly size bytes, and success is inflate_buf returning 1.
    out.assign(size, 0);
    return inflate_buf(stream.data(), stream.size(), out.data(), size) == 1;
}

TEST(setup_oracle, inflate_matches_zlib)
{
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    int streams = 0;
    for (int kind = 0; kind < 5; kind++) {
        for (size_t size : {(size_t)0, (size_t)1, (size_t)1000, (size_t)150000}) {
            std::vector<uint8_t> data = sample_data(kind, size, 10 + kind);
            for (int level = 0; level <= 9; level++) {
                for (int strategy : strategies) {
                    // Window bits run from 9 to 15. For example, level 3 with Z_FILTERED (1) gives
                    // 9 + 4 = 13.
                    int bits = 9 + (level + strategy) % 7;
                    std::vector<uint8_t> stream = zlib_deflate(data, level, bits, strategy);
                    std::vector<uint8_t> out;
                    ASSERT_TRUE(ours_inflate(stream, out, data.size()))
                        << kind << " " << size << " " << level << " " << strategy;
                    ASSERT_TRUE(out == data);
                    // one byte more or less room is a failure
                    if (size > 0) {
                        // Size 0 is skipped because data.size() - 1 would wrap to the largest
                        // size_t.
                        EXPECT_FALSE(ours_inflate(stream, out, data.size() - 1));
                    }
                    EXPECT_FALSE(ours_inflate(stream, out, data.size() + 1));
                    streams++;
                }
            }
        }
    }
    // 5 kinds × 4 sizes × 10 levels × 5 strategies = 1000 streams.
    EXPECT_EQ(streams, 1000);
}

TEST(setup_oracle, inflate_agrees_on_every_stream_zlib_accepts)
{
    uint32_t seed = 99;
    std::vector<uint8_t> data = sample_data(4, 30000, 3);
    std::vector<std::vector<uint8_t>> streams;
    for (int level : {1, 6, 9})
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY})
            streams.push_back(zlib_deflate(data, level, 15, strategy));
    int accepted = 0;
    for (int round = 0; round < 20000; round++) {
        std::vector<uint8_t> stream = streams[round % streams.size()];
        int flips = 1 + (int)(sample_random(&seed) % 4);
        for (int i = 0; i < flips; i++) {
            // Every fourth round puts its flips in the first 64 bytes (or the whole stream if
            // shorter), where the first block's header lies.
            size_t at = sample_random(&seed) % (round % 4 == 0 ? (stream.size() < 64 ? stream.size() : 64) : stream.size());
            stream[at] ^= (uint8_t)(1u << (sample_random(&seed) % 8));
        }
        // One round in eight also cuts the stream to a random shorter length, from 0 to one byte
        // short.
        if (sample_random(&seed) % 8 == 0)
            stream.resize(sample_random(&seed) % stream.size());
        std::vector<uint8_t> ref, out;
        // zlib has room well above the 30000-byte source. Rounds it rejects are skipped, and ours
        // is then given exactly the length zlib produced.
        if (!zlib_inflate(stream, ref, 200000))
            continue;
        accepted++;
        EXPECT_TRUE(ours_inflate(stream, out, ref.size())) << "round " << round;
        EXPECT_TRUE(out == ref) << "round " << round;
    }
    // At least 50 accepted rounds keep the comparison from being nearly empty.
    EXPECT_GT(accepted, 50);
}
