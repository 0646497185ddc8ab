/* netpeer_probe: one instance of network play in a process of its own.  It
 * drives the network driver's natives on its own game memory the way
 * generated code calls them and exchanges numbered packets with the other
 * instances on 127.0.0.1 (XQ_NETPORT and XQ_NETCONNECT come from the test):
 *   B  12 broadcasts (node entry 17), then the others' nodes are known;
 *   U  12 unicasts to each other instance through its node-table entry;
 *   S  steady broadcasts and unicasts, one every 10 ms, until the test has
 *      finished its datagram storm (lossy: only the order is checked); once
 *      the test says the storm is over, the first round that takes no junk
 *      is reported (nothing of the storm waits any more);
 *   F  12 broadcasts and G 12 unicasts through an address record.
 * Every packet of B, U, F and G must arrive exactly once and in send order,
 * the packets of S in send order.  The log (argument OUT) gets the
 * transport's lines and the probe's own; the exit code says what failed.
 *   netpeer_probe INDEX COUNT TAG OUT */
#include <windows.h>

#include "game/net.h"
#include "game/netdriver.h"
#include "services/mem.h"
#include "test_support.h"

#include <stdio.h>
#include <stdlib.h>

enum {
    EXIT_OK = 0,
    EXIT_USAGE = 2,
    EXIT_OPEN = 10,
    EXIT_NO_GO = 11,
    EXIT_ORDER = 12,
    EXIT_CANARY = 13,
    EXIT_TIMEOUT = 14,
    EXIT_PEERS = 15,
};

#define PHASE_PACKETS 12
#define MAX_INSTANCES 3
#define HEADER_LEN 8u
#define DATA_LEN 24u

static const u32 STACK = 0x00400000, RET = 0x00412345;
static const u32 HEADER = 0x00510000, DATA = 0x00510100, ADDRESS = 0x00510200;
/* Receive buffers, each with canary bytes on both sides. */
static const u32 AREA = 0x00520000, AREA_SIZE = 0x200;
static const u32 BUF1 = AREA + 0x40, BUF2 = AREA + 0x100, PTR = AREA + 0x180;
static const u32 BUF2_LEN = 40;
static const u8 CANARY = 0xA5;
#define NODE_TABLE 0x805228u
#define NODE_COUNT 0x805998u

static int self, count;
static u8 nodes[MAX_INSTANCES][6];
static int node_known[MAX_INSTANCES];
/* Next expected sequence number per type and sender; S only grows. */
static int expected[5][MAX_INSTANCES];
static const char types[] = "BUSFG";
static u32 junk, max_poll_ms;

static void address_routine(void) { cpu.esp += 4; }
static const code_map_entry probe_map[] = {{0x46F472, address_routine}};
static const native_hook no_hooks[] = {{0, nullptr, nullptr}};

static u32 call_native(void (*fn)(void), int argc, const u32 *args)
{
    cpu.esp = STACK - 4u * (u32)argc;
    for (int i = 0; i < argc; i++)
        guest_write32(cpu.esp + 4u * (u32)i, args[i]);
    cpu.esp -= 4;
    guest_write32(cpu.esp, RET);
    fn();
    return cpu.eax;
}

static int type_index(u8 type)
{
    for (int i = 0; i < 5; i++)
        if ((u8)types[i] == type)
            return i;
    return -1;
}

static u8 pattern(int sender, int type, int seq, int k) { return (u8)(sender * 31 + type * 17 + seq * 7 + k); }

/* Sends packet seq of a type to node-table entry (node >= 0) or to the node
 * in an address record (node < 0: the record at ADDRESS). */
static int send_packet(int type, int seq, int entry)
{
    u8 h[HEADER_LEN] = {0, 0, 0, 0, (u8)types[type], (u8)self, (u8)seq, (u8)(seq >> 8)};
    guest_write_block(HEADER, h, HEADER_LEN);
    u8 d[DATA_LEN];
    for (u32 k = 0; k < DATA_LEN; k++)
        d[k] = pattern(self, type, seq, (int)k);
    memcpy(d, net_own_node, 6); /* the receivers learn who is who */
    guest_write_block(DATA, d, DATA_LEN);
    if (entry >= 0) {
        u32 args[5] = {HEADER, HEADER_LEN, DATA, DATA_LEN, (u32)entry};
        return (int)call_native(net_send_to_node, 5, args);
    }
    u32 args[5] = {HEADER, HEADER_LEN, DATA, DATA_LEN, ADDRESS};
    return (int)call_native(net_send_to_address, 5, args);
}

