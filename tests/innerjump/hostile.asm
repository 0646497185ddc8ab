; Computed jumps whose cases a host function could get wrong: flags set
; before the jump and read by the cases (and at the entry of a table entry
; outside the routine), a register written just before the jump and read by
; a callee in a case, a case that is the return address of a CALL inside the
; routine, cases inside a LOOP body with ecx live, an index past the bound
; check into the next table, a table built on the stack, a state machine
; jumping back through its table, a case reached with a word pushed, and
; cases that the routine also calls, that follow the JMP or that are its
; own entry; and cases far enough apart that the jump branches on a hash of
; the target, reached with targets the program stores into the table that
; are no case: a routine in the same hash slot as a case, one in a slot no
; case fills, one at the address that stands in for an empty slot; and a
; routine whose every handler dispatches on its own through one table in
; memory, run with an index past the table and with the table rewritten.
; Each case leaves its result in the table; run returns the table's address
; and the test compares it with the reference CPU, translated with and
; without keeping those jumps inside their routine.
bits 32

section .data
flag_cases:  dd flag_switch.c0, flag_switch.c1, outside_reads_cf
reg_cases:   dd reg_switch.c0, reg_switch.c1, outside_reads_ebx
ac_cases:    dd after_call_switch.c0, after_call_switch.back
loop_cases:  dd loop_entry.top, loop_entry.s1, loop_entry.s2
bb_cases:    dd beyond_bound.c0, beyond_bound.c1, beyond_bound.c2
bb_more:     dd beyond_bound.c3, beyond_bound.c1
sm_cases:    dd state_machine.s0, state_machine.s1, state_machine.s2
pw_cases:    dd pushed_word.c0, pushed_word.c1
sc_cases:    dd self_call.sub, self_call.after, self_call
hj_cases:    dd hj_c0, hj_c1, hj_c3, hj_c4
hj_more:     dd 0                ; the end of the table; the run stores targets here
tm_ops:      dd tm_run.inc, tm_run.dbl, tm_run.flip, tm_run.done
tm_more:     dd tm_outside       ; read by an index one past the table
tm_plain:    db 0, 1, 2, 0, 1, 2, 1, 3
tm_past:     db 0, 1, 4, 0, 3

section .bss
results: resd 64

section .text
global run

%include "results.inc"

%macro each_case 2              ; routine, number of cases: eax the result per case
    cases_from %1, 0, %2
%endmacro

%macro stored_target 1          ; the routine %1 stored past the table and jumped to
    mov dword [hj_more], %1
    mov ecx, 4
    call hashed_jump
    put eax
%endmacro

%macro tm_program 2             ; program bytes, accumulator: the result of tm_run
    mov esi, %1
    mov eax, %2
    call tm_run
    put eax
%endmacro

%macro cases_from 3             ; routine, first case, end: eax = 5 going in, the result per case
    mov ebx, %2
%%next:
    mov ecx, ebx
    mov eax, 5
    call %1
    put eax
    inc ebx
    cmp ebx, %3
    jb %%next
%endmacro

