/* netdriver.cpp: the natives that answer the game's network driver with the
 * UDP transport.  Arguments are 32-bit words at esp + 4, esp + 8, ...; the
 * result goes into eax and each native removes its own return address. */
#include "netdriver.h"
#include "net.h"
#include "../services/mem.h"

/* The game's memory that the driver fills. */
#define GAME_OWN_ADDRESS 0x805204u
#define GAME_OWN_COPY 0x805214u
#define GAME_NODE_TABLE 0x805228u
#define GAME_NODE_ALL_ENTRY 17u
#define GAME_NODE_COUNT 0x805998u
#define GAME_OPEN_VALUE 0x80594Cu
#define GAME_CLEARED_WORD 0x805334u
#define GAME_ADDRESS_ROUTINE 0x46F472u
#define NET_SCRATCH 0x32200000u
#define NET_SCRATCH_SIZE 768u

static void answer(u32 result)
{
    cpu.eax = result;
    native_return();
}

/* Fills the game's own address and node table and lets the game take its
 * address, the registers kept as they were. */
static void prepare_game_side(u32 value)
{
    guest_write32(GAME_NODE_COUNT, 0);
    u8 address[16];
    memset(address, 0, sizeof address);
    address[3] = 1;
    memcpy(address + 4, net_own_node, 6);
    guest_write_block(GAME_OWN_ADDRESS, address, sizeof address);
    guest_write_block(GAME_OWN_COPY, address, sizeof address);

    u32 saved[8] = {cpu.eax, cpu.ecx, cpu.edx, cpu.ebx, cpu.esp, cpu.ebp, cpu.esi, cpu.edi};
    guest_push(GAME_OWN_COPY);
    guest_call(GAME_ADDRESS_ROUTINE);
    cpu.eax = saved[0], cpu.ecx = saved[1], cpu.edx = saved[2], cpu.ebx = saved[3];
    cpu.esp = saved[4], cpu.ebp = saved[5], cpu.esi = saved[6], cpu.edi = saved[7];

    guest_write32(NET_SEND_COUNTER, 0);
    guest_write32(GAME_OPEN_VALUE, value);
    guest_fill(GAME_NODE_TABLE + 16u * GAME_NODE_ALL_ENTRY, 0xFF, 12);
    guest_write32(GAME_CLEARED_WORD, 0);
}

void net_open(void)
{
    u32 value = guest_arg(1);
    int result = net_transport_open();
    if (result == 0) {
        prepare_game_side(value);
        net_log_opened();
    }
    answer((u32)result);
}

void net_close(void) { answer((u32)net_transport_close()); }

void net_poll(void)
{
    if (net_is_open())
        net_pump();
    answer(0);
}

void net_send_to_node(void)
{
    u32 header = guest_arg(1), header_len = guest_arg(2), data = guest_arg(3), data_len = guest_arg(4);
    u32 index = guest_arg(5), count = guest_read32(GAME_NODE_COUNT);
    if (net_node_send_logs < 50) {
        net_node_send_logs++;
        net_log("send(node %u) count %u sock %d", index, count, net_is_open());
    }
    if (!((index < count && index <= 16) || index == GAME_NODE_ALL_ENTRY)) {
        answer(0);
        return;
    }
    u8 node[6];
    guest_read_block(node, GAME_NODE_TABLE + 16u * index, 6);
    answer((u32)net_send_packet(header, header_len, data, data_len, node));
}

void net_send_to_address(void)
{
    u32 header = guest_arg(1), header_len = guest_arg(2), data = guest_arg(3), data_len = guest_arg(4);
    u8 node[6];
    guest_read_block(node, guest_arg(5) + 4u, 6);
    answer((u32)net_send_packet(header, header_len, data, data_len, node));
}

static u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }

/* A receive's buffers are checked before a packet is taken: one that runs
 * past the program's memory (or wraps at 4 GiB) answers "no packet" and the
 * packet waits for a call the native can carry out.  With nothing waiting
 * the buffers are not looked at, so a game that polls with them says
 * nothing until there is something to refuse. */
static int packet_waiting(void)
{
    if (net_is_open())
        net_pump();
    return net_queue_count > 0;
}

/* 1 while refusals may still be logged this run, counting this one. */
static int refusal_logged(void)
{
    if (net_refusal_logs >= NET_DRIVER_LOG_LINES)
        return 0;
    net_refusal_logs++;
    return 1;
}

/* mem_range_in_program, with the refusal logged within the run's limit. */
static int buffer_in_program(u32 addr, u32 len)
{
    if (mem_range_in_program(addr, len))
        return 1;
    if (refusal_logged())
        rt_log("net: buffer %08x (%u bytes) runs past the program's memory\n", addr, len);
    return 0;
}

void net_receive_split(void)
{
    u32 buffer = guest_arg(1), length = guest_arg(2), buffer2 = guest_arg(3), length2 = guest_arg(4);
    static net_queue_entry packet;
    if (!packet_waiting() || !buffer_in_program(buffer, length) || !buffer_in_program(buffer2, length2) ||
        !net_queue_take(&packet)) {
        answer(0);
        return;
    }
    guest_fill(buffer, 0, length);
    guest_write_block(buffer, packet.data, min_u32(length, packet.length));
    if (length2 != 0) {
        guest_fill(buffer2, 0, length2);
        if (packet.length > length)
            guest_write_block(buffer2, packet.data + length, min_u32(length2, packet.length - length));
    }
    /* The bytes that fit neither buffer are lost: said so, not hidden. */
    u64 room = (u64)length + length2;
    if (packet.length > room && net_cut_logs < NET_DRIVER_LOG_LINES) {
        net_cut_logs++;
        rt_log("net: packet of %u bytes cut to %u by the receive buffers\n", packet.length, (u32)room);
    }
    answer(1);
}

void net_receive_scratch(void)
{
    u32 buffer = guest_arg(1), length = guest_arg(2), pointer = guest_arg(3);
    static net_queue_entry packet;
    if (!packet_waiting()) {
        answer(0);
        return;
    }
    /* The buffer takes the first bytes of the scratch area, no more. */
    if (length > NET_SCRATCH_SIZE) {
        if (refusal_logged())
            rt_log("net: receive of %u bytes is longer than the %u-byte scratch area\n", length, NET_SCRATCH_SIZE);
        answer(0);
        return;
    }
    if (!buffer_in_program(buffer, length) || !buffer_in_program(pointer, 4) || !net_queue_take(&packet)) {
        answer(0);
        return;
    }
    guest_fill(NET_SCRATCH, 0, NET_SCRATCH_SIZE);
    guest_write_block(NET_SCRATCH, packet.data, packet.length);
    guest_copy(buffer, NET_SCRATCH, length);
    guest_write32(pointer, NET_SCRATCH + length);
    answer(1);
}
