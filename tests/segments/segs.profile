# Entries of the segment test guest that only the tests reach.
entry 400100
entry 400200
entry 400300
entry 400400
entry 400500
entry 400600
entry 400680
entry 400700
entry 400800
entry 400900
entry 400a00
entry 400b00
entry 400c10
entry 400d00
native 400b80 segs_poll_probe
entry 400e00
entry 400940
entry 400bc0
entry 400be0
entry 400f00
entry 401000
entry 401100
entry 401200
entry 401300
entry 401340
entry 401380