static int canaries_intact(void)
{
    u8 area[AREA_SIZE];
    guest_read_block(area, AREA, AREA_SIZE);
    for (u32 i = 0; i < AREA_SIZE; i++) {
        u32 a = AREA + i;
        int inside = (a >= BUF1 && a < BUF1 + HEADER_LEN) || (a >= BUF2 && a < BUF2 + BUF2_LEN) ||
                     (a >= PTR && a < PTR + 4);
        if (!inside && area[i] != CANARY)
            return 0;
    }
    return 1;
}

/* Takes one packet, alternating the two receive natives; 0 when none. */
static int receive_one(u8 *header, u8 *data, int *exit_code)
{
    static int turn;
    turn ^= 1;
    if (turn) {
        u32 args[4] = {BUF1, HEADER_LEN, BUF2, BUF2_LEN};
        if (!call_native(net_receive_split, 4, args))
            return 0;
        guest_read_block(header, BUF1, HEADER_LEN);
        guest_read_block(data, BUF2, DATA_LEN);
        u8 tail[BUF2_LEN - DATA_LEN];
        guest_read_block(tail, BUF2 + DATA_LEN, sizeof tail);
        for (u32 i = 0; i < sizeof tail; i++)
            if (tail[i] != 0 && type_index(header[4]) >= 0) {
                rt_log("probe: split left byte %u of the second buffer at %02x\n", DATA_LEN + i, tail[i]);
                *exit_code = EXIT_ORDER;
            }
    } else {
        u32 args[3] = {BUF1, HEADER_LEN, PTR};
        if (!call_native(net_receive_scratch, 3, args))
            return 0;
        guest_read_block(header, BUF1, HEADER_LEN);
        u32 rest = guest_read32(PTR);
        if (rest != 0x32200000u + HEADER_LEN) {
            rt_log("probe: scratch pointer %08x\n", rest);
            *exit_code = EXIT_ORDER;
        }
        guest_read_block(data, rest, DATA_LEN);
    }
    if (!canaries_intact()) {
        rt_log("probe: canary bytes around the receive buffers changed\n");
        *exit_code = EXIT_CANARY;
    }
    return 1;
}

/* Checks one received packet against what its sender has sent so far. */
static void take_packet(const u8 *header, const u8 *data, int *exit_code)
{
    int type = type_index(header[4]), sender = header[5], seq = header[6] | header[7] << 8;
    if (type < 0 || sender >= count || sender == self) {
        junk++;
        return;
    }
    for (u32 k = 6; k < DATA_LEN; k++)
        if (data[k] != pattern(sender, type, seq, (int)k)) {
            rt_log("probe: %c %d from %d: data byte %u wrong\n", types[type], seq, sender, k);
            *exit_code = EXIT_ORDER;
            return;
        }
    int lossy = types[type] == 'S';
    int want = expected[type][sender];
    if (lossy ? seq < want : seq != want) {
        rt_log("probe: %c %d from %d, expected %s%d\n", types[type], seq, sender, lossy ? "at least " : "", want);
        *exit_code = EXIT_ORDER;
        return;
    }
    expected[type][sender] = seq + 1;
    if (!node_known[sender]) {
        memcpy(nodes[sender], data, 6);
        node_known[sender] = 1;
    }
}

/* Polls, then takes packets until none is left; answers how many junk
 * packets were among them. */
static u32 poll_and_drain(int *exit_code)
{
    DWORD t = GetTickCount();
    call_native(net_poll, 0, NULL);
    DWORD took = GetTickCount() - t;
    if (took > max_poll_ms)
        max_poll_ms = took;
    u8 header[HEADER_LEN], data[DATA_LEN];
    u32 junk_before = junk;
    for (int i = 0; i < 400 && receive_one(header, data, exit_code); i++)
        take_packet(header, data, exit_code);
    return junk - junk_before;
}

static int all_received(int type)
{
    for (int j = 0; j < count; j++)
        if (j != self && expected[type][j] < PHASE_PACKETS)
            return 0;
    return 1;
}

/* The game's node table: entry i holds instance i's node. */
static void fill_node_table(void)
{
    memcpy(nodes[self], net_own_node, 6);
    for (int i = 0; i < count; i++)
        guest_write_block(NODE_TABLE + 16u * (u32)i, nodes[i], 6);
    guest_write32(NODE_COUNT, (u32)count);
}

static HANDLE named(const char *tag, const char *what, int semaphore)
{
    char name[200];
    snprintf(name, sizeof name, "XQNetPeer_%s_%s", tag, what);
    return semaphore ? OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name) : OpenEventA(SYNCHRONIZE, FALSE, name);
}

