/* The UDP transport against a raw test socket on 127.0.0.1. */
#include "net_fixture.h"

#include <thread>

static const u8 node_a[6] = {0x02, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
static const u8 node_b[6] = {0x02, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
static const u8 all[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
static const u32 HEADER = 0x00500000, DATA = 0x00501000;

typedef NetFixture NetTransport;

/* The raw socket becomes the known peer node_a. */
static void learn_a(NetFixture &f)
{
    f.send_raw(datagram(node_a, net_own_node, counted(0, 8)));
    f.pump_until(1);
    net_queue_count = 0;
    ASSERT_EQ(net_find_peer(node_a), 0);
}

TEST_F(NetTransport, SendLengthsAndCounter)
{
    learn_a(*this);
    guest_write32(NET_SEND_COUNTER, 0x01020304);
    guest_fill(HEADER, 0x11, 8);
    guest_fill(DATA, 0x22, 600);
    EXPECT_EQ(net_send_packet(HEADER, 8, DATA, 582, node_a), 1);
    bytes got = recv_raw();
    ASSERT_EQ(got.size(), 16u + 590u);
    EXPECT_EQ(memcmp(got.data(), "XQN1", 4), 0);
    EXPECT_EQ(memcmp(got.data() + 4, net_own_node, 6), 0);
    EXPECT_EQ(memcmp(got.data() + 10, node_a, 6), 0);
    EXPECT_EQ(got[16], 0x04);
    EXPECT_EQ(got[19], 0x01);
    EXPECT_EQ(got[20], 0x11);
    EXPECT_EQ(got[24], 0x22);
    EXPECT_EQ(guest_read32(HEADER), 0x01020304u);
    EXPECT_EQ(guest_read32(NET_SEND_COUNTER), 0x01020305u);

    /* Refused: one byte too many, and lengths whose 32-bit sum wraps. */
    EXPECT_EQ(net_send_packet(HEADER, 8, DATA, 583, node_a), 0);
    EXPECT_EQ(net_send_packet(HEADER, 0xFFFFFFF0u, DATA, 20, node_a), 0);
    EXPECT_EQ(guest_read32(NET_SEND_COUNTER), 0x01020305u);

    /* A 2-byte header takes only two counter bytes. */
    guest_fill(HEADER, 0x33, 4);
    EXPECT_EQ(net_send_packet(HEADER, 2, DATA, 3, node_a), 1);
    EXPECT_EQ(guest_read32(HEADER), 0x33330305u);
    got = recv_raw();
    ASSERT_EQ(got.size(), 21u);
    EXPECT_TRUE(recv_raw().empty());
}

TEST_F(NetTransport, AcceptanceAndOrder)
{
    /* 16 bytes (header only), bad magic, another node's and the own node's
     * datagrams are not queued; the 17-byte one gives a 1-byte payload. */
    send_raw(datagram(node_a, all, bytes()));
    send_raw(datagram(node_a, all, counted(1, 20), "XQN2"));
    send_raw(datagram(node_a, node_b, counted(2, 20)));
    send_raw(datagram(net_own_node, all, counted(3, 20)));
    send_raw(datagram(node_a, all, bytes(1, 0x5A)));
    pump_until(1);
    Sleep(50);
    net_pump();
    net_queue_entry e;
    ASSERT_EQ(net_queue_count, 1u);
    ASSERT_EQ(net_queue_pop(&e), 1);
    EXPECT_EQ(e.length, 1u);
    EXPECT_EQ(e.key, 0u);
    EXPECT_EQ(e.data[0], 0x5A);

    /* Counters 7 then 6 leave as 6, 7. */
    send_raw(datagram(node_a, net_own_node, counted(7, 12)));
    send_raw(datagram(node_a, all, counted(6, 12)));
    pump_until(2);
    ASSERT_EQ(net_queue_pop(&e), 1);
    EXPECT_EQ(e.key, 6u);
    ASSERT_EQ(net_queue_pop(&e), 1);
    EXPECT_EQ(e.key, 7u);
    EXPECT_EQ(net_queue_pop(&e), 0);
    EXPECT_NE(test_log_text().find("net: new player 02a1a2a3a4a5 at 127.0.0.1:"), std::string::npos);
}

TEST_F(NetTransport, OversizedSkippedAndNextArrivesInSamePoll)
{
    send_raw(datagram(node_a, all, bytes(601, 1)));       /* 617 bytes: dropped */
    send_raw(datagram(node_a, all, bytes(684, 1)));       /* 700: dropped */
    send_raw(datagram(node_a, all, bytes(884, 1)));       /* 900: longer than the buffer */
    send_raw(datagram(node_a, all, counted(9, 600)));     /* 616: the largest kept */
    Sleep(100);
    net_pump();
    net_queue_entry e;
    ASSERT_EQ(net_queue_count, 1u);
    ASSERT_EQ(net_queue_take(&e), 1);
    EXPECT_EQ(e.length, 600u);
    EXPECT_EQ(e.key, 9u);
}

TEST_F(NetTransport, FloodNeverHoldsThePump)
{
    /* A sender thread floods while the main thread pumps: each pump reads
     * at most 256 datagrams and returns. */
    volatile LONG stop = 0, sent = 0;
    std::thread flood([&] {
        bytes d = datagram(node_a, all, counted(1, 8));
        while (!stop) {
            send_raw(d);
            InterlockedIncrement(&sent);
        }
    });
    /* More than a queue's worth waits before the first pump, also on a
     * busy machine where the thread starts late. */
    for (int i = 0; i < 500 && sent < 300; i++)
        Sleep(10);
    for (int round = 0; round < 5; round++) {
        net_recv_logs = 0;
        net_pump();
        EXPECT_LE(net_recv_logs, 256u);
    }
    stop = 1;
    flood.join();
    EXPECT_EQ(net_queue_count, 64u);
    EXPECT_NE(test_log_text().find("net: queue full, packet dropped\n"), std::string::npos);
}

TEST_F(NetTransport, BroadcastRouting)
{
    /* The raw socket is both a Connect host and a peer: one copy. */
    SetEnvironmentVariableA("XQ_NETCONNECT", ("127.0.0.1:" + std::to_string(raw_port)).c_str());
    net_resolve_hosts();
    SetEnvironmentVariableA("XQ_NETCONNECT", NULL);
    ASSERT_EQ(net_host_count, 1u);
    learn_a(*this);
    guest_fill(HEADER, 0, 8);
    EXPECT_EQ(net_send_packet(HEADER, 8, DATA, 4, all), 1);
    EXPECT_EQ(recv_raw().size(), 28u);
    EXPECT_TRUE(recv_raw().empty());
    /* Queued once for the sender itself; a looped-back copy is its own. */
    Sleep(50);
    net_pump();
    EXPECT_EQ(net_queue_count, 1u);

    /* A node no peer has: broadcast to the host, not queued. */
    net_queue_count = 0;
    EXPECT_EQ(net_send_packet(HEADER, 8, DATA, 4, node_b), 1);
    EXPECT_EQ(recv_raw().size(), 28u);
    Sleep(50);
    net_pump();
    EXPECT_EQ(net_queue_count, 0u);
}

TEST_F(NetTransport, PeerTableFullStillDelivers)
{
    u8 node[6] = {0x02, 0, 0, 0, 0, 0};
    for (u32 i = 0; i < 33; i++) {
        node[5] = (u8)(i + 1);
        send_raw(datagram(node, all, counted(i, 8)));
        pump_until(i + 1);
    }
    EXPECT_EQ(net_peer_count, 32u);
    EXPECT_EQ(net_queue_count, 33u);
    EXPECT_EQ(net_find_peer(node), -1);
    /* A spoofed node from a new address: the latest address wins. */
    u16 other_port;
    SOCKET other = open_raw(&other_port);
    node[5] = 1;
    send_raw(datagram(node, all, counted(99, 8)), other);
    pump_until(34);
    ASSERT_EQ(net_find_peer(node), 0);
    EXPECT_EQ(net_peers[0].addr.port, other_port);
    closesocket(other);
}

TEST_F(NetTransport, HostListSplitting)
{
    net_port = 17733;
    opt_set_string("net", "Connect", "127.0.0.1:20000; localhost,bad:70000 ;x:0");
    net_resolve_hosts();
    ASSERT_EQ(net_host_count, 2u);
    EXPECT_EQ(net_hosts[0].ip, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(net_hosts[0].port, 20000);
    EXPECT_EQ(net_hosts[1].port, 17733);
    EXPECT_NE(test_log_text().find("net: host 127.0.0.1:20000\nnet: host localhost\n"), std::string::npos);
}

TEST_F(NetTransport, OpenResultsAndPortChoice)
{
    EXPECT_EQ(net_transport_close(), 1);
    EXPECT_FALSE(net_is_open());
    EXPECT_EQ(net_send_packet(HEADER, 8, DATA, 4, all), 0);
    EXPECT_NE(test_log_text().find("net: closed\n"), std::string::npos);

    /* Not a port: the settings' Port is used. */
    u16 settings = free_udp_port();
    opt_set_int("net", "Port", settings);
    for (const char *bad : {"70000", "0", "abc"}) {
        SetEnvironmentVariableA("XQ_NETPORT", bad);
        EXPECT_EQ(net_transport_open(), 0) << bad;
        EXPECT_EQ(net_port, settings) << bad;
        EXPECT_NE(test_log_text().find(std::string("net: XQ_NETPORT '") + bad + "'"), std::string::npos);
    }
    net_transport_close();

    /* A port in use gives 3 and its log line. */
    SOCKET busy = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    bind(busy, (sockaddr *)&a, sizeof a);
    int len = sizeof a;
    getsockname(busy, (sockaddr *)&a, &len);
    SetEnvironmentVariableA("XQ_NETPORT", std::to_string(ntohs(a.sin_port)).c_str());
    EXPECT_EQ(net_transport_open(), 3);
    EXPECT_FALSE(net_is_open());
    EXPECT_NE(test_log_text().find("net: UDP port " + std::to_string(ntohs(a.sin_port)) + " is in use\n"),
              std::string::npos);
    closesocket(busy);
}

TEST(NetQueue, SixtyFifthIsDroppedAndSmallestKeyLeavesFirst)
{
    test_log_begin();
    net_log_enabled = 1;
    net_tables_clear();
    for (u32 i = 0; i < 65; i++) {
        bytes p = counted(1000 - i, 8);
        net_queue_push(p.data(), (u32)p.size());
    }
    EXPECT_EQ(net_queue_count, 64u);
    EXPECT_NE(test_log_text().find("net: queue full, packet dropped\n"), std::string::npos);
    net_queue_entry e;
    ASSERT_EQ(net_queue_take(&e), 1);
    EXPECT_EQ(e.key, 1000u - 63u);
    /* Equal keys leave in arrival order; keys compare unsigned. */
    net_tables_clear();
    bytes big = counted(0x80000000u, 8), first = counted(5, 8), second = counted(5, 9);
    net_queue_push(big.data(), 8);
    net_queue_push(first.data(), 8);
    net_queue_push(second.data(), 9);
    ASSERT_EQ(net_queue_take(&e), 1);
    EXPECT_EQ(e.length, 8u);
    ASSERT_EQ(net_queue_take(&e), 1);
    EXPECT_EQ(e.length, 9u);
    ASSERT_EQ(net_queue_take(&e), 1);
    EXPECT_EQ(e.key, 0x80000000u);
    net_log_enabled = 0;
}
