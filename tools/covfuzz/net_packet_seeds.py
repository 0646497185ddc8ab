#!/usr/bin/env python3
"""Seeds of net_packet_fuzz: record lists in its format with the datagram
shapes of tools/netfuzz (magic XQN1, a peer's node, the own node or every
node as destination) and the receive calls of tests/net."""
import struct
import sys

out = sys.argv[1]


def headed(shape, payload):
    return bytes([1, shape]) + struct.pack('<H', len(payload)) + payload


def raw(frm, datagram):
    return bytes([0, frm]) + struct.pack('<H', len(datagram)) + datagram


def split(where, b1, l1, b2, l2):
    return bytes([3, where]) + struct.pack('<HHHH', b1, l1, b2, l2)


def scratch(where, b1, l1, ptr):
    return bytes([4, where]) + struct.pack('<HHH', b1, l1, ptr)


POLL = bytes([2])
own_from_a = 0x00 | (0 << 2)        # source A, destination own
all_from_b = 0x01 | (1 << 2) | 0x10  # source B, destination every node
counted = bytes(range(40))
seeds = {
    'one_packet_split': headed(own_from_a, struct.pack('<II', 7, 0x10) + counted) + POLL + split(0, 0x100, 64, 0x400, 32),
    'broadcast_scratch': headed(all_from_b, struct.pack('<II', 3, 0x20) + counted) + POLL + scratch(0, 0x100, 48, 0x800),
    'raw_datagram': raw(1, b'XQN1' + bytes([2, 0, 0, 0, 0, 1]) + bytes([0xFF] * 6) + counted) + POLL +
                    split(0, 0, 600, 0x1000, 0),
    'several': b''.join(headed(own_from_a | (k << 4), struct.pack('<II', 9 - k, k) + counted[:k * 5 + 1])
                        for k in range(4)) + POLL + split(0, 0, 16, 0x200, 16) * 3 + bytes([5, 0]) +
               bytes([5, 1]) + bytes([6, 17]) + split(0, 0x300, 600, 0, 0),
    'cut_and_refused': headed(own_from_a, counted * 10) + split(0x40 | 3, 8, 0, 0, 0) + scratch(0, 0, 800, 0) +
                       split(0, 0, 10, 0x20, 10),
}
for name, data in seeds.items():
    with open(f'{out}/{name}', 'wb') as f:
        f.write(data)
