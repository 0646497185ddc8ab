// Coverage-guided fuzzing of network play's receiving side: datagrams from
// peers into the transport's acceptance (peer table, receive queue) and the
// game's receive natives that hand the queued packets to the game's buffers.
// The socket layer is a stand-in: a pump hands the datagrams that "arrived"
// since the last poll to net_accept, each in an exact-size heap copy (longer
// than the receive buffer of 700 bytes are skipped, as recvfrom reports
// them).  Guest memory is a 4 GiB reservation with only the program's memory
// and the scratch page accessible, so a write elsewhere faults.
//
// The input is a list of records, each an operation byte and its fields:
//   0 raw datagram:     from(1) length(2) bytes       (length-prefixed)
//   1 headed datagram:  shape(1) length(2) payload    (header made here:
//                       source, destination and sender address from shape)
//   2 poll              (the pump delivers what arrived)
//   3 split receive:    where(1) buf(2) len(2) buf2(2) len2(2)
//   4 scratch receive:  where(1) buf(2) len(2) ptr(2)
//   5 open or close:    which(1)
//   6 send to node:     index(1)
//   7 crowd:            count(1) from(1)  (count datagrams to the own node,
//                       each from a node of its own, payload its number)
//   8 send to address:  offset(2)
// After every step the tables stay in bounds, the native leaves the stack
// as it found it, answers 0 or 1, and writes nothing in the arena outside
// the buffers it was given.
//
// build: runtime/game/netcore.cpp runtime/game/netdriver.cpp runtime/core/guest_access.cpp
// build: -Iruntime -Iruntime/core -Wno-format -Wno-ignored-attributes
// seeds: python3 tools/covfuzz/net_packet_seeds.py "$corpus"
#include "game/netcore.h"
#include "game/net.h"
#include "game/netdriver.h"
#include "services/mem.h"

#include <stdarg.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <vector>

cpu_state cpu;
u8 *guest_mem;

static const u32 HEAP_TOP = 0x01000000u;
static const u32 ARENA = 0x00900000u, ARENA_SIZE = 0x10000u;
static const u32 STACK = 0x00400000u, RET = 0x00412345u;
static const u32 SCRATCH = 0x32200000u;
static const u32 GAME_TABLES = 0x00805000u;

void rt_log(const char *fmt, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
}

// The game's routine that takes its address: it pops the word pushed for it.
void rt_call_indirect(u32 target, u32 from)
{
    (void)target, (void)from;
    cpu.esp += 4;
}

int mem_range_in_program(u32 addr, u64 len) { return len == 0 || (addr < HEAP_TOP && len <= (u64)HEAP_TOP - addr); }

// ---- the socket stand-in ---------------------------------------------------

struct arrived {
    std::vector<u8> bytes;
    net_addr from;
};
static std::vector<arrived> arrivals;
static int socket_open;

int net_is_open(void) { return socket_open; }

void net_pump(void)
{
    size_t taken = 0;
    for (; taken < arrivals.size() && taken < 256; taken++) {
        const arrived &a = arrivals[taken];
        if (a.bytes.size() > NET_RECV_BUFFER)
            continue; // WSAEMSGSIZE: skipped
        u8 *copy = (u8 *)malloc(a.bytes.size() ? a.bytes.size() : 1);
        if (!a.bytes.empty())
            memcpy(copy, a.bytes.data(), a.bytes.size());
        net_accept(copy, (u32)a.bytes.size(), a.from);
        free(copy);
    }
    arrivals.erase(arrivals.begin(), arrivals.begin() + (long)taken);
}

