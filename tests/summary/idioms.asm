; Idioms whose control flow is not what their instructions first say: a CALL
; of the next instruction (a push of its address, as hand-written code and
; position-independent prologues use it), ENTER with a nesting level, an
; INT 21h after bytes that read as mov ah, 4Ch but are no instruction, and
; computed JMPs to the address the caller expects.  Each case leaves its words
; in the result table (the test names the cases by their first word); run
; returns the table's address and the test compares it with the reference
; CPU, translated with and without summaries.
bits 32

section .bss
results: resd 64
saved_esp: resd 1

section .data
; frame pointers of enclosing procedures, which ENTER copies from below ebp
display:
%assign i 0
%rep 40
    dd 0xD0000 + i * 0x111
%assign i i + 1
%endrep
display_top:
fnptr: dd tail_target

section .text
global run

%include "results.inc"

; ENTER with a nesting level: ebp - esp, a sum over the copied words and the
; frame's own pointer (relative to ebp), then LEAVE.
%macro enter_fn 1
enter_l%1:
    enter 8, %1
    mov eax, ebp
    sub eax, esp
    put eax
    xor edx, edx
    lea ecx, [esp + 8]
%%sum:
    cmp ecx, ebp
    jae %%done
    mov eax, [ecx]
    sub eax, ebp
    imul edx, edx, 31
    add edx, eax
    add ecx, 4
    jmp %%sum
%%done:
    put edx
    leave
    ret
%endmacro

%macro enter_case 1
    mov ebp, display_top
    mov [saved_esp], esp
    call enter_l%1
    mov eax, esp
    sub eax, [saved_esp]
    put eax
    mov eax, ebp
    sub eax, display_top
    put eax
%endmacro

run:
    run_enter
    call jump_target        ; a direct call makes it an entry

    ; 0: call of the next instruction, popped: its own address
    call .here
.here:
    pop eax
    sub eax, .here
    put eax
    ; 1: a routine with a position-independent prologue returns by RET
    mov ebx, 0x5151
    call pic_load
    put eax
    put ebx
    ; 3: the pushed address read off the stack, released by add esp
    call get_by_mov
    put eax
    ; 4: a call of the next instruction in a loop
    mov ecx, 5
    xor edx, edx
.loop:
    call .next
.next:
    pop eax
    sub eax, .next
    add edx, ecx
    add edx, eax
    loop .loop
    put edx
    ; 5: the pushed address moved on and returned to: a jump into a function
    mov esi, 0x11
    call push_ret_jump
    put eax
    put esi
    ; 7: a saved register around the push, given back to a summarised caller
    mov esi, 0x2222
    call saved_around_push
    put esi
    put eax

    ; 9: ENTER with nesting levels 0, 1, 2, 3, 31, 32 (taken as 0), 33 (as 1)
    enter_case 0
    enter_case 1
    enter_case 2
    enter_case 3
    enter_case 31
    enter_case 32
    enter_case 33
    ; 37: a nested procedure writes its parent's saved esi through the display
    mov esi, 0x3333
    call nested_outer
    put esi
    put eax

    ; 39: INT 21h after a MOV whose last bytes read as mov ah, 4Ch
    mov eax, 0x4900
    call int_after_imm
    put eax
    put ebx
    ; 41: after a CMP that ends so, and with AH set by a 16-bit MOV
    call int_after_cmp
    put eax
    ; 42: AH that the path into the middle of an instruction sets
    call int_mid_insn
    put eax

    ; 43: pop ecx / jmp ecx returns to the caller, which reads esi, eax and CF
    mov esi, 0x33
    call pop_jmp
    setc cl
    movzx ecx, cl
    put ecx
    put eax
    put esi
    ; 46: the same reached by a tail call
    clc
    call tail_to_pop_jmp
    setc cl
    movzx ecx, cl
    put ecx
    put eax
    ; 48: lea esp, [esp + 12] / jmp [esp - 12] releases two argument words
    mov [saved_esp], esp
    push 5
    push 7
    call lea_jmp
    put eax
    mov eax, esp
    sub eax, [saved_esp]
    put eax
    ; 50: a computed JMP to another function still goes through the map
    mov esi, 0x44
    call jmp_through_ptr
    put eax
    put esi

    ; 52: the frame's address reaches a callee only as the word ENTER pushed
    call display_case
    put eax

    run_leave

pic_load:
    push ebx
    call .base
.base:
    pop ebx
    mov eax, [ebx + pic_data - .base]
    pop ebx
    ret
pic_data: dd 0x600D

get_by_mov:
    call .m
.m:
    mov eax, [esp]
    add esp, 4
    sub eax, .m
    add eax, 3
    ret

push_ret_jump:
    call .p
.p:
    add dword [esp], jump_target - .p
    ret

jump_target:
    mov eax, 0x77
    inc esi
    ret

saved_around_push:
    push esi
    call .q
.q:
    pop esi
    sub esi, .q
    lea eax, [esi + 9]
    pop esi
    ret

enter_fn 0
enter_fn 1
enter_fn 2
enter_fn 3
enter_fn 31
enter_fn 32
enter_fn 33

; The parent keeps esi under its frame; the child finds the parent's frame in
; its display and writes over that word.
nested_outer:
    push esi
    enter 8, 1
    mov esi, 0x1234
    call nested_inner
    mov eax, [ebp - 8]
    leave
    pop esi
    ret

nested_inner:
    enter 4, 2
    mov eax, [ebp - 4]      ; the parent's frame
    mov dword [eax + 4], 0x999
    mov dword [eax - 8], 0x888
    leave
    ret

; A caller of its own, which keeps esi in its variable if it may.
display_case:
    push esi
    mov esi, 0x4444
    call display_only_outer
    mov eax, esi
    pop esi
    ret

; ebp is cleared for the call: the child finds the parent's frame only in
; the display word under its return address.
display_only_outer:
    push esi
    enter 0, 1
    mov ebx, ebp
    xor ebp, ebp
    mov esi, 0x1234
    call display_reader
    mov ebp, ebx
    leave
    pop esi
    ret

display_reader:
    mov eax, [esp + 4]      ; the frame's address that ENTER pushed
    mov dword [eax + 4], 0x777
    ret

int_after_imm:
    mov ebx, 0x4CB41234
    int 0x21
    mov eax, 0x600D
    ret

int_after_cmp:
    mov ax, 0x4A00
    cmp ecx, 0x4CB40000
    int 0x21
    mov eax, 0x700D
    ret

int_mid_insn:
    mov eax, 0x4C00
    jmp .in + 1             ; into the immediate of the next instruction
.in:
    mov ecx, 0x909049B4     ; from its second byte: mov ah, 49h; nop; nop
    int 0x21
    mov eax, 0x800D
    ret

pop_jmp:
    mov eax, 0x44
    pop ecx
    stc
    jmp ecx

tail_to_pop_jmp:
    mov esi, 0x66
    jmp pop_jmp

lea_jmp:
    mov eax, [esp + 4]
    imul eax, [esp + 8]
    lea esp, [esp + 12]
    jmp [esp - 12]

jmp_through_ptr:
    mov esi, 0x45
    jmp [fnptr]

tail_target:
    lea eax, [esi + 0x100]
    ret
