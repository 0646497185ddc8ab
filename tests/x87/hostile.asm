; x87 code that no other test runs: the control word changed in the middle of
; a computation, integer results of halves, negatives and -0 in all four
; rounding modes, integer and BCD stores out of range, of NaN and of the
; infinities, stores to float and double that overflow or underflow,
; denormals, 80-bit encodings the arithmetic does not accept, the register
; stack run over and under, compares of NaN, zeros, infinities and denormals
; as status words and as EFLAGS, a remainder loop on FNSTSW AX and SAHF,
; x87 compares and conditional moves mixed with integer flags that are still
; live, the save image, exceptions unmasked, the functions at the ends of
; their domains, flags and the status word handed across calls, and callees
; whose x87 stores overwrite the registers they saved.  Every
; result goes to the result table in order; run returns its address.  The
; test compares it with the reference CPU word for word, except where the
; reference CPU or the model differ from a real unit by design (the test lists
; those words and what they must hold).
bits 32

section .bss
results: resd 1024               ; words 1000 on: where each part's words begin; 1023: their count
scratch: resb 16
image: resb 108
image2: resb 108

section .data
align 8
three_f: dd 3.0
two_d: dq 2.0
tenth_d: dq 0.1
e10_d: dq 1.0e10
one_1_d: dq 1.1
; the integer-result table: values, then the four rounding modes
rnd_values:
    dq 0.5, -0.5, 1.5, -1.5, 2.5, -0.0, -0.49999999999999994, 32767.5, -32768.5, 2147483647.5, -2147483648.5
rnd_values_end:
rnd_modes: dw 0x037f, 0x077f, 0x0b7f, 0x0f7f
; FIST of values out of range and of the specials
oor_values:
    dq 40000.0, -40000.0, 3.0e9, -3.0e9, 1.0e19, -1.0e19
    dq __?Infinity?__, -__?Infinity?__, __?QNaN?__
oor_values_end:
; stores to float and double that overflow, underflow or lose bits
big_d: dq 1.0e300
tiny_d: dq 1.0e-300
sub_float_d: dq 1.0e-40           ; a float denormal
half_min_float_d: dq 7.006492321624085e-46  ; exactly half the smallest float denormal: a tie to 0
t_huge: dq 0x8000000000000000
        dw 0x7000                 ; 2^(7000h - 3fffh): no double holds it
t_tiny: dq 0x8000000000000000
        dw 0x0001                 ; the smallest normal 80-bit value
t_dbl_tie: dq 0x8000000000000400  ; 1 + 2^-53: halfway between two doubles
        dw 0x3fff
t_dbl_tie_up: dq 0x8000000000000c00 ; 1 + 3 * 2^-53: halfway, rounds up to even
        dw 0x3fff
; denormal operands
f_den_min: dd 0x00000001
f_den_max: dd 0x007fffff
d_den_min: dq 0x0000000000000001
d_den_neg: dq 0x800fffffffffffff
; 80-bit encodings: pseudo-NaN, pseudo-infinity, unnormal, pseudo-denormal,
; denormal, and a signalling NaN
t_odd:
    dq 0x4000000000000001
    dw 0x7fff
    dq 0x0000000000000000
    dw 0xffff
    dq 0x4000000000000000
    dw 0x4000
    dq 0x8000000000000000
    dw 0x0000
    dq 0x0000000000000001
    dw 0x8000
    dq 0xa000000000000000
    dw 0x7fff
t_odd_end:
; compare pairs (a, b as doubles): NaN, zeros, infinities, denormals
cmp_pairs:
    dq __?QNaN?__, __?QNaN?__
    dq 0.0, -0.0
    dq -0.0, 0.0
    dq __?Infinity?__, __?Infinity?__
    dq -__?Infinity?__, __?Infinity?__
    dq 0x0000000000000001, 0.0
    dq 0x8000000000000001, 0x0000000000000001
    dq __?Infinity?__, __?QNaN?__
    dq 1.0, 2.0
