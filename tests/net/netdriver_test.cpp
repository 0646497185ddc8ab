/* The network driver's natives called the way generated code calls them:
 * arguments on a guest stack above a return address, result in eax. */
#include "game/netdriver.h"
#include "net_fixture.h"

static const u32 STACK = 0x00400000, RET = 0x00412345;
static const u32 BUF = 0x00520000, BUF2 = 0x00521000, PTR = 0x00522000;
static u32 seen_esp_ret, seen_arg, seen_calls;

/* Stands in for the game's routine that takes its network address: records
 * what it was given, clobbers registers and returns. */
static void address_routine(void)
{
    seen_calls++;
    seen_esp_ret = guest_read32(cpu.esp);
    seen_arg = guest_read32(cpu.esp + 4);
    cpu.eax = cpu.ebx = cpu.ecx = cpu.edx = cpu.esi = cpu.edi = cpu.ebp = 0xDEAD;
    cpu.esp += 4;
}

static const code_map_entry test_map[] = {{0x46F472, address_routine}};
static const native_hook no_hooks[] = {{0, nullptr, nullptr}};

/* Calls a native with the arguments pushed and checks the stack it leaves. */
static u32 call_native(void (*fn)(void), std::vector<u32> args)
{
    cpu.esp = STACK - 4u * (u32)args.size();
    for (size_t i = 0; i < args.size(); i++)
        guest_write32(cpu.esp + 4u * (u32)i, args[i]);
    cpu.esp -= 4;
    guest_write32(cpu.esp, RET);
    fn();
    EXPECT_EQ(cpu.esp, STACK - 4u * (u32)args.size());
    return cpu.eax;
}

struct NetDriver : NetFixture {
    void SetUp() override
    {
        NetFixture::SetUp();
        net_transport_close();
        test_use_program(test_map, 1, no_hooks);
        guest_fill(0x805000, 0xCC, 0x1000);
        seen_calls = 0;
    }
};

TEST_F(NetDriver, OpenPreparesTheGameSide)
{
    cpu.ebx = 0x1111, cpu.esi = 0x2222, cpu.edi = 0x3333, cpu.ebp = 0x4444;
    EXPECT_EQ(call_native(net_open, {0x77}), 0u);
    EXPECT_EQ(cpu.ebx, 0x1111u);
    EXPECT_EQ(cpu.esi, 0x2222u);
    EXPECT_EQ(cpu.edi, 0x3333u);
    EXPECT_EQ(cpu.ebp, 0x4444u);
    EXPECT_EQ(seen_calls, 1u);
    EXPECT_EQ(seen_arg, 0x805214u);
    EXPECT_EQ(seen_esp_ret, 0x46F472u);
    u8 own[16];
    guest_read_block(own, 0x805204, 16);
    EXPECT_EQ(own[3], 1);
    EXPECT_EQ(memcmp(own + 4, net_own_node, 6), 0);
    EXPECT_EQ(own[15], 0);
    u8 copy[16];
    guest_read_block(copy, 0x805214, 16);
    EXPECT_EQ(memcmp(own, copy, 16), 0);
    EXPECT_EQ(guest_read8(0x805203), 0xCC);
    EXPECT_EQ(guest_read8(0x805224), 0xCC);
    for (u32 i = 0; i < 12; i++)
        EXPECT_EQ(guest_read8(0x805338 + i), 0xFF);
    EXPECT_EQ(guest_read8(0x805344), 0xCC);
    EXPECT_EQ(guest_read32(0x805998), 0u);
    EXPECT_EQ(guest_read32(0x805954), 0u);
    EXPECT_EQ(guest_read32(0x80594C), 0x77u);
    EXPECT_EQ(guest_read32(0x805334), 0u);
    EXPECT_NE(test_log_text().find("net: UDP port " + std::to_string(port) + ", node "), std::string::npos);
    EXPECT_EQ(net_own_node[0], 0x02);

    /* A busy port answers 3 and leaves the game's memory as it was. */
    EXPECT_EQ(call_native(net_close, {}), 1u);
    guest_fill(0x805000, 0xCC, 0x1000);
    SOCKET busy = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ASSERT_EQ(bind(busy, (sockaddr *)&a, sizeof a), 0);
    EXPECT_EQ(call_native(net_open, {0x77}), 3u);
    for (u32 i = 0; i < 0x1000; i++)
        ASSERT_EQ(guest_read8(0x805000 + i), 0xCC) << i;
    closesocket(busy);
}

