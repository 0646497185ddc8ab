# Entries of the trap test guest; 400580 is taken as never returning.
entry 400100
entry 400200
entry 400300
entry 400400
entry 400500
entry 400600
noreturn 400580
entry 400700
entry 400740
entry 400760
entry 400900
entry 400a00
entry 400b00
entry 400c00
entry 400d00
entry 400e00