cmp_pairs_end:
; integer extremes
i16_max: dw 32767
i32_max: dd 0x7fffffff
i64_max: dq 0x7fffffffffffffff
i64_min1: dq 0x8000000000000001
i64_m1: dq -1
; BCD
bcd_max: dq 0x9999999999999999
         dw 0x0099
bcd_neg: dq 0x0000000000000123
         dw 0x8000
d_bcd_big: dq 1.0e18
d_m_1_5: dq -1.5
d_bcd_max: dq 999999999999999872.0   ; the largest double below 10^18
; function arguments
d_2_7: dq 2.7
d_m2_7: dq -2.7
d_3e4: dq 30000.0
d_8: dq 8.0
d_half: dq 0.5
d_m1: dq -1.0
d_2p63: dq 9223372036854775808.0
d_1e18: dq 1.0e18
d_3: dq 3.0
d_m3: dq -3.0
d_2p100: dq 1267650600228229401496703205376.0
t_den: dq 0x0000000000001234
       dw 0x0000

section .text
global run

%include "results.inc"

; ST(0) popped into the table as three words: low and high significand, sign
; and exponent
%macro putt 0
    fstp tword [scratch]
    mov eax, [scratch]
    put eax
    mov eax, [scratch + 4]
    put eax
    movzx eax, word [scratch + 8]
    put eax
%endmacro
; the status word into the table
%macro putsw 0
    fnstsw ax
    movzx eax, ax
    put eax
%endmacro
; part k's words begin here
%macro part 1
    mov [results + (1000 + %1) * 4], edi
%endmacro
; EFLAGS CF, PF, AF, ZF, SF, OF into the table
%macro putflags 0
    pushfd
    pop eax
    and eax, 0x8d5
    put eax
%endmacro

run:
    run_enter
    finit
    call precision
    call rounding
    call out_of_range
    call narrowing
    call denormals
    call odd_encodings
    call stack_wrap
    call compares
    call remainder_loop
    call mixed_flags
    call save_image
    call unmasked
    call functions
    call integers_bcd
    call across_calls
    call aliases
    call saved_words
    fninit
    mov [results + 1023 * 4], edi
    run_leave

; ---- the precision field changed in the middle of a computation ------------
precision:
    part 0
    fninit
    push 0x007f                 ; 24 bits, nearest
    fldcw [esp]
    fld1
    fdiv dword [three_f]        ; 1/3
    mov word [esp], 0x027f      ; 53 bits
    fldcw [esp]
    fld qword [two_d]
    fsqrt                       ; sqrt 2
    fmul st0, st1               ; sqrt 2 / 3
    fld st0
    putt
    mov word [esp], 0x0c7f      ; 24 bits, toward zero
    fldcw [esp]
    fadd qword [tenth_d]
    fld st0
    putt
    mov word [esp], 0x037f
    fldcw [esp]
    fmul dword [three_f]
    putt
    fld qword [e10_d]
    mov word [esp], 0x087f      ; 24 bits, up
    fldcw [esp]
    fmul qword [one_1_d]
    fst dword [scratch + 12]    ; a float store of the product
    mov eax, [scratch + 12]
    put eax
    fsubr qword [e10_d]
    putt
    putsw
    fstp st0
    mov word [esp], 0x037f
    fldcw [esp]
    add esp, 4
    ret

; ---- integer results of every value in every rounding mode ------------------
rounding:
    part 1
    fninit
    sub esp, 4
    xor ebx, ebx
.mode:
    mov ax, [rnd_modes + ebx * 2]
    mov [esp], ax
    fldcw [esp]
    mov esi, rnd_values
.value:
    fld qword [esi]
    fist dword [scratch]
    mov eax, [scratch]
    put eax
    fist word [scratch]
    movzx eax, word [scratch]
    put eax
    fld st0
    fistp qword [scratch]
    mov eax, [scratch]
    put eax
    mov eax, [scratch + 4]
    put eax
    frndint
    fstp qword [scratch]        ; -0 keeps its sign
    mov eax, [scratch + 4]
    put eax
    add esi, 8
    cmp esi, rnd_values_end
    jb .value
    inc ebx
    cmp ebx, 4
    jb .mode
    putsw
    add esp, 4
    fninit
    ret