int main(int argc, char **argv)
{
    if (argc < 5)
        return EXIT_USAGE;
    self = atoi(argv[1]);
    count = atoi(argv[2]);
    if (count < 2 || count > MAX_INSTANCES || self < 0 || self >= count)
        return EXIT_USAGE;
    log_file = fopen(argv[4], "wb");
    HANDLE ready = named(argv[3], "ready", 1), exchanging = named(argv[3], "exchanging", 1);
    HANDLE drained = named(argv[3], "drained", 1), calm = named(argv[3], "calm", 0);
    HANDLE go = named(argv[3], "go", 0), stormed = named(argv[3], "stormed", 0);
    if (!log_file || !ready || !exchanging || !drained || !calm || !go || !stormed)
        return EXIT_USAGE;

    test_guest_memory();
    mem_init();
    test_use_program(probe_map, 1, no_hooks);
    guest_fill(AREA, CANARY, AREA_SIZE);
    u32 open_value = 0x1234;
    if (call_native(net_open, 1, &open_value) != 0)
        return EXIT_OPEN;
    rt_log("probe: node %02x%02x%02x%02x%02x%02x\n", net_own_node[0], net_own_node[1], net_own_node[2],
           net_own_node[3], net_own_node[4], net_own_node[5]);
    ReleaseSemaphore(ready, 1, NULL);
    if (WaitForSingleObject(go, 15000) != WAIT_OBJECT_0)
        return EXIT_NO_GO;

    int code = EXIT_OK;
    int sent[5] = {0, 0, 0, 0, 0};
    int phase = 0; /* index into "BUSFG" */
    int reported_drained = 0;
    DWORD start = GetTickCount(), last_steady = 0;
    while (code == EXIT_OK) {
        if (GetTickCount() - start > 40000) {
            rt_log("probe: timed out in phase %c; received B %d U %d F %d G %d\n", types[phase],
                   expected[0][(self + 1) % count], expected[1][(self + 1) % count], expected[3][(self + 1) % count],
                   expected[4][(self + 1) % count]);
            code = EXIT_TIMEOUT;
            break;
        }
        u32 junk_taken = poll_and_drain(&code);
        switch (types[phase]) {
        case 'B':
            if (sent[0] < PHASE_PACKETS)
                send_packet(0, sent[0]++, 17);
            else if (all_received(0)) {
                if ((int)net_peer_count < count - 1) {
                    rt_log("probe: %u peers learned\n", net_peer_count);
                    code = EXIT_PEERS;
                }
                fill_node_table();
                phase = 1;
            }
            break;
        case 'U':
            if (sent[1] < PHASE_PACKETS) {
                for (int j = 0; j < count; j++)
                    if (j != self)
                        send_packet(1, sent[1], j);
                sent[1]++;
            } else if (all_received(1)) {
                ReleaseSemaphore(exchanging, 1, NULL);
                phase = 2;
            }
            break;
        case 'S':
            if (!reported_drained && junk_taken == 0 && WaitForSingleObject(calm, 0) == WAIT_OBJECT_0) {
                ReleaseSemaphore(drained, 1, NULL);
                reported_drained = 1;
            }
            if (reported_drained && WaitForSingleObject(stormed, 0) == WAIT_OBJECT_0) {
                phase = 3;
                guest_fill(ADDRESS, 0, 16);
                guest_fill(ADDRESS + 4, 0xFF, 6);
            } else if (GetTickCount() - last_steady >= 10) {
                last_steady = GetTickCount();
                int seq = sent[2]++;
                int to = seq % 2 ? 17 : (self + 1 + (seq / 2) % (count - 1)) % count;
                send_packet(2, seq, to);
            }
            break;
        case 'F':
            if (sent[3] < PHASE_PACKETS)
                send_packet(3, sent[3]++, -1);
            else
                phase = 4;
            break;
        case 'G':
            if (sent[4] < PHASE_PACKETS) {
                for (int j = 0; j < count; j++)
                    if (j != self) {
                        guest_write_block(ADDRESS + 4, nodes[j], 6);
                        send_packet(4, sent[4], -1);
                    }
                sent[4]++;
            } else if (all_received(3) && all_received(4)) {
                rt_log("probe: done, %d steady packets sent, junk %u, longest poll %u ms, peers %u\n", sent[2], junk,
                       max_poll_ms, net_peer_count);
                fclose(log_file);
                log_file = NULL;
                return EXIT_OK;
            }
            break;
        }
        Sleep(1);
    }
    rt_log("probe: failed with %d\n", code);
    return code;
}