int net_transport_open(void)
{
    socket_open = 1;
    static const u8 own[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(net_own_node, own, 6);
    net_tables_clear();
    return 0;
}

void net_log_opened(void) {}

int net_transport_close(void)
{
    socket_open = 0;
    net_tables_clear();
    return 1;
}

// Only what the receiving side sees of a send: a packet to the own node or
// to every node is queued here too.
int net_send_packet(u32 header, u32 header_len, u32 data, u32 data_len, const u8 *dest)
{
    if (!socket_open || (u64)header_len + data_len > NET_MAX_PAYLOAD || header_len + data_len == 0)
        return 0;
    u8 payload[NET_MAX_PAYLOAD];
    guest_read_block(payload, header, header_len);
    guest_read_block(payload + header_len, data, data_len);
    if (memcmp(dest, net_own_node, 6) == 0 || net_is_everyone(dest))
        net_queue_push(payload, header_len + data_len);
    return 1;
}

// ---- guest memory ------------------------------------------------------------

static void memory_once(void)
{
    if (guest_mem)
        return;
    void *p = mmap(0, GUEST_SPACE_SIZE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        abort();
    guest_mem = (u8 *)p;
    if (mprotect(guest_mem, HEAP_TOP, PROT_READ | PROT_WRITE) != 0 ||
        mprotect(guest_mem + SCRATCH, 4096, PROT_READ | PROT_WRITE) != 0)
        abort();
}

// ---- reading the input -------------------------------------------------------

struct reader {
    const u8 *p;
    size_t left;
};

static u32 take(reader *r, u32 bytes)
{
    u32 v = 0;
    for (u32 i = 0; i < bytes; i++) {
        if (r->left) {
            v |= (u32)*r->p << (8 * i);
            r->p++, r->left--;
        }
    }
    return v;
}

static const u8 node_a[6] = {0x02, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
static const u8 node_b[6] = {0x02, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};

static const u8 *shape_node(u32 k)
{
    switch (k & 3) {
    case 0: return node_a;
    case 1: return node_b;
    case 2: return net_own_node;
    default: return net_node_all;
    }
}

static net_addr shape_addr(u32 k)
{
    static const net_addr addrs[4] = {{0x0100000A, 17733}, {0x0200000A, 17733}, {0x0100000A, 17734}, {0xFFFFFFFF, 0}};
    return addrs[k & 3];
}

// A guest address near one of the places a careless or hostile game names.
static u32 place(u32 where, u32 offset)
{
    switch (where & 7) {
    case 0:
    case 1:
    case 2: return ARENA + offset;
    case 3: return HEAP_TOP - offset;
    case 4: return 0u - offset;
    case 5: return offset;
    case 6: return SCRATCH + offset;
    default: return GAME_TABLES + (offset & 0xFFF);
    }
}

static u32 length_of(u32 raw, u32 huge) { return huge ? 0xFFFF0000u | raw : raw; }

// ---- the checks ----------------------------------------------------------------

static void check_tables(void)
{
    if (net_peer_count > NET_MAX_PEERS || net_queue_count > NET_QUEUE_SIZE)
        abort();
    for (u32 i = 0; i < net_queue_count; i++)
        if (net_queue[i].length < 1 || net_queue[i].length > NET_ENTRY_BYTES)
            abort();
}

static std::vector<u8> arena_before;

static int inside(u32 a, u32 start, u32 len) { return (u32)(a - start) < len; }

// Every arena byte that changed lies in one of the ranges the call named.
static void check_arena(u32 b1, u32 l1, u32 b2, u32 l2, u32 b3, u32 l3)
{
    const u8 *now = guest_mem + ARENA;
    if (memcmp(now, arena_before.data(), ARENA_SIZE) == 0)
        return;
    for (u32 i = 0; i < ARENA_SIZE; i++) {
        if (now[i] == arena_before[i])
            continue;
        u32 a = ARENA + i;
        if (!inside(a, b1, l1) && !inside(a, b2, l2) && !inside(a, b3, l3))
            abort();
    }
}

static u32 call_native(void (*fn)(void), const u32 *args, u32 n)
{
    cpu.esp = STACK - 4u * n;
    for (u32 i = 0; i < n; i++)
        guest_write32(cpu.esp + 4u * i, args[i]);
    cpu.esp -= 4;
    guest_write32(cpu.esp, RET);
    fn();
    if (cpu.esp != STACK - 4u * n)
        abort();
    return cpu.eax;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    memory_once();
    arrivals.clear();
    net_transport_close();
    net_refusal_logs = net_cut_logs = net_recv_logs = net_send_logs = net_node_send_logs = 0;
    net_log_enabled = 1;
    u32 open_args[1] = {0x77};
    call_native(net_open, open_args, 1);
    memset(guest_mem + ARENA, 0xA5, ARENA_SIZE);
    arena_before.assign(guest_mem + ARENA, guest_mem + ARENA + ARENA_SIZE);

    reader r = {data, size};
    for (int steps = 0; r.left && steps < 2000; steps++) {
        u32 op = take(&r, 1) % 9;
        if (op == 0 || op == 1) {
            u32 shape = take(&r, 1);
            u32 len = take(&r, 2);
            if (len > r.left)
                len = (u32)r.left;
            arrived a;
            a.from = shape_addr(op == 0 ? shape : shape >> 4);
            if (op == 1) {
                a.bytes.assign(net_magic, net_magic + 4);
                const u8 *src = shape_node(shape), *dst = shape_node(shape >> 2);
                a.bytes.insert(a.bytes.end(), src, src + 6);
                a.bytes.insert(a.bytes.end(), dst, dst + 6);
            }
            a.bytes.insert(a.bytes.end(), r.p, r.p + len);
            r.p += len, r.left -= len;
            arrivals.push_back(a);
        } else if (op == 2) {
            call_native(net_poll, 0, 0);
        } else if (op == 3) {
            u32 where = take(&r, 1);
            u32 b1 = place(where, take(&r, 2)), l1 = length_of(take(&r, 2), where & 0x40);
            u32 b2 = place(where >> 3, take(&r, 2)), l2 = length_of(take(&r, 2), where & 0x80);
            u32 args[4] = {b1, l1, b2, l2};
            u32 got = call_native(net_receive_split, args, 4);
            if (got > 1)
                abort();
            check_arena(b1, l1, b2, l2, STACK - 32, 32);
        } else if (op == 4) {
            u32 where = take(&r, 1);
            u32 b1 = place(where, take(&r, 2)), l1 = length_of(take(&r, 2), where & 0x40);
            u32 ptr = place(where >> 3, take(&r, 2));
            u32 args[3] = {b1, l1, ptr};
            u32 got = call_native(net_receive_scratch, args, 3);
            if (got > 1)
                abort();
            check_arena(b1, l1, ptr, 4, STACK - 32, 32);
        } else if (op == 5) {
            if (take(&r, 1) & 1) {
                call_native(net_open, open_args, 1);
            } else {
                call_native(net_close, 0, 0);
            }
        } else if (op == 7) {
            u32 count = take(&r, 1), from = take(&r, 1);
            for (u32 i = 0; i < count; i++) {
                arrived a;
                a.from = shape_addr(from + i);
                const u8 node[6] = {0x02, 0xC0, (u8)from, (u8)i, 0, 1};
                a.bytes.assign(net_magic, net_magic + 4);
                a.bytes.insert(a.bytes.end(), node, node + 6);
                a.bytes.insert(a.bytes.end(), net_own_node, net_own_node + 6);
                const u8 payload[4] = {(u8)i, 0, 0, 0};
                a.bytes.insert(a.bytes.end(), payload, payload + 4);
                arrivals.push_back(a);
            }
        } else if (op == 8) {
            // the game's address record: read, like all guest memory the
            // game names, wherever it is; here inside the arena
            u32 at = ARENA + take(&r, 2) % (ARENA_SIZE - 16);
            guest_write32(ARENA, 0x12345678);
            u32 args[5] = {ARENA, 4, ARENA + 4, 4, at};
            call_native(net_send_to_address, args, 5);
        } else {
            u32 index = take(&r, 1);
            guest_write32(ARENA, 0x12345678);
            u32 args[5] = {ARENA, 4, ARENA + 4, 4, index};
            call_native(net_send_to_node, args, 5);
        }
        check_tables();
        if (memcmp(arena_before.data(), guest_mem + ARENA, ARENA_SIZE) != 0)
            memcpy(arena_before.data(), guest_mem + ARENA, ARENA_SIZE);
    }
    return 0;
}