; ---- integer stores of values out of range, NaN and the infinities ----------
out_of_range:
    part 2
    fninit
    mov esi, oor_values
.value:
    fld qword [esi]
    fist word [scratch]
    fist dword [scratch + 2]
    fld st0
    fistp qword [scratch + 6]
    movzx eax, word [scratch]
    put eax
    mov eax, [scratch + 2]
    put eax
    mov eax, [scratch + 6]
    put eax
    mov eax, [scratch + 10]
    put eax
    fstp st0
    add esi, 8
    cmp esi, oor_values_end
    jb .value
    putsw
    ret

; ---- stores to float and double that overflow, underflow or round ------------
narrowing:
    part 3
    fninit
    fld qword [big_d]
    fst dword [scratch]
    mov eax, [scratch]
    put eax
    fchs
    fstp dword [scratch]
    mov eax, [scratch]
    put eax
    fld qword [tiny_d]
    fst dword [scratch]
    mov eax, [scratch]
    put eax
    fchs
    fstp dword [scratch]        ; -0
    mov eax, [scratch]
    put eax
    fld qword [sub_float_d]
    fstp dword [scratch]
    mov eax, [scratch]
    put eax
    fld qword [half_min_float_d]
    fstp dword [scratch]
    mov eax, [scratch]
    put eax
    fld tword [t_huge]
    fst qword [scratch]
    mov eax, [scratch + 4]
    put eax
    fst dword [scratch]
    mov eax, [scratch]
    put eax
    fstp st0
    fld tword [t_tiny]
    fst qword [scratch]
    mov eax, [scratch]
    put eax
    mov eax, [scratch + 4]
    put eax
    fstp st0
    fld tword [t_dbl_tie]
    fstp qword [scratch]
    mov eax, [scratch]
    put eax
    fld tword [t_dbl_tie_up]
    fstp qword [scratch]
    mov eax, [scratch]
    put eax
    putsw
    ret

; ---- denormal operands ----------------------------------------------------------
denormals:
    part 4
    fninit
    fld dword [f_den_min]
    fld st0
    putt
    fadd dword [f_den_max]      ; the smallest normal float
    fst dword [scratch]
    mov eax, [scratch]
    put eax
    putt
    fld qword [d_den_min]
    fld st0
    putt
    fmul qword [d_den_neg]      ; no double holds the product: an 80-bit denormal
    fld st0
    putt
    fstp qword [scratch]        ; -0 in double
    mov eax, [scratch + 4]
    put eax
    fld qword [d_den_neg]
    fst qword [scratch]         ; the denormal back as it was
    mov eax, [scratch]
    put eax
    mov eax, [scratch + 4]
    put eax
    fdiv qword [d_den_min]      ; -(2^52 - 1)
    putt
    fld tword [t_den]           ; an 80-bit denormal times 2^64
    fld1
    fscale
    fxch
    fstp st0
    putt
    putsw
    ret

; ---- 80-bit encodings: kept by moves, refused by the arithmetic ----------------
odd_encodings:
    part 5
    fninit
    mov esi, t_odd
.value:
    fld tword [esi]
    fld st0
    putt                        ; moved as it is
    fld st0
    fadd st0, st0               ; unsupported: the indefinite; pseudo-denormal: a sum
    putt
    fst qword [scratch]
    mov eax, [scratch]
    put eax
    mov eax, [scratch + 4]
    put eax
    fstp st0
    add esi, 10
    cmp esi, t_odd_end
    jb .value
    ret

; ---- the register stack run over and under ---------------------------------
stack_wrap:
    part 6
    fninit
    fld1
    fldpi
    fldl2e
    fldl2t
    fldlg2
    fldln2
    fldz
    fld qword [d_3]
    fld qword [d_8]             ; a ninth push: TOP wraps onto the first
    putsw
    fld st7                     ; ST(7) is the second push (pi)
    putt
    putt                        ; the ninth value
    fninit
    fstp qword [scratch]        ; a pop of a register never loaded since FNINIT
    mov eax, [scratch]
    put eax
    mov eax, [scratch + 4]
    put eax
    putsw
    fincstp
    fincstp
    fdecstp
    putsw
    fstp tword [scratch]
    fninit
    fxam                        ; no tag word: the class of what the slot holds (3.0)
    putsw
    fninit
    ret