TEST_F(NetDriver, SendToNodeAndReceive)
{
    ASSERT_EQ(call_native(net_open, {1}), 0u);
    guest_write32(0x805998, 2);
    guest_fill(BUF, 0x41, 100);
    guest_write32(BUF + 4, 0xABCD);
    /* Index 3 with two nodes: 0, nothing sent; 17 broadcasts (and queues). */
    EXPECT_EQ(call_native(net_send_to_node, {BUF, 8, BUF + 8, 92, 3}), 0u);
    EXPECT_EQ(net_queue_count, 0u);
    EXPECT_EQ(call_native(net_send_to_node, {BUF, 8, BUF + 8, 92, 17}), 1u);
    EXPECT_EQ(net_queue_count, 1u);
    EXPECT_EQ(call_native(net_poll, {}), 0u);

    /* 100 bytes split into 40 + 60 and 40 zeros. */
    guest_fill(BUF2 - 4, 0xEE, 0x200);
    guest_fill(PTR - 4, 0xEE, 200);
    EXPECT_EQ(call_native(net_receive_split, {PTR, 40, BUF2, 100}), 1u);
    EXPECT_EQ(guest_read32(PTR), 0u); /* counter 0 written over the header */
    EXPECT_EQ(guest_read32(PTR + 4), 0xABCDu);
    EXPECT_EQ(guest_read8(PTR + 39), 0x41);
    EXPECT_EQ(guest_read8(PTR + 40), 0xEE);
    EXPECT_EQ(guest_read8(PTR - 1), 0xEE);
    EXPECT_EQ(guest_read8(BUF2 + 59), 0x41);
    for (u32 i = 60; i < 100; i++)
        EXPECT_EQ(guest_read8(BUF2 + i), 0) << i;
    EXPECT_EQ(guest_read8(BUF2 + 100), 0xEE);
    EXPECT_EQ(guest_read8(BUF2 - 1), 0xEE);
    EXPECT_EQ(call_native(net_receive_split, {PTR, 40, BUF2, 100}), 0u);

    /* Scratch: 12 bytes to the buffer, the rest at 3220000Ch. */
    u8 node_entry[6];
    memcpy(node_entry, net_own_node, 6);
    guest_write_block(0x805228 + 16, node_entry, 6);
    EXPECT_EQ(call_native(net_send_to_node, {BUF, 8, BUF + 8, 20, 1}), 1u);
    guest_fill(BUF2, 0xEE, 64);
    EXPECT_EQ(call_native(net_receive_scratch, {BUF2, 12, PTR}), 1u);
    EXPECT_EQ(guest_read32(BUF2), 1u);
    EXPECT_EQ(guest_read8(BUF2 + 11), 0x41);
    EXPECT_EQ(guest_read8(BUF2 + 12), 0xEE);
    EXPECT_EQ(guest_read32(PTR), 0x3220000Cu);
    EXPECT_EQ(guest_read8(0x32200000 + 27), 0x41);
    EXPECT_EQ(guest_read8(0x32200000 + 28), 0);
    EXPECT_EQ(call_native(net_receive_scratch, {BUF2, 12, PTR}), 0u);

    /* By address record: the node at p + 4 (the own node: queued). */
    guest_write_block(PTR + 4, node_entry, 6);
    EXPECT_EQ(call_native(net_send_to_address, {BUF, 8, BUF + 8, 4, PTR}), 1u);
    EXPECT_EQ(net_queue_count, 1u);
    EXPECT_EQ(call_native(net_close, {}), 1u);
    EXPECT_EQ(call_native(net_send_to_address, {BUF, 8, BUF + 8, 4, PTR}), 0u);
    EXPECT_NE(test_log_text().find("net: send(node 3) count 2 sock 1\n"), std::string::npos);
}

