/* Network play against a careless or hostile game and hostile peers: receive
 * buffers past the program's memory or wrapping at 4 GiB, receive lengths
 * that cut a packet or reach past the scratch area, sends of no bytes or
 * wrapping at 4 GiB, and one address under several nodes or host entries. */
#include "game/netdriver.h"
#include "net_fixture.h"

#include <initializer_list>

static const u32 STACK = 0x00400000, RET = 0x00412345;
static const u32 HEADER = 0x00500000, DATA = 0x00501000;
static const u32 BUF = 0x00520000, BUF2 = 0x00521000, PTR = 0x00522000;
static const u8 node_a[6] = {0x02, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
static const u8 node_b[6] = {0x02, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};

/* Calls a native with its arguments on a guest stack above a return address. */
static u32 call_native(void (*fn)(void), std::initializer_list<u32> args)
{
    cpu.esp = STACK - 4u * (u32)args.size();
    u32 at = cpu.esp;
    for (u32 a : args)
        guest_write32(at, a), at += 4;
    cpu.esp -= 4;
    guest_write32(cpu.esp, RET);
    fn();
    return cpu.eax;
}

struct NetHostile : NetFixture {
    void SetUp() override
    {
        NetFixture::SetUp();
        net_refusal_logs = net_cut_logs = 0;
    }
    /* One packet of `size` counted bytes waits in the queue. */
    void queue_packet(u32 size)
    {
        net_queue_count = 0;
        bytes p = counted(1, size);
        net_queue_push(p.data(), size);
    }
    static std::string guest_bytes(u32 addr, u32 n)
    {
        std::string s(n, '\0');
        guest_read_block(&s[0], addr, n);
        return s;
    }
};

/* A receive whose buffer, second buffer or pointer runs past the program's
 * memory or wraps at 4 GiB answers 0, writes nothing, and leaves the packet
 * waiting; the same call with nothing waiting says nothing.  The cases that
 * still fit (exactly to the heap top, a second buffer of length 0 anywhere)
 * are carried out.  Huge lengths come last: carried out they would clear
 * all of guest memory. */
TEST_F(NetHostile, ReceiveBuffersOnlyInsideTheProgram)
{
    const u32 top = heap_top;
    struct {
        const char *name;
        int scratch; /* 0: split (buffer, length, buffer 2, length 2); 1: scratch (buffer, length, pointer) */
        u32 a, b, c, d;
        u32 answer;
        u32 watched; /* an address whose 16 bytes a refusal must keep */
    } cases[] = {
        {"split up to the heap top", 0, top - 40, 40, top - 140, 100, 1, 0},
        {"split second buffer of length 0 anywhere", 0, BUF, 40, 0xFFFFFFF0u, 0, 1, 0},
        {"split first buffer one byte past", 0, top - 39, 40, BUF2, 100, 0, top - 39},
        {"split first buffer above the heap top", 0, top + 0x1000, 40, BUF2, 100, 0, top + 0x1000},
        {"split second buffer wraps", 0, BUF, 40, 0xFFFFFFF0u, 100, 0, 0},
        {"split first buffer wraps", 0, 0xFFFFFFF8u, 40, BUF2, 100, 0, 0},
        {"scratch the whole area", 1, BUF, 768, PTR, 0, 1, 0},
        {"scratch pointer at the heap top", 1, BUF, 12, top - 4, 0, 1, 0},
        {"scratch one byte past the area", 1, BUF, 769, PTR, 0, 0, BUF},
        {"scratch buffer one byte past", 1, top - 11, 12, PTR, 0, 0, top - 11},
        {"scratch pointer wraps", 1, BUF, 12, 0xFFFFFFFEu, 0, 0, 0},
        {"scratch pointer above the heap top", 1, BUF, 12, top + 0x100, 0, 0, top + 0x100},
        {"split length 4 GiB - 1", 0, BUF, 0xFFFFFFFFu, BUF2, 100, 0, BUF},
        {"split second length 4 GiB - 1", 0, BUF, 40, BUF2, 0xFFFFFFFFu, 0, BUF2},
        {"scratch length 4 GiB - 1", 1, BUF, 0xFFFFFFFFu, PTR, 0, 0, BUF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        /* Nothing waiting: no packet, and no line about the buffers. */
        net_queue_count = 0;
        test_log_begin();
        u32 none = c.scratch ? call_native(net_receive_scratch, {c.a, c.b, c.c})
                             : call_native(net_receive_split, {c.a, c.b, c.c, c.d});
        ASSERT_EQ(none, 0u);
        EXPECT_EQ(test_log_text(), "");

        queue_packet(100);
        guest_fill(0, 0xEE, 0x100);
        guest_fill(c.watched, 0xEE, 16);
        guest_fill(BUF, 0xEE, 0x100);
        const std::string low = guest_bytes(0, 0x100), watched = guest_bytes(c.watched, 16);
        u32 got = c.scratch ? call_native(net_receive_scratch, {c.a, c.b, c.c})
                            : call_native(net_receive_split, {c.a, c.b, c.c, c.d});
        ASSERT_EQ(got, c.answer);
        if (c.answer) {
            EXPECT_EQ(net_queue_count, 0u);
            EXPECT_EQ(guest_read8(c.a + 4), counted(1, 100)[4]);
            if (c.scratch) {
                EXPECT_EQ(guest_read32(c.c), 0x32200000u + c.b);
            }
            continue;
        }
        EXPECT_EQ(net_queue_count, 1u) << "the packet waits for a call that can take it";
        EXPECT_EQ(guest_bytes(0, 0x100), low) << "low memory kept";
        EXPECT_EQ(guest_bytes(c.watched, 16), watched) << "the buffer kept";
        std::string log = test_log_text();
        EXPECT_TRUE(log.find("runs past the program's memory") != std::string::npos ||
                    log.find("longer than the 768-byte scratch area") != std::string::npos)
            << log;
    }
}

/* The bytes of a packet that fit neither receive buffer are lost; the log
 * says so, and says nothing when everything fit. */
TEST_F(NetHostile, CutPacketIsReported)
{
    struct {
        u32 length, length2;
        const char *line; /* null: no line */
    } cases[] = {
        {40, 60, nullptr},
        {100, 0, nullptr},
        {600, 600, nullptr},
        {40, 59, "net: packet of 100 bytes cut to 99 by the receive buffers\n"},
        {99, 0, "net: packet of 100 bytes cut to 99 by the receive buffers\n"},
        {0, 0, "net: packet of 100 bytes cut to 0 by the receive buffers\n"},
    };
    for (const auto &c : cases) {
        queue_packet(100);
        test_log_begin();
        ASSERT_EQ(call_native(net_receive_split, {BUF, c.length, BUF2, c.length2}), 1u);
        std::string log = test_log_text();
        if (c.line)
            EXPECT_NE(log.find(c.line), std::string::npos) << c.length << "+" << c.length2 << ": " << log;
        else
            EXPECT_EQ(log.find("cut to"), std::string::npos) << c.length << "+" << c.length2 << ": " << log;
    }
}

/* A game that keeps refusing its packet with a bad buffer, or keeps cutting
 * its packets, gets 50 lines of each a run, not one a call. */
TEST_F(NetHostile, RepeatedRefusalsAndCutsLogAtMostFiftyLines)
{
    auto count = [](const std::string &text, const char *what) {
        u32 n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    };
    queue_packet(100);
    for (int i = 0; i < 40; i++) {
        ASSERT_EQ(call_native(net_receive_split, {0xFFFFFFF0u, 40, BUF2, 100}), 0u);
        ASSERT_EQ(call_native(net_receive_scratch, {BUF, 769, PTR}), 0u);
    }
    EXPECT_EQ(net_queue_count, 1u);
    std::string log = test_log_text();
    EXPECT_EQ(count(log, "runs past the program's memory") + count(log, "longer than the 768-byte scratch area"),
              50u);
    for (int i = 0; i < 60; i++) {
        queue_packet(100);
        ASSERT_EQ(call_native(net_receive_split, {BUF, 40, BUF2, 0}), 1u);
    }
    EXPECT_EQ(count(test_log_text(), "cut to 40 by the receive buffers"), 50u);
}

/* A send of no bytes reaches no one and one whose header or data wraps at
 * 4 GiB would read and stamp memory the call never named: both are refused
 * with nothing sent, queued or written and the counter as it was.  A part
 * that ends exactly at 4 GiB, and a 1-byte payload, are sent. */
TEST_F(NetHostile, EmptyAndWrappingSendsAreRefused)
{
    struct {
        const char *name;
        u32 header, header_len, data, data_len;
        int sent;
    } cases[] = {
        {"no bytes", HEADER, 0, DATA, 0, 0},
        {"header wraps", 0xFFFFFFFEu, 8, DATA, 4, 0},
        {"data wraps", HEADER, 8, 0xFFFFFFFCu, 8, 0},
        {"empty header at the end", 0xFFFFFFFFu, 0, DATA, 4, 1},
        {"data ends at 4 GiB", HEADER, 8, 0xFFFFFFF8u, 8, 1},
        {"one byte", HEADER, 1, DATA, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        net_queue_count = 0;
        guest_write32(NET_SEND_COUNTER, 41);
        guest_fill(0, 0xEE, 0x10);
        guest_fill(HEADER, 0x11, 8);
        EXPECT_EQ(net_send_packet(c.header, c.header_len, c.data, c.data_len, net_own_node), c.sent);
        EXPECT_EQ(net_queue_count, (u32)c.sent);
        EXPECT_EQ(guest_read32(NET_SEND_COUNTER), c.sent ? 42u : 41u);
        EXPECT_EQ(guest_bytes(0, 0x10), std::string(0x10, '\xEE')) << "low memory kept";
        if (c.sent && net_queue_count) {
            EXPECT_EQ(net_queue[0].length, c.header_len + c.data_len);
        }
    }
    /* Through the natives the refusal is the answer 0. */
    net_queue_count = 0;
    guest_write32(0x805998, 2);
    guest_fill(0x805338, 0xFF, 12); /* node entry 17: every node */
    EXPECT_EQ(call_native(net_send_to_node, {HEADER, 0, DATA, 0, 17}), 0u);
    guest_write_block(PTR + 4, net_own_node, 6);
    EXPECT_EQ(call_native(net_send_to_address, {0xFFFFFFFEu, 8, DATA, 4, PTR}), 0u);
    EXPECT_EQ(net_queue_count, 0u);
}

/* A broadcast reaches each address once: an instance that came back at its
 * address under a new node (the old node stays a peer), a host listed twice,
 * and both at once.  Twice, the game there would take the packet twice. */
TEST_F(NetHostile, BroadcastReachesEachAddressOnce)
{
    const std::string self_host = "127.0.0.1:" + std::to_string(raw_port);
    struct {
        const char *name;
        int nodes;           /* nodes the raw socket has spoken as */
        const char *connect; /* null: none */
    } cases[] = {
        {"one instance, two nodes", 2, nullptr},
        {"a host listed twice", 0, "twice"},
        {"two nodes at a host listed twice", 2, "twice"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        net_tables_clear();
        SetEnvironmentVariableA("XQ_NETCONNECT", c.connect ? (self_host + "," + self_host).c_str() : NULL);
        net_resolve_hosts();
        SetEnvironmentVariableA("XQ_NETCONNECT", NULL);
        for (int n = 0; n < c.nodes; n++) {
            send_raw(datagram(n ? node_b : node_a, net_own_node, counted(0, 8)));
            pump_until((u32)n + 1);
        }
        ASSERT_EQ(net_peer_count, (u32)c.nodes);
        net_queue_count = 0;
        guest_fill(HEADER, 0, 8);
        EXPECT_EQ(net_send_packet(HEADER, 8, DATA, 4, net_node_all), 1);
        EXPECT_EQ(recv_raw().size(), 28u);
        EXPECT_TRUE(recv_raw().empty()) << "a second copy";
        /* A unicast to either node still goes to that address. */
        for (int n = 0; n < c.nodes; n++) {
            EXPECT_EQ(net_send_packet(HEADER, 8, DATA, 4, n ? node_b : node_a), 1);
            EXPECT_EQ(recv_raw().size(), 28u);
        }
    }
}

/* The natives before the transport is open, after it closed, and across a
 * second open: nothing is sent or taken, the queue does not outlive a close
 * or an open, and a second open takes the same port again. */
TEST_F(NetHostile, CallsAroundOpenAndClose)
{
    guest_write32(0x805998, 2);
    guest_fill(0x805338, 0xFF, 12); /* node entry 17: every node */
    for (int reopen = 0; reopen < 2; reopen++) {
        SCOPED_TRACE(reopen ? "after a second open" : "after a close");
        queue_packet(20);
        if (reopen) {
            ASSERT_EQ(net_transport_open(), 0);
            EXPECT_EQ(net_port, port);
        } else {
            EXPECT_EQ(call_native(net_close, {}), 1u);
            EXPECT_EQ(call_native(net_send_to_node, {HEADER, 8, DATA, 4, 17}), 0u);
            EXPECT_EQ(call_native(net_poll, {}), 0u);
        }
        EXPECT_EQ(net_queue_count, 0u);
        EXPECT_EQ(call_native(net_receive_split, {BUF, 40, BUF2, 100}), 0u);
        EXPECT_EQ(call_native(net_receive_scratch, {BUF, 12, PTR}), 0u);
    }
    /* Open again: the own broadcast comes back through the queue. */
    EXPECT_EQ(call_native(net_send_to_node, {HEADER, 8, DATA, 4, 17}), 1u);
    EXPECT_EQ(call_native(net_receive_split, {BUF, 40, BUF2, 100}), 1u);
}

/* Host lists a careless or hostile user writes: items with no host, ports
 * that are not ports, more than eight items, and a list in the environment
 * too long to take, which gives way to the settings' list with a line that
 * says so.  Only numeric addresses: nothing here asks a name server. */
TEST_F(NetHostile, HostListsOfEveryShape)
{
    std::string nine;
    for (int i = 1; i <= 9; i++)
        nine += "127.0.0.1:2000" + std::to_string(i) + ",";
    const std::string too_long = "127.0.0.1:20001," + std::string(520, ' ');
    struct {
        const char *name;
        std::string env; /* empty: not set */
        const char *settings;
        u32 hosts;
        u16 first_port;
        const char *line; /* null: no XQ_NETCONNECT line */
    } cases[] = {
        {"no host before the colon", ":20000,:,127.0.0.1:20002", "", 1, 20002, nullptr},
        {"ports that are not ports", "127.0.0.1:,127.0.0.1:65536,127.0.0.1:+5,127.0.0.1:0x10,127.0.0.1:0", "", 0, 0,
         nullptr},
        {"separators only", " ,; \t,", "", 0, 0, nullptr},
        {"nine items, eight taken", nine, "", 8, 20001, nullptr},
        {"environment too long", too_long, "127.0.0.1:20009", 1, 20009, "net: XQ_NETCONNECT is longer than 511"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        opt_set_string("net", "Connect", c.settings);
        SetEnvironmentVariableA("XQ_NETCONNECT", c.env.empty() ? NULL : c.env.c_str());
        test_log_begin();
        net_resolve_hosts();
        SetEnvironmentVariableA("XQ_NETCONNECT", NULL);
        EXPECT_EQ(net_host_count, c.hosts);
        if (c.hosts) {
            EXPECT_EQ(net_hosts[0].port, c.first_port);
        }
        std::string log = test_log_text();
        if (c.line)
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("XQ_NETCONNECT"), std::string::npos) << log;
    }
}

/* A settings port of 0, above 65535, negative or not a number is held to
 * 1024..65535 and named in the log, never cut to 16 bits. */
TEST_F(NetHostile, SettingsPortOutsideTheRange)
{
    struct {
        const char *raw;
        u32 port;
    } cases[] = {{"0", 1024}, {"70000", 65535}, {"65536", 65535}, {"-5", 1024}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.raw);
        opt_set_string("net", "Port", c.raw);
        test_log_begin();
        net_port = 0;
        net_apply_settings();
        EXPECT_EQ(net_port, c.port);
        EXPECT_NE(test_log_text().find(std::string("options: [net] Port=") + c.raw + " is not a number"),
                  std::string::npos)
            << test_log_text();
    }
}