; ---- compares of NaN, zeros, infinities and denormals ------------------------
compares:
    part 7
    mov esi, cmp_pairs
.pair:
    fninit
    fld qword [esi + 8]
    fld qword [esi]
    fcom
    putsw
    fucom st1
    putsw
    ftst
    putsw
    fxam
    putsw
    xor eax, eax
    fcomi st0, st1
    putflags
    mov eax, -1
    add eax, 1                  ; CF, ZF, AF set before
    pushfd                      ; and read, so that they are formed
    pop edx
    fucomi st0, st1
    putflags
    mov eax, 0x7fffffff
    add eax, 1                  ; OF, SF, AF set before
    pushfd
    pop edx
    fucomip st0, st1
    putflags
    ficom word [i16_max]
    putsw
    fcomp qword [esi + 8]
    putsw
    add esi, 16
    cmp esi, cmp_pairs_end
    jb .pair
    fninit
    ret

; ---- a remainder loop on FNSTSW AX and SAHF ---------------------------------
; 2^100 rem 3: the partial remainders take more than one round
remainder_loop:
    part 8
    fninit
    xor ecx, ecx
    fld qword [d_3]
    fld qword [d_2p100]
.again:
    inc ecx
    fprem
    fnstsw ax
    sahf
    jp .again
    cmp ecx, 1
    seta al
    movzx eax, al
    put eax                     ; more than one round
    fnstsw ax
    and eax, 0x4700             ; quotient bits and C2
    put eax
    putt
    fstp st0
    ; FPREM1 of -7 by 2: the quotient rounds to even (-4), remainder +1
    fld qword [d_2p63]
    fld1
    fadd st0, st0
    fld qword [d_m2_7]
    fmul qword [d_3]            ; -8.1
    frndint                     ; -8
    fld1
    fadd
    fprem1
    fnstsw ax
    and eax, 0x4700
    put eax
    putt
    fninit
    ret

; ---- x87 compares and moves mixed with live integer flags ----------------------
mixed_flags:
    part 9
    fninit
    fld qword [d_3]
    fld qword [d_8]             ; 8, 3
    ; an overflowing integer compare, then SAHF: OF stays from the compare
    mov ecx, 0x7fffffff
    cmp ecx, -1
    fcom st1                    ; 8 > 3: C0 = C2 = C3 = 0
    fnstsw ax
    sahf
    seto al
    setl bl
    setg cl
    setbe dl
    movzx eax, al
    movzx ebx, bl
    movzx ecx, cl
    movzx edx, dl
    shl ebx, 8
    shl ecx, 16
    shl edx, 24
    or eax, ebx
    or eax, ecx
    or eax, edx
    put eax
    ; FCMOV on the flags of an integer compare and of an integer result
    mov eax, 1
    cmp eax, 2                  ; CF set
    fld st0
    fcmovb st0, st2             ; taken: 3
    putt
    mov eax, 3
    test eax, eax               ; PF set (two bits)
    fld st0
    fcmovu st0, st2             ; taken: 3
    putt
    mov eax, 1
    test eax, eax               ; PF clear
    fld st0
    fcmovu st0, st2             ; not taken: 8
    putt
    ; FCOMI, then integer work that leaves CF, then a branch on it
    fcomi st0, st1              ; 8 > 3: CF = 0, ZF = 0
    mov eax, 5                  ; MOV and LEA keep the flags
    lea eax, [eax + 1]
    seta bl
    sbb edx, edx                ; 0
    put edx
    movzx eax, bl
    put eax
    fxch
    fucomi st0, st1             ; 3 < 8: CF = 1
    jae .wrong
    inc dword [results + edi * 4 - 4]
.wrong:
    ; the flags of an x87 compare pushed, then an integer compare
    fucomip st0, st1
    pushfd
    cmp eax, eax
    popfd
    setb al
    movzx eax, al
    put eax
    fstp st0
    fninit
    ret

