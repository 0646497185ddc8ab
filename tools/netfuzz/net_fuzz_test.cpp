// Mutated datagrams against the transport's acceptance (header checks, peer
// learning, queue), built with the address and undefined-behaviour
// sanitizers.  Every datagram must be taken to an answer with the tables in
// bounds: at most 32 peers, at most 64 entries of at most 600 bytes each,
// keys equal to the payload's first word.  Fixed seed, bounded run.
#include "fuzz_mutate.h"
#include "game/netcore.h"

#include <gtest/gtest.h>

#include <stdarg.h>
#include <vector>

static std::string logged;

void rt_log(const char *fmt, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    logged += line;
}

static fuzz_rng rng = {1606};

static std::vector<u8> seed_datagram(u32 n)
{
    static const u8 own[6] = {2, 1, 1, 1, 1, 1};
    std::vector<u8> d = {'X', 'Q', 'N', '1', 2, 0, 0, 0, 0, (u8)(n & 31)};
    const u8 *dest = (n & 1) ? own : net_node_all;
    d.insert(d.end(), dest, dest + 6);
    u32 payload = fuzz_next(&rng) % 700;
    for (u32 i = 0; i < payload; i++)
        d.push_back((u8)fuzz_next(&rng));
    return d;
}

TEST(NetFuzz, MutatedDatagramsKeepTablesInBounds)
{
    const u8 own[6] = {2, 1, 1, 1, 1, 1};
    memcpy(net_own_node, own, 6);
    net_log_enabled = 1;
    net_tables_clear();
    u32 delivered = 0;
    for (u32 n = 0; n < 20000; n++) {
        std::vector<u8> d = seed_datagram(n);
        u32 flips = fuzz_next(&rng) % 6;
        for (u32 i = 0; i < flips && !d.empty(); i++)
            d[fuzz_next(&rng) % d.size()] = (u8)fuzz_next(&rng); /* the value is drawn first */
        fuzz_maybe_cut(&rng, d, 4, true);
        /* An exact-size heap copy, so a read past the datagram is caught. */
        u8 *copy = new u8[d.size() ? d.size() : 1];
        if (!d.empty())
            memcpy(copy, d.data(), d.size());
        net_addr from = {fuzz_next(&rng), (u16)fuzz_next(&rng)};
        net_accept(copy, (u32)d.size(), from);
        delete[] copy;

        ASSERT_LE(net_peer_count, 32u);
        ASSERT_LE(net_queue_count, 64u);
        for (u32 i = 0; i < net_queue_count; i++) {
            ASSERT_GE(net_queue[i].length, 1u);
            ASSERT_LE(net_queue[i].length, 600u);
        }
        if (fuzz_next(&rng) % 3 == 0) {
            net_queue_entry e;
            if (net_queue_take(&e)) {
                delivered++;
                u32 key = e.length >= 4 ? (u32)e.data[0] | (u32)e.data[1] << 8 | (u32)e.data[2] << 16 |
                                              (u32)e.data[3] << 24
                                        : 0;
                ASSERT_EQ(e.key, key);
            }
        }
        if (logged.size() > 100000)
            logged.clear();
    }
    EXPECT_GT(delivered, 100u);
    EXPECT_EQ(net_peer_count, 32u);
}
