# Every routine of the instruction test guest is an entry.
entry 400040
entry 400080
entry 4000c0
entry 400100
entry 400140
entry 400180
entry 4001c0
entry 400200
entry 400240
entry 400280
entry 4002c0
entry 400300
entry 400340
entry 400380
entry 4003c0
entry 400400
entry 400440
entry 400480
entry 4004c0
entry 400500
entry 400540
entry 400580
entry 4005c0
entry 400600
entry 400640
entry 400680
entry 4006c0
entry 400700
entry 400740
entry 400780
entry 4007c0
entry 400800
entry 400840
entry 400880
entry 4008c0
entry 400900
entry 400940
entry 400980
entry 4009c0
entry 400c00
entry 400c40
entry 400c80
entry 400cc0
entry 400d00
entry 400d40
entry 400d80
entry 400dc0
entry 400e00

# operand patches: a right edge from patch_vars[2], a memory operand moved by patch_vars[0]
patch 4009c0 imm (patch_vars[2] ? patch_vars[2] - 1 : $)
patch 4009c5 mem (patch_vars[0] ? patch_vars[0] : $)
entry 400e40
entry 400e80