; ---- the save image with registers of every class ----------------------------
save_image:
    part 10
    fninit
    fld qword [d_3]
    fldz
    fld1
    fld1
    fdiv st0, st2               ; +infinity
    fchs
    fld tword [t_den]
    fdecstp                     ; an empty register on top
    fdecstp
    fincstp
    fldz
    fcomp st1                   ; 0 < ln 2, left there by the wrapped stack: C0 set for the image
    fsave [image]
    putsw                       ; after the save: FNINIT's state
    fnstcw [scratch]
    movzx eax, word [scratch]
    put eax
    mov esi, 0
.words:
    movzx eax, word [image + esi * 2]
    put eax
    inc esi
    cmp esi, 54
    jb .words
    ; the image restored, values changed through memory, restored again
    mov word [image], 0x0f7f    ; rounding toward zero in the restored state
    mov dword [image + 0x1c + 10], 0
    frstor [image]
    putsw
    fnstcw [scratch]
    movzx eax, word [scratch]
    put eax
    fld1
    fadd st0, st2               ; 1 + the denormal made zero through memory
    fistp dword [scratch]
    mov eax, [scratch]
    put eax
    fld st1
    putt
    fld st5                     ; 3, the first load
    fld qword [d_m2_7]
    fistp dword [scratch]       ; toward zero: -2
    mov eax, [scratch]
    put eax
    putt
    fnsave [image2]
    frstor [image]
    fnsave [image2]
    mov esi, 0
.same:
    mov eax, [image + esi * 4]
    cmp eax, [image2 + esi * 4]
    jne .differs
    inc esi
    cmp esi, 27
    jb .same
.differs:
    put esi                     ; 27: saved again as it was restored
    fninit
    ret

; ---- exceptions unmasked: the masked responses, nothing raised ------------------
unmasked:
    part 11
    fninit
    push 0x0360                 ; every exception unmasked
    fldcw [esp]
    add esp, 4
    fldz
    fld1
    fdiv st0, st1               ; 1 / 0
    putt
    fld st0
    fdiv st0, st1               ; 0 / 0
    putt
    fld qword [d_m1]
    fsqrt
    putt
    fld qword [big_d]
    fmul st0, st0
    fst dword [scratch]         ; overflow of the store
    mov eax, [scratch]
    put eax
    fmul st0, st0
    fmul st0, st0
    fmul st0, st0
    fmul st0, st0
    fmul st0, st0
    fmul st0, st0               ; past the 80-bit range
    putt
    fld qword [tiny_d]
    fmul qword [tiny_d]
    fst qword [scratch]         ; underflow of the store
    mov eax, [scratch]
    put eax
    mov eax, [scratch + 4]
    put eax
    fstp st0
    fld qword [d_2p100]
    fistp dword [scratch]       ; invalid
    mov eax, [scratch]
    put eax
    fnstsw ax                   ; what the status word says now
    and eax, 0x00ff
    put eax
    fnclex
    putsw
    fninit
    ret