/* Two transports cannot share this process, so the other instance is the
 * raw socket speaking the datagram format: it is learned, then unicast to. */
TEST_F(NetDriver, PeerIsLearnedThenUnicast)
{
    ASSERT_EQ(call_native(net_open, {1}), 0u);
    const u8 peer[6] = {0x02, 9, 8, 7, 6, 5};
    send_raw(datagram(peer, net_node_all, counted(4, 30)));
    pump_until(1);
    guest_write32(0x805998, 2);
    guest_write_block(0x805228 + 16, peer, 6);
    guest_fill(BUF, 0x42, 20);
    EXPECT_EQ(call_native(net_send_to_node, {BUF, 8, BUF + 8, 12, 1}), 1u);
    bytes got = recv_raw();
    ASSERT_EQ(got.size(), 36u);
    EXPECT_EQ(memcmp(got.data() + 10, peer, 6), 0);
    EXPECT_EQ(call_native(net_receive_split, {BUF2, 30, BUF2 + 100, 0}), 1u);
    EXPECT_EQ(guest_read32(BUF2), 4u);
}

/* A datagram may claim to come from "every node" (FF x 6).  It is taken like
 * any other, but that node never becomes a peer: the game's broadcasts, to
 * its node 17 or to an address record holding FF x 6, still reach every host
 * and this instance's own queue, and none is sent to the forger alone. */
TEST_F(NetDriver, ForgedEveryNodeSenderNeverTakesTheBroadcasts)
{
    SetEnvironmentVariableA("XQ_NETCONNECT", ("127.0.0.1:" + std::to_string(raw_port)).c_str());
    ASSERT_EQ(call_native(net_open, {1}), 0u);
    SetEnvironmentVariableA("XQ_NETCONNECT", NULL);
    ASSERT_EQ(net_host_count, 1u);
    u16 forger_port;
    SOCKET forger = open_raw(&forger_port);
    send_raw(datagram(net_node_all, net_own_node, counted(1, 8)), forger);
    send_raw(datagram(net_node_all, net_node_all, counted(2, 8)), forger);
    pump_until(2);
    EXPECT_EQ(net_queue_count, 2u);
    EXPECT_EQ(net_find_peer(net_node_all), -1);
    EXPECT_EQ(net_peer_count, 0u);

    auto datagrams_at = [](SOCKET s) {
        u32 n = 0;
        u8 buf[2048];
        while (recv(s, (char *)buf, sizeof buf, 0) > 0)
            n++;
        return n;
    };
    guest_fill(BUF, 0x43, 20);
    guest_fill(PTR, 0, 16);
    guest_fill(PTR + 4, 0xFF, 6);
    for (int via_record = 0; via_record < 2; via_record++) {
        net_queue_count = 0;
        u32 sent = via_record ? call_native(net_send_to_address, {BUF, 8, BUF + 8, 4, PTR})
                              : call_native(net_send_to_node, {BUF, 8, BUF + 8, 4, 17});
        EXPECT_EQ(sent, 1u) << via_record;
        bytes got = recv_raw();
        ASSERT_EQ(got.size(), 28u) << via_record;
        EXPECT_EQ(memcmp(got.data() + 10, net_node_all, 6), 0);
        EXPECT_EQ(datagrams_at(raw), 0u) << via_record;
        EXPECT_EQ(datagrams_at(forger), 0u) << via_record;
        EXPECT_EQ(net_queue_count, 1u) << via_record;
    }

    /* Even a peer table that held "every node" would not turn a broadcast
     * into a unicast. */
    net_peers[0].addr = net_addr{htonl(INADDR_LOOPBACK), forger_port};
    memcpy(net_peers[0].node, net_node_all, 6);
    net_peer_count = 1;
    net_queue_count = 0;
    EXPECT_EQ(call_native(net_send_to_node, {BUF, 8, BUF + 8, 4, 17}), 1u);
    EXPECT_EQ(recv_raw().size(), 28u);
    EXPECT_EQ(net_queue_count, 1u);
    closesocket(forger);
}
