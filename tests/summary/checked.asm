; Calls checked on their return.  Each routine here has the shape gcc -Os
; gives a loop that calls through a pointer: a frame pointer, and a direct
; call of a helper that saves ebp, so that without the check ebp is a stack
; address on one path only when the loop comes round and the routine is
; translated without summaries.  With the check, its body keeps registers
; across the helper's call while esp and ebp come back from each unknown
; callee as a cdecl callee leaves them, and goes on in the exact body when
; they do not: callees reached through the same pointer that release their
; argument (RET 4), leave a word pushed, change ebp, or come back through a
; direct callee that releases its argument on one path only; and a recursion
; whose deepest calls fail the check while the levels above pass it.  The
; state machine has no helper: its pointer call reaches the frame, so its
; body is followed only where the address it pushes on the first pass meets
; the passes that come round.
bits 32

section .bss
results: resd 40
saved_esp: resd 1

section .data
; the callees of the loop, one for each step; the tables differ in where a
; callee that fails the check comes
plain_table: dd cb_plain, cb_plain, cb_plain, cb_plain, cb_plain, cb_plain
pops_table:  dd cb_plain, cb_plain, cb_pops, cb_plain, cb_pops, cb_plain
lower_table: dd cb_plain, cb_lower, cb_plain, cb_plain, cb_plain, cb_lower
ebp_table:   dd cb_plain, cb_plain, cb_plain, cb_ebp, cb_plain, cb_plain
sink_table:  dd cb_plain, cb_plain, cb_sink, cb_plain, cb_plain, cb_plain
rec_ptr:     dd cb_plain
walk_ptr:    dd cb_through_ebx
nodes:       dd 10, 20, 30
node_ptrs:   dd nodes, nodes + 4, nodes + 8
local_ptrs:  dd 0, 0, 0
; the steps of the state machine, by state
machine_plain: dd step_add, step_mul, step_add, step_back
machine_pops:  dd step_add, step_mul, step_add, step_pops

section .text
global run

%include "results.inc"

; The frame of the loops below: ebp, the three saved registers, %1 bytes of
; locals and room.
%macro frame_enter 1
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    sub esp, %1
%endmacro

%macro frame_leave 0
    lea esp, [ebp - 12]
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
%endmacro

; The start of a pass over the six callees of the table in edx, for the seed
; in ecx: the table and the carries in locals, the callee's argument pushed.
%macro table_loop_head 0
    mov [ebp - 16], edx
    mov dword [ebp - 20], 0
    xor esi, esi
    xor ebx, ebx
.again:
    mov edx, [ebp - 16]
    lea eax, [ecx + ebx]
    push eax
%endmacro

; The end of a pass over the six callees: the helper mixes the callee's
; result into the checksum, then the next callee.
%macro mix_and_count 0
    push esi
    push eax
    call mix
    add esp, 8
    add esi, eax
    inc ebx
    cmp ebx, 6
    jne .again
%endmacro

run:
    run_enter
    mov [saved_esp], esp
    ; 0: every callee returns as a cdecl one: the checked body runs through
    mov ecx, 5
    mov edx, plain_table
    call loop_pops
    put eax
    put edx
    ; 2: two callees release their argument: the exact body goes on after the
    ; first, through the rest of the loop, and the routine's epilogue puts
    ; esp back from ebp
    mov ecx, 9
    mov edx, pops_table
    call loop_pops
    put eax
    put edx
    ; 4: callees that leave a word pushed, which the caller pops (it knows)
    mov ecx, 11
    mov edx, lower_table
    call loop_lower
    put eax
    put edx
    ; 6: the same loop with callees that all return as cdecl ones
    mov ecx, 11
    mov edx, plain_table
    call loop_lower
    put eax
    put edx
    ; 8: a callee that changes ebp, which the caller saved around the call
    mov ecx, 13
    mov edx, ebp_table
    call loop_ebp
    put eax
    put edx
    ; 10: a direct callee that releases its argument on odd inputs only
    mov ecx, 4
    call loop_mixed
    put eax
    put edx
    mov ecx, 7
    call loop_mixed
    put eax
    put edx
    ; 14: a recursion whose callee through the pointer returns as a cdecl one
    mov dword [rec_ptr], cb_plain
    push 6
    call rec
    add esp, 4
    put eax
    ; 15: the same recursion with a callee that releases its argument: every
    ; level fails the check after the pointer call and passes it after its
    ; own recursive call
    mov dword [rec_ptr], cb_pops
    push 6
    call rec
    add esp, 4
    put eax
    ; 16: a callee that leaves ebp pointing below the stack top, where the
    ; next direct callee saves ebx and its own callee writes through ebp:
    ; that callee's summary (ebx given back) no longer holds, which only the
    ; exact body does not rely on
    mov ecx, 3
    mov edx, sink_table
    call loop_sink
    put eax
    put edx
    mov ecx, 3
    mov edx, plain_table
    call loop_sink
    put eax
    put edx
    ; 20: a walk that hands its callee, in ebx, the address of its local on
    ; the first pass and a node's address on the others; the callee writes
    ; through ebx
    mov ecx, 0x1234
    mov edx, node_ptrs
    call walk_nodes
    put eax
    put edx
    ; 22: the same walk, ebx the address of a second local on the later passes
    mov ecx, 0x777
    mov edx, local_ptrs
    call walk_locals
    put eax
    put edx
    ; 24: a state machine that hands each step the address of its record on
    ; every pass; the steps write the record through it
    mov ecx, 0x31
    mov edx, machine_plain
    call run_machine
    put eax
    put edx
    ; 26: the same machine with a step that releases both its arguments: the
    ; exact body goes on after it
    mov ecx, 0x31
    mov edx, machine_pops
    call run_machine
    put eax
    put edx
    ; 28: esp came back to where run left it after every case
    mov eax, [saved_esp]
    sub eax, esp
    put eax
    run_leave

