/* net_fixture.h: an open transport on a free loopback port and a raw test
 * socket that plays the other instance. */
#ifndef QUENDAR_NET_FIXTURE_H
#define QUENDAR_NET_FIXTURE_H

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "game/net.h"
#include "services/mem.h"
#include "test_support.h"
#include "video/options.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

typedef std::vector<u8> bytes;

/* A port that was free a moment ago. */
static inline u16 free_udp_port(void)
{
    /* Binding port 0 lets the system choose a free port; getsockname reads that choice back, and
       it is returned in host order after the socket is closed. */
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    bind(s, (sockaddr *)&a, sizeof a);
    int len = sizeof a;
    getsockname(s, (sockaddr *)&a, &len);
    closesocket(s);
    return ntohs(a.sin_port);
}

/* Layout: 4-byte magic, 6-byte source node, 6-byte destination node, then the payload. With a
   12-byte payload the datagram is 16 + 12 = 28 bytes. magic must have at least four characters. */
static inline bytes datagram(const u8 *source, const u8 *dest, const bytes &payload, const char *magic = "XQN1")
{
    bytes d(magic, magic + 4);
    d.insert(d.end(), source, source + 6);
    d.insert(d.end(), dest, dest + 6);
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

/* The pattern is i*7+1 cut to a byte, and the counter overwrites the first min(4, size) bytes, low
   byte first: counted(1, 6) gives 01 00 00 00 1D 24. */
static inline bytes counted(u32 counter, u32 size)
{
    bytes p(size, 0);
    for (u32 i = 0; i < size; i++)
        p[i] = (u8)(i * 7 + 1);
    for (u32 i = 0; i < 4 && i < size; i++)
        p[i] = (u8)(counter >> (8 * i));
    return p;
}

struct NetFixture : ::testing::Test {
    SOCKET raw = INVALID_SOCKET;
    u16 raw_port = 0, port = 0;
    std::string ini;

    void SetUp() override
    {
        test_guest_memory();
        mem_init(); /* the program's memory: the natives take buffers below its heap top */
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        ini = test_temp_dir("net") + "\\quendar_pc.ini";
        snprintf(opt_path, sizeof opt_path, "%s", ini.c_str());
        /* XQ_NETPORT carries this port, and the tests compare net_port against it. */
        port = free_udp_port();
        SetEnvironmentVariableA("XQ_NETPORT", std::to_string(port).c_str());
        /* Cleared so a host list in the surrounding environment cannot add peers. */
        SetEnvironmentVariableA("XQ_NETCONNECT", NULL);
        SetEnvironmentVariableA("XQ_NETLOG", "1");
        /* The log starts before the open, so lines written by the open are captured. */
        test_log_begin();
        raw = open_raw(&raw_port);
        ASSERT_EQ(net_transport_open(), 0);
    }
    void TearDown() override
    {
        net_transport_close();
        closesocket(raw);
        SetEnvironmentVariableA("XQ_NETPORT", NULL);
        SetEnvironmentVariableA("XQ_NETLOG", NULL);
        opt_path[0] = 0;
    }

    static SOCKET open_raw(u16 *bound)
    {
        SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, (sockaddr *)&a, sizeof a);
        int len = sizeof a;
        getsockname(s, (sockaddr *)&a, &len);
        *bound = ntohs(a.sin_port);
        /* The 300 ms receive timeout lets recv_raw give up and return an empty result instead of
           blocking. */
        DWORD timeout = 300;
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char *)&timeout, sizeof timeout);
        return s;
    }

    void send_raw(const bytes &d, SOCKET from = INVALID_SOCKET)
    {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        /* Datagrams go to the transport's own port on loopback, sent from raw unless another
           socket is given. */
        a.sin_port = htons((u16)net_port);
        sendto(from == INVALID_SOCKET ? raw : from, (const char *)d.data(), (int)d.size(), 0, (sockaddr *)&a,
               sizeof a);
    }

    /* The next datagram at the raw socket, empty after the timeout. */
    bytes recv_raw(void)
    {
        u8 buf[2048];
        int got = recv(raw, (char *)buf, sizeof buf, 0);
        /* A timeout or error makes recv return -1, which gives the empty result. */
        return got > 0 ? bytes(buf, buf + got) : bytes();
    }

    /* Pumps until the queue holds want entries or a second has passed. */
    void pump_until(u32 want)
    {
        /* 200 rounds with a 5 ms sleep come to about one second; the sleep is skipped once enough
           entries are queued. */
        for (int i = 0; i < 200 && net_queue_count < want; i++) {
            net_pump();
            if (net_queue_count < want)
                Sleep(5);
        }
    }
};

#endif
