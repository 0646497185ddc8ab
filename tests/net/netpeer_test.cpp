/* Three instances of network play in processes of their own on 127.0.0.1
 * (netpeer_probe): they find each other, exchange packets in send order,
 * learn each other and unicast; a datagram storm from this process hits
 * them while they exchange, and afterwards they still exchange losslessly.
 * A spy socket listed among every instance's hosts sees their broadcasts
 * and never their unicasts; a spoofing socket that claims an instance's
 * node gets that node's unicasts, since the latest address wins; one that
 * claims "every node" never becomes a peer, so the broadcasts after the
 * storm still reach every instance. */
#include "net_fixture.h"

#include <atomic>
#include <thread>

#define INSTANCES 3
#define PHASE_PACKETS 12

struct Instance {
    PROCESS_INFORMATION pi;
    u16 port;
    std::string out;
    u8 node[6];
};

static HANDLE make_object(const std::string &tag, const char *what, int semaphore)
{
    std::string name = "XQNetPeer_" + tag + "_" + what;
    return semaphore ? CreateSemaphoreA(NULL, 0, INSTANCES, name.c_str()) : CreateEventA(NULL, TRUE, FALSE, name.c_str());
}

/* This process's environment without XQ_NET* entries, plus extra ones. */
static std::string environment_with(const std::vector<std::string> &extra)
{
    std::string block;
    char *env = GetEnvironmentStringsA();
    for (char *p = env; *p; p += strlen(p) + 1)
        if (strncmp(p, "XQ_NET", 6) != 0)
            block.append(p, strlen(p) + 1);
    FreeEnvironmentStringsA(env);
    for (const std::string &e : extra)
        block.append(e.c_str(), e.size() + 1);
    block.push_back(0);
    return block;
}

static bool start_probe(Instance &in, const std::string &cmdline, const std::string &env)
{
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    std::string cmd = cmdline;
    return CreateProcessA(NULL, &cmd[0], NULL, NULL, FALSE, 0, (void *)env.c_str(), NULL, &si, &in.pi) != 0;
}

static bool wait_count(HANDLE sem, int n, DWORD ms)
{
    for (int i = 0; i < n; i++)
        if (WaitForSingleObject(sem, ms) != WAIT_OBJECT_0)
            return false;
    return true;
}

static bool parse_node(const std::string &log, u8 *node)
{
    size_t at = log.find("probe: node ");
    if (at == std::string::npos)
        return false;
    for (int i = 0; i < 6; i++)
        node[i] = (u8)strtoul(log.substr(at + 12 + 2 * i, 2).c_str(), NULL, 16);
    return true;
}

static SOCKET loopback_socket(void)
{
    u16 ignored;
    return NetFixture::open_raw(&ignored);
}

static void send_to_port(SOCKET s, u16 port, const bytes &d)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    sendto(s, (const char *)d.data(), (int)d.size(), 0, (sockaddr *)&a, sizeof a);
}

/* A packet as instance `sender` would send its first F packet: accepted by
 * mistake it would arrive twice at the instance, which fails its order. */
static bytes fake_first_f(int sender, const u8 *sender_node)
{
    bytes p = {0xF0, 0xFF, 0xFF, 0x7F, 'F', (u8)sender, 0, 0};
    for (int k = 0; k < 24; k++)
        p.push_back((u8)(sender * 31 + 3 * 17 + k));
    memcpy(&p[8], sender_node, 6);
    return p;
}

/* A payload no instance takes for one of its own: type 'J'. */
static bytes junk(u32 key, size_t size = 32)
{
    bytes p(size, 0x4A);
    for (int i = 0; i < 4; i++)
        p[i] = (u8)(key >> (8 * i));
    return p;
}