; ---- callees reached through a pointer: one argument on the stack, a result
; in eax and the carry of a comparison ----

; adds its argument times 101h to the word at ebx
cb_through_ebx:
    mov eax, [esp + 4]
    imul eax, eax, 0x101
    add [ebx], eax
    ret

; The walks: ecx the first local's value, edx a table of the addresses ebx
; takes on the later passes.  Each returns the first local in eax and the
; second local plus the nodes in edx.  ebx holds the first local's address
; or a node's (walk_nodes), or the first or the second local's
; (walk_locals: the table holds zeros).
%macro walk_body 1
    push ebx
    push esi
    push edi
    sub esp, 8
    mov [esp + 4], ecx
    mov dword [esp], 5
    mov edi, edx
    lea ebx, [esp + 4]
    mov esi, 3
.again:
    push esi
    call [walk_ptr]
    add esp, 4
    mov ebx, [edi + esi * 4 - 4]
%if %1
    test ebx, ebx
    jnz .next
    mov ebx, esp
.next:
%endif
    dec esi
    jnz .again
    mov eax, [esp + 4]
    mov edx, [esp]
    add edx, [nodes]
    add edx, [nodes + 4]
    add edx, [nodes + 8]
    add esp, 8
    pop edi
    pop esi
    pop ebx
    ret
%endmacro

walk_nodes:
    walk_body 0

walk_locals:
    walk_body 1

cb_plain:
    mov eax, [esp + 4]
    imul eax, eax, 3
    add eax, 7
    cmp eax, 40
    ret

; releases its argument (as a routine whose convention pops its arguments)
cb_pops:
    mov eax, [esp + 4]
    xor eax, 0x55
    cmp eax, 60
    ret 4

; comes back with a word pushed below its argument: esp 4 lower
cb_lower:
    pop ecx
    push dword 0x77
    push ecx
    mov eax, [esp + 8]
    add eax, 100
    cmp eax, 110
    ret

; changes ebp and leaves it so
cb_ebp:
    mov eax, [esp + 4]
    mov ebp, 0x1234
    add eax, ebp
    cmp eax, 0x1240
    ret

; leaves ebp 24 bytes above its entry esp: after its caller releases the
; argument, 16 bytes above the caller's top
cb_sink:
    mov eax, [esp + 4]
    lea ebp, [esp + 24]
    add eax, 5
    ret

; gives ebx back as it was, unless what poke writes lands on its saved word
keeper:
    push ebx
    mov ebx, 5
    call poke
    pop ebx
    ret

poke:
    mov dword [ebp - 24], 0xDEAD0000
    ret

; a helper that keeps a frame: it reads ebp by saving it
mix:
    push ebp
    mov ebp, esp
    mov eax, [ebp + 8]
    rol eax, 5
    xor eax, [ebp + 12]
    pop ebp
    ret

; releases its argument on odd ecx only
mixed_ret:
    mov eax, [esp + 4]
    add eax, ecx
    test ecx, 1
    jnz .pop
    ret
.pop:
    ret 4

; The steps of the state machine: the record's address and an input on the
; stack; the record holds the state, a sum and a count.  Each returns the next
; state.
step_add:
    mov edx, [esp + 4]
    mov eax, [esp + 8]
    add [edx + 4], eax
    inc dword [edx + 8]
    and eax, 1
    inc eax
    ret

step_mul:
    mov edx, [esp + 4]
    mov eax, [edx + 4]
    imul eax, eax, 3
    add eax, [esp + 8]
    mov [edx + 4], eax
    inc dword [edx + 8]
    mov eax, 3
    ret