run:
    run_enter
    each_case flag_switch, 3        ; 0: CF of a compare read by the cases, x = 5
    each_case flag_carry_big, 3     ; 3: the same, x = 50
    each_case reg_switch, 3         ; 6: ebx written before the jump, read by a callee
    each_case after_call_switch, 2  ; 9: a case at a CALL's return address
    mov ecx, 4                      ; 11: cases inside a LOOP body
    xor edx, edx
    call loop_entry
    put eax
    mov ecx, 4
    mov edx, 1
    call loop_entry
    put eax
    mov ecx, 4
    mov edx, 2
    call loop_entry
    put eax
    each_case beyond_bound, 5       ; 14: an index past the bound into the next table
    each_case stack_table, 2        ; 19: a table built on the stack
    mov eax, 25                     ; 21: a state machine jumping back through its table
    call state_machine
    put eax
    each_case pushed_word, 2        ; 22: cases reached with a word pushed
    cases_from flag_switch, 6, 19   ; 24: indexes past flag_cases, into the tables after it
    xor ecx, ecx                    ; 37: a case that the routine also calls
    mov eax, 1
    call self_call
    put eax
    mov ecx, 1                      ; 38: a case right after the JMP
    mov eax, 1
    call self_call
    put eax
    mov ecx, 2                      ; 39: the routine's own entry as a case
    mov eax, 1
    call self_call
    put eax
    call hj_near                    ; the routines below are entries of their own
    call hj_gap
    call hj_far
    xor edx, edx                    ; 40: the four cases through the register
    each_case hashed_jump, 4
    mov edx, 1                      ; 44: and through the table in memory
    each_case hashed_jump, 4
    xor edx, edx                    ; 48: no case, one past the table, through the register
    stored_target hj_near
    stored_target hj_gap
    stored_target hj_far
    mov edx, 1                      ; 51: the same through the table in memory
    stored_target hj_near
    stored_target hj_gap
    stored_target hj_far
    mov dword [hj_cases + 4], hj_far ; 54: a case of the table changed by the program
    mov ecx, 1
    call hashed_jump
    put eax
    xor edx, edx                    ; 55: the same through the register
    mov ecx, 1
    call hashed_jump
    put eax
    mov dword [hj_cases + 4], hj_c1
    tm_program tm_plain, 5          ; 56: handlers dispatching through one table in memory
    tm_program tm_past, 6           ; 57: an index past the table, to a routine outside
    mov dword [tm_ops + 8], tm_run.dbl ; 58: an entry rewritten with another handler
    tm_program tm_plain, 7
    mov dword [tm_ops + 8], tm_outside ; 59: and with a routine outside
    tm_program tm_plain, 8
    mov dword [tm_ops + 8], tm_run.flip ; 60: written back
    tm_program tm_plain, 9
    run_leave

; ---- flags and registers live across the jump ----------------------------------------

flag_carry_big:
    mov eax, 50
    call flag_switch
    ret

; ecx = case, eax = x: the carry of x < 10 is read after the jump.  No bound
; check: cases 3 and up read on into the tables after flag_cases and land in
; other routines' code.
flag_switch:
    cmp eax, 10
    mov edx, [flag_cases + ecx * 4]
    jmp edx
.c0:
    mov eax, 0
    adc eax, 100
    ret
.c1:
    mov eax, 7
    sbb eax, 0
    ret

outside_reads_cf:               ; another routine, reading the carry at its entry
    mov eax, 0
    adc eax, 200
    ret

; ecx = case: ebx is written between the load and the jump
reg_switch:
    push ebx
    mov ebx, 5
    mov eax, [reg_cases + ecx * 4]
    add ebx, 7
    jmp eax
.c0:
    call reads_ebx
    pop ebx
    ret
.c1:
    lea eax, [ebx + 1]
    pop ebx
    ret

reads_ebx:
    lea eax, [ebx + ebx * 2]
    ret

outside_reads_ebx:              ; entered by the jump: ebx is its caller's
    lea eax, [ebx + 100]
    pop ebx
    ret

; ---- cases at unusual places ----------------------------------------------------------

; ecx = 0: runs the CALL and goes on at its return address; 1: enters there
after_call_switch:
    xor eax, eax
    jmp [ac_cases + ecx * 4]
.c0:
    mov eax, 5
    call add_three
.back:
    add eax, 1
    ret

add_three:
    add eax, 3
    ret

; ecx = rounds, edx = where the first round starts
loop_entry:
    xor eax, eax
    jmp [loop_cases + edx * 4]
.top:
    add eax, 1
.s1:
    add eax, 10
.s2:
    add eax, 100
    loop .top
    ret