static void storm(Instance *in, SOCKET spoof, SOCKET crowd, SOCKET flood)
{
    static const u8 all[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    static const u8 elsewhere[6] = {0x02, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    static const u8 flooder[6] = {0x02, 0x77, 0x77, 0x77, 0x77, 0x77};
    for (int k = 0; k < INSTANCES; k++) {
        int j = (k + 1) % INSTANCES;
        const u8 *nk = in[k].node, *nj = in[j].node;
        bytes fake = fake_first_f(j, nj);
        u16 port = in[k].port;

        send_to_port(crowd, port, datagram(nj, nk, fake, "XQN2"));
        bytes valid = datagram(nj, nk, junk(5));
        for (size_t cut : {0, 1, 10, 15, 16, 19})
            send_to_port(crowd, port, bytes(valid.begin(), valid.begin() + cut));
        for (size_t size : {617, 700, 701, 1400, 65000}) {
            bytes big = datagram(nj, nk, fake);
            big.resize(size, 0);
            send_to_port(crowd, port, big);
        }
        send_to_port(crowd, port, datagram(nk, all, fake));
        send_to_port(crowd, port, datagram(nj, elsewhere, fake));
        send_to_port(spoof, port, datagram(nj, nk, junk(9)));
        /* A sender calling itself "every node", before the crowd fills the
         * peer table: learned, it would take every later broadcast alone. */
        send_to_port(crowd, port, datagram(all, nk, junk(11)));
        for (int n = 0; n < 40; n++) {
            u8 node[6] = {0x02, 0x40, 0x41, 0x42, 0x43, (u8)n};
            send_to_port(crowd, port, datagram(node, all, junk(100 + (u32)n)));
        }
        for (int n = 0; n < 300; n++)
            send_to_port(flood, port, datagram(flooder, nk, junk(0)));
    }
}

/* Tells each instance k, again and again, that the next instance's node is
 * at the spoofing socket, and counts the unicasts from k for that node that
 * arrive there; until each instance has sent one there or ms have passed. */
static void keep_spoofing(Instance *in, SOCKET spoof, DWORD ms, int *diverted)
{
    u_long nonblocking = 1;
    ioctlsocket(spoof, FIONBIO, &nonblocking);
    DWORD start = GetTickCount();
    while (GetTickCount() - start < ms && !(diverted[0] && diverted[1] && diverted[2])) {
        for (int k = 0; k < INSTANCES; k++)
            send_to_port(spoof, in[k].port, datagram(in[(k + 1) % INSTANCES].node, in[k].node, junk(9)));
        u8 buf[2048];
        int got;
        while ((got = recv(spoof, (char *)buf, sizeof buf, 0)) >= 16)
            for (int k = 0; k < INSTANCES; k++)
                if (memcmp(buf + 4, in[k].node, 6) == 0 && memcmp(buf + 10, in[(k + 1) % INSTANCES].node, 6) == 0)
                    diverted[k]++;
        Sleep(2);
    }
}

TEST(NetInstances, ThreeFindEachOtherAndKeepOrderThroughAStorm)
{
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    u16 spy_port;
    SOCKET spy = NetFixture::open_raw(&spy_port);
    std::string dir = test_temp_dir("peers");
    std::string tag = std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount());
    HANDLE ready = make_object(tag, "ready", 1), exchanging = make_object(tag, "exchanging", 1);
    HANDLE drained = make_object(tag, "drained", 1), calm = make_object(tag, "calm", 0);
    HANDLE go = make_object(tag, "go", 0), stormed = make_object(tag, "stormed", 0);

    /* The ports are taken one by one while the others are held, so they differ. */
    Instance in[INSTANCES] = {};
    SOCKET held[INSTANCES];
    for (int i = 0; i < INSTANCES; i++) {
        held[i] = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        bind(held[i], (sockaddr *)&a, sizeof a);
        int len = sizeof a;
        getsockname(held[i], (sockaddr *)&a, &len);
        in[i].port = ntohs(a.sin_port);
    }
    for (int i = 0; i < INSTANCES; i++)
        closesocket(held[i]);

    std::string exe = test_exe_dir() + "\\netpeer_probe.exe";
    for (int i = 0; i < INSTANCES; i++) {
        std::string connect;
        for (int j = 0; j < INSTANCES; j++)
            if (j != i)
                connect += "127.0.0.1:" + std::to_string(in[j].port) + ",";
        connect += "127.0.0.1:" + std::to_string(spy_port);
        in[i].out = dir + "\\probe" + std::to_string(i) + ".log";
        std::string env = environment_with({"XQ_NETPORT=" + std::to_string(in[i].port), "XQ_NETCONNECT=" + connect,
                                            "XQ_NETLOG=1"});
        std::string cmd = "\"" + exe + "\" " + std::to_string(i) + " " + std::to_string(INSTANCES) + " " + tag +
                          " \"" + in[i].out + "\"";
        ASSERT_TRUE(start_probe(in[i], cmd, env)) << cmd;
    }

    /* The spy counts the B and U packets that reach it. */
    std::atomic<bool> spying(true);
    int spied[2][INSTANCES] = {};
    std::thread spy_thread([&] {
        u8 buf[2048];
        while (spying) {
            int got = recv(spy, (char *)buf, sizeof buf, 0);
            if (got >= 16 + 8 && buf[21] < INSTANCES) {
                if (buf[20] == 'B')
                    spied[0][buf[21]]++;
                if (buf[20] == 'U')
                    spied[1][buf[21]]++;
            }
        }
    });

    bool all_ready = wait_count(ready, INSTANCES, 20000);
    EXPECT_TRUE(all_ready) << "not every instance opened its port";
    for (int i = 0; all_ready && i < INSTANCES; i++)
        EXPECT_TRUE(parse_node(test_read_file(in[i].out), in[i].node)) << i;
    SetEvent(go);

    bool all_exchanging = all_ready && wait_count(exchanging, INSTANCES, 20000);
    EXPECT_TRUE(all_exchanging) << "the instances did not finish their first exchange";
    int diverted[INSTANCES] = {};
    if (all_exchanging) {
        SOCKET spoof = loopback_socket(), crowd = loopback_socket(), flood = loopback_socket();
        storm(in, spoof, crowd, flood);
        /* Then a sender thread floods all three (the storm comes first: a
         * socket whose buffer the flood fills drops what else arrives). */
        std::atomic<bool> flooding(true);
        std::thread flood_thread([&] {
            static const u8 node[6] = {0x02, 0x55, 0x55, 0x55, 0x55, 0x55};
            SOCKET s = loopback_socket();
            for (int n = 0; flooding; n++)
                send_to_port(s, in[n % INSTANCES].port, datagram(node, in[n % INSTANCES].node, junk(0)));
            closesocket(s);
        });
        Sleep(1500);
        flooding = false;
        flood_thread.join();
        /* Without the flood, whose excess the sockets drop, the spoofing
         * datagrams all arrive. */
        keep_spoofing(in, spoof, 10000, diverted);
        /* The instances drain what is left of the storm, then relearn each
         * other's real addresses from their steady packets. */
        SetEvent(calm);
        EXPECT_TRUE(wait_count(drained, INSTANCES, 20000)) << "an instance never drained the storm";
        Sleep(200);
        closesocket(spoof);
        closesocket(crowd);
        closesocket(flood);
    }
    SetEvent(stormed);
    /* The latest address wins: while the spoofing went on, each instance
     * sent some of its unicasts for the spoofed node to the spoofing port. */
    for (int k = 0; all_exchanging && k < INSTANCES; k++)
        EXPECT_GT(diverted[k], 0) << k;

    for (int i = 0; i < INSTANCES; i++) {
        if (WaitForSingleObject(in[i].pi.hProcess, 45000) != WAIT_OBJECT_0)
            TerminateProcess(in[i].pi.hProcess, 99);
        DWORD code = 99;
        GetExitCodeProcess(in[i].pi.hProcess, &code);
        std::string log = test_read_file(in[i].out);
        EXPECT_EQ(code, 0u) << "instance " << i << ":\n" << log;
        size_t done = log.find("probe: done");
        EXPECT_NE(done, std::string::npos) << log;
        unsigned steady = 0, junk_seen = 0, longest = 0, peers = 0;
        if (done != std::string::npos)
            sscanf(log.c_str() + done, "probe: done, %u steady packets sent, junk %u, longest poll %u ms, peers %u",
               &steady, &junk_seen, &longest, &peers);
        EXPECT_GT(steady, 0u) << i;
        EXPECT_GT(junk_seen, 0u) << i;      /* the storm reached it */
        EXPECT_EQ(peers, (unsigned)NET_MAX_PEERS) << i; /* the crowd filled the table, no more */
        CloseHandle(in[i].pi.hProcess);
        CloseHandle(in[i].pi.hThread);
    }
    spying = false;
    spy_thread.join();
    closesocket(spy);
    /* Every broadcast reached the spy once as a host; no unicast did. */
    for (int i = 0; i < INSTANCES; i++) {
        EXPECT_EQ(spied[0][i], PHASE_PACKETS) << i;
        EXPECT_EQ(spied[1][i], 0) << i;
    }
    CloseHandle(ready);
    CloseHandle(exchanging);
    CloseHandle(go);
    CloseHandle(stormed);
    CloseHandle(drained);
    CloseHandle(calm);
}