; back to the first state; %1: the bytes its RET releases
%macro step_back_body 1
    mov edx, [esp + 4]
    mov eax, [esp + 8]
    shl eax, 8
    xor [edx + 4], eax
    add dword [edx + 8], 0x100
    xor eax, eax
%if %1
    ret %1
%else
    ret
%endif
%endmacro

step_back:
    step_back_body 0

; as step_back, releasing both its arguments
step_pops:
    step_back_body 8

; ---- the routines ----

; The loop gcc -Os makes of m.state = steps[m.state](&m, input[i]): the record
; (state, sum, count) at ebp - 14h, the seed and the table in locals, the
; record's address pushed on every pass.  ecx: a seed, edx: the table.  eax:
; the sum, edx: the count and the state.  Room below the locals for the
; pushes of a stack that each RET 8 has raised.
run_machine:
    push ebp
    mov ebp, esp
    push ebx
    sub esp, 0x44
    mov dword [ebp - 0x14], 0
    mov dword [ebp - 0x10], 0
    mov dword [ebp - 0x0C], 0
    mov [ebp - 0x08], ecx
    mov [ebp - 0x18], edx
    xor ebx, ebx
.again:
    push eax
    push eax
    mov eax, [ebp - 0x08]
    add eax, ebx
    push eax
    lea eax, [ebp - 0x14]
    push eax
    mov eax, [ebp - 0x14]
    mov edx, [ebp - 0x18]
    call [edx + eax * 4]
    mov [ebp - 0x14], eax
    inc ebx
    add esp, 0x10
    cmp ebx, 9
    jne .again
    mov eax, [ebp - 0x10]
    mov edx, [ebp - 0x0C]
    shl edx, 16
    xor edx, [ebp - 0x14]
    mov ebx, [ebp - 4]
    leave
    ret


; ecx: a seed, edx: a table of six callees.  eax: a checksum, edx: the carries.
; Room below the locals for the pushes of a stack that each RET 4 has raised.
loop_pops:
    frame_enter 40
    table_loop_head
    call [edx + ebx * 4]
    adc dword [ebp - 20], 0
    add esp, 4              ; as for a cdecl callee: after cb_pops esp is 4 too high
    mix_and_count
    mov eax, esi
    mov edx, [ebp - 20]
    frame_leave

; as loop_pops, but reads the word at the top after the call (the one cb_lower
; leaves, or the argument) and puts esp back from ebp
loop_lower:
    frame_enter 8
    table_loop_head
    mov edi, [edx + ebx * 4]
    call edi
    adc dword [ebp - 20], 0
    add esi, [esp]
    lea esp, [ebp - 20]
    mix_and_count
    mov eax, esi
    mov edx, [ebp - 20]
    frame_leave

; sets ebp again from esp after the pointer call (as code that knows its
; callee changes ebp); the carry of the callee is read after that
loop_ebp:
    frame_enter 8
    table_loop_head
    call [edx + ebx * 4]
    lea esp, [esp + 4]
    lea ebp, [esp + 20]
    adc dword [ebp - 20], 0
    mix_and_count
    mov eax, esi
    mov edx, [ebp - 20]
    frame_leave

; calls keeper after the pointer call, then sets ebp again from esp
loop_sink:
    frame_enter 40             ; poke's word lies among these
    table_loop_head
    call [edx + ebx * 4]
    lea esp, [esp + 4]
    mov edi, ebx
    call keeper
    add esi, ebx            ; the loop's count, or what poke wrote
    mov ebx, edi
    lea ebp, [esp + 52]
    mix_and_count
    mov eax, esi
    mov edx, ebx
    frame_leave

; a direct callee that releases its argument by path (no one count for the
; summaries), a pointer call and the helper in one loop; the argument is
; released as for a cdecl callee (room below for the raised pushes)
loop_mixed:
    frame_enter 32
    xor esi, esi
    mov ebx, 3
    mov edi, ecx
.again:
    push esi
    call [rec_ptr]
    add esp, 4
    push esi
    push eax
    call mix
    add esp, 8
    add esi, eax
    push ebx
    mov ecx, edi
    call mixed_ret
    add esp, 4              ; after a RET 4 esp is 4 too high from here on
    add esi, eax
    inc edi
    dec ebx
    jnz .again
    mov eax, esi
    mov edx, edi
    frame_leave

; rec(n): n == 0 gives the callee of 1; else mix(rec(n - 1), callee(n))
rec:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    mov ebx, [ebp + 8]
    test ebx, ebx
    jnz .deeper
    push 1
    call [rec_ptr]
    add esp, 4
    jmp .out
.deeper:
    lea eax, [ebx - 1]
    push eax
    call rec
    add esp, 4
    mov esi, eax
    push ebx
    call [rec_ptr]
    add esp, 4
    push esi
    push eax
    call mix
    add esp, 8
.out:
    lea esp, [ebp - 8]
    pop esi
    pop ebx
    pop ebp
    ret