; ---- the functions at the ends of their domains ---------------------------------
functions:
    part 12
    fninit
    ; FSCALE: the scale is truncated toward zero, huge scales saturate
    fld qword [d_2_7]
    fld1
    fscale                      ; 1 * 2^2
    putt
    fstp st0
    fld qword [d_m2_7]
    fld qword [d_3]
    fscale                      ; 3 * 2^-2
    putt
    fstp st0
    fld qword [d_3e4]
    fld qword [d_3]
    fscale                      ; overflow: +infinity
    putt
    fchs
    fld qword [d_3]
    fscale                      ; underflow: +0
    putt
    fstp st0
    ; FXTRACT of zero, a denormal and an infinity
    fldz
    fxtract
    putt
    putt
    fld tword [t_den]
    fxtract
    putt
    putt
    fld qword [big_d]
    fmul st0, st0
    fmul st0, st0               ; past the double range, still finite
    fxtract
    putt
    putt
    fld1
    fldz
    fdivp st1, st0
    fchs
    fxtract
    putt
    putt
    ; F2XM1 and FYL2X where the results are exact
    fld qword [d_m1]
    f2xm1
    putt
    fld1
    f2xm1
    putt
    fld1
    fld qword [d_8]
    fyl2x                       ; 3
    putt
    fld qword [d_3]
    fld qword [d_half]
    fyl2x                       ; -3
    putt
    fld1
    fldz
    fyl2x                       ; log of 0: -infinity
    putt
    fld1
    fld qword [d_m1]
    fyl2x                       ; log of -1: the indefinite
    putt
    ; out of range: C2 set and ST(0) as it was
    fld qword [d_2p63]
    fsin
    fnstsw ax
    and eax, 0x0400
    put eax
    fcos
    fnstsw ax
    and eax, 0x0400
    put eax
    fptan
    fnstsw ax
    and eax, 0x0400
    put eax
    fsincos
    fnstsw ax
    and eax, 0x3c00
    put eax                     ; C2 and TOP: nothing pushed
    putt
    ; in range and exact: tan 0 pushes 1
    fldz
    fchs
    fptan
    putt
    putt
    fldz
    fchs
    fsin                        ; -0
    putt
    fninit
    ret

; ---- integer and BCD loads and stores at their extremes ------------------------
integers_bcd:
    part 13
    fninit
    fild word [i16_max]
    putt
    fild dword [i32_max]
    putt
    fild qword [i64_max]
    fld st0
    fistp qword [scratch]       ; back as it was
    mov eax, [scratch]
    put eax
    mov eax, [scratch + 4]
    put eax
    putt
    fild qword [i64_min1]
    fistp qword [scratch]
    mov eax, [scratch]
    put eax
    mov eax, [scratch + 4]
    put eax
    fild qword [i64_m1]
    putt
    fbld tword [bcd_max]
    fld st0
    fbstp tword [scratch]       ; back as it was
    mov eax, [scratch]
    put eax
    mov eax, [scratch + 4]
    put eax
    movzx eax, word [scratch + 8]
    put eax
    putt
    fbld tword [bcd_neg]
    putt
    fld qword [d_bcd_big]       ; 10^18: out of range, the BCD indefinite
    fbstp tword [scratch]
    mov eax, [scratch]
    put eax
    mov eax, [scratch + 4]
    put eax
    movzx eax, word [scratch + 8]
    put eax
    push 0x077f                 ; down
    fldcw [esp]
    add esp, 4
    fld qword [d_m_1_5]
    fbstp tword [scratch]       ; -2
    mov eax, [scratch]
    put eax
    movzx eax, word [scratch + 8]
    put eax
    fld qword [d_bcd_max]
    fbstp tword [scratch]
    mov eax, [scratch]
    put eax
    mov eax, [scratch + 4]
    put eax
    fninit
    ret

; ---- flags and the status word handed across calls --------------------------------
; a callee whose FCMOV reads the flags its caller left
pick_below:
    fld st1
    fcmovb st0, st1             ; ST(0) = ST(2) of the caller when CF
    ret
; a callee that leaves the flags of an x87 compare for its caller
compare_top:
    fld qword [esi]
    fld qword [esi + 8]
    fcomip st0, st1
    fstp st0
    ret
; a callee that ends in FNSTSW AX and SAHF
status_flags:
    fld qword [esi]
    fcomp qword [esi + 8]
    fnstsw ax
    sahf
    ret
; a callee with x87 work only: the caller's flags pass through it
x87_only:
    fld qword [esi]
    fadd st0, st0
    fstp qword [scratch]
    fnstsw [scratch + 8]
    ret
across_calls:
    part 14
    fninit
    fld qword [d_3]
    fld qword [d_8]             ; 8, 3
    mov eax, 1
    cmp eax, 2                  ; CF set
    call pick_below             ; 3
    putt
    mov eax, 2
    cmp eax, 1                  ; CF clear
    call pick_below             ; 8
    putt
    fstp st0
    fstp st0
    mov esi, cmp_pairs