; ecx = case: cases past 2 skip the bound check and read on into bb_more
beyond_bound:
    cmp ecx, 2
    ja .unchecked
    jmp [bb_cases + ecx * 4]
.unchecked:
    mov eax, [bb_cases + ecx * 4]
    jmp eax
.c0:
    mov eax, 1
    ret
.c1:
    mov eax, 2
    ret
.c2:
    mov eax, 3
    ret
.c3:
    mov eax, 4
    ret

; ecx = case: the labels pushed, read back through esp
stack_table:
    push .c1
    push .c0
    mov eax, [esp + ecx * 4]
    add esp, 8
    jmp eax
.c0:
    mov eax, 7
    ret
.c1:
    mov eax, 8
    ret

; eax = steps: the state's handler adds to or doubles ecx, then dispatches again
state_machine:
    xor edx, edx
    xor ecx, ecx
.dispatch:
    dec eax
    js .done
    jmp [sm_cases + edx * 4]
.s0:
    add ecx, 1
    mov edx, 2
    jmp .dispatch
.s1:
    shl ecx, 1
    mov edx, 0
    jmp .dispatch
.s2:
    add ecx, 3
    cmp ecx, 1000
    sbb edx, edx                ; ecx < 1000: -1, else 0
    and edx, 1                  ; 1: double next, 0: add one
    jmp .dispatch
.done:
    mov eax, ecx
    ret

; ecx = case: the word pushed before the jump is popped by the case
pushed_word:
    push 40
    jmp [pw_cases + ecx * 4]
.c0:
    pop edx
    lea eax, [edx + 1]
    ret
.c1:
    pop eax
    add eax, eax
    ret

; ecx = case, eax = x: case 0 is a label the routine also calls, case 1 the
; instruction after the JMP, case 2 the routine's own entry, which then
; takes case 1
self_call:
    add eax, 10
    dec ecx
    jmp [sc_cases + ecx * 4 + 4]
.after:
    call .sub
    add eax, 1000
    ret
.sub:
    add eax, eax
    ret

; ---- a jump through a hash of its target -----------------------------------------------

; ecx = index, edx = 0 through a register, else through the table in memory.
; The cases lie at 0, 64, 192 and 256 bytes from the first, so the jump
; through the register branches on bits 6 to 8 of the target's offset, and
; slots 2, 5, 6 and 7 hold no case.  The routines between them are entries
; of their own: hj_near in the slot of case 0, hj_gap in empty slot 2,
; hj_far at 384, the first address of empty slot 6 and the address just
; past empty slot 5's.
%macro at_offset 1              ; pads to %1 bytes past hj_c0
    times hj_c0 + %1 - $ int3
%endmacro

    align 64
hashed_jump:
    test edx, edx
    jnz .mem
    mov eax, [hj_cases + ecx * 4]
    jmp eax
.mem:
    jmp [hj_cases + ecx * 4]
    align 64
hj_c0:
    mov eax, 21
    ret
    at_offset 32
hj_near:
    mov eax, 22
    ret
    at_offset 64
hj_c1:
    mov eax, 23
    ret
    at_offset 128
hj_gap:
    mov eax, 24
    ret
    at_offset 192
hj_c3:
    mov eax, 25
    ret
    at_offset 256
hj_c4:
    mov eax, 26
    ret
    at_offset 384
hj_far:
    mov eax, 27
    ret

; ---- one table read by the dispatch of every handler ------------------------------------

; the next byte at esi picks the handler through tm_ops
%macro tm_next 0
    movzx ecx, byte [esi]
    inc esi
    jmp [tm_ops + ecx * 4]
%endmacro

; esi = program bytes, eax = accumulator, returned in eax
tm_run:
    tm_next
.inc:
    add eax, 3
    tm_next
.dbl:
    add eax, eax
    tm_next
.flip:
    xor eax, 0x55
    tm_next
.done:
    ret

; a routine of its own, reached through the table: it ends the run
tm_outside:
    add eax, 1000
    ret
