# Every routine of the x87 test guest is an entry.
entry 400200
entry 400400
entry 400600
entry 400800
entry 400a00
entry 400c00
entry 400e00
entry 401000
entry 401200
entry 401400
entry 401600
entry 401800
entry 401a00
entry 401c00
entry 401e00
entry 402000
entry 402200
entry 402400
entry 402600
entry 402800
entry 402a00
entry 402c00
entry 402e00
# taken as never returning, though it returns
noreturn 402800