.pair:
    call compare_top
    setb al
    sete bl
    setp cl
    movzx eax, al
    movzx ebx, bl
    movzx ecx, cl
    shl ebx, 1
    shl ecx, 2
    or eax, ebx
    or eax, ecx
    put eax
    xor eax, eax
    call status_flags
    setb bl
    sete cl
    setp dl
    movzx ebx, bl
    movzx ecx, cl
    movzx edx, dl
    shl ecx, 1
    shl edx, 2
    and eax, 0xff00             ; AH as FNSTSW left it
    or eax, ebx
    or eax, ecx
    or eax, edx
    put eax
    mov ecx, 5
    cmp ecx, 7                  ; SF, CF set
    call x87_only
    setl al
    setb bl
    movzx eax, al
    movzx ebx, bl
    shl ebx, 1
    or eax, ebx
    put eax
    add esi, 16
    cmp esi, cmp_pairs_end
    jb .pair
    fninit
    ret

; ---- the other encodings of FCOM, FCOMP, FXCH and FSTP, FFREEP and FNOP -----------
aliases:
    part 15
    fninit
    fld qword [d_3]
    fld qword [d_8]
    fld1                        ; 1, 8, 3
    db 0xdc, 0xd2               ; fcom st2 (DC D0+i)
    putsw
    db 0xdc, 0xd9               ; fcomp st1 (DC D8+i): 8, 3
    putsw
    db 0xdd, 0xc9               ; fxch st1 (DD C8+i): 3, 8
    db 0xde, 0xd1               ; fcomp st1 (DE D0+i): 8
    putsw
    fld qword [d_half]          ; 0.5, 8
    db 0xdf, 0xc9               ; fxch st1 (DF C8+i): 8, 0.5
    fld1                        ; 1, 8, 0.5
    db 0xd9, 0xda               ; fstp st2 (D9 D8+i): 8, 1
    fld st0
    putt
    db 0xdf, 0xd1               ; fstp st1 (DF D0+i): 8
    fld st0
    putt
    fldz
    db 0xdf, 0xd9               ; fstp st1 (DF D8+i): 0
    fld st0
    putt
    fld1
    db 0xdf, 0xc1               ; ffreep st1: pops the 1
    db 0xd9, 0xd0               ; fnop
    db 0xdd, 0xc1               ; ffree st1
    putsw
    putt
    fninit
    ret

; ---- callees whose x87 stores overwrite the registers they saved ----------------------
; the saved ebx replaced by an integer store: ebx comes back as 7
fist_over_saved:
    push ebx
    fld qword [d_m2_7]
    fchs
    fmul qword [d_3]            ; 8.1
    fld1
    fsubp st1, st0              ; 7.1
    fistp dword [esp]
    pop ebx
    ret
; the low half of the saved ebx replaced by the status word, the high half
; of the saved esi by the control word
status_over_saved:
    push esi
    push ebx
    fninit
    fnstsw [esp]
    fnstcw [esp + 6]
    pop ebx
    pop esi
    ret
; a save image laid over both saved registers: they come back as bytes of ST(7)
save_over_saved:
    push ebx
    push esi
    sub esp, 100
    fnsave [esp]
    frstor [esp]
    add esp, 100
    pop esi
    pop ebx
    ret
; a packed BCD store over the saved ebx and the word below it
bcd_over_saved:
    push ebx
    sub esp, 8
    fld qword [d_bcd_max]
    fbstp [esp + 2]
    add esp, 8
    pop ebx
    ret
saved_words:
    part 16
    fninit
    fld qword [d_8]
    fld qword [d_3]             ; ST(7) after FNINIT below: slot 7 holds 8
    mov ebx, 0x11111111
    call fist_over_saved
    put ebx
    mov ebx, 0x22222222
    mov esi, 0x33333333
    call status_over_saved
    put ebx
    put esi
    fninit
    fld qword [d_8]             ; slot 7: 8
    fldz
    fincstp                     ; TOP 7 and 0 in slot 6
    fincstp                     ; TOP 0: ST(7) is slot 7
    mov ebx, 0x44444444
    mov esi, 0x55555555
    call save_over_saved
    put ebx
    put esi
    mov ebx, 0x66666666
    call bcd_over_saved
    put ebx
    fninit
    ret
