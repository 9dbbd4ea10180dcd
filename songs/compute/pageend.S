/* Busywork at page ends: a loop whose branch back is the last word of a 4 KiB
   page, its delay slot the first word of the next, and a return (jr ra) in
   the last word of the next page; in between, 64-bit multiplies and divides,
   a zero divisor among them. u32 page_end_work(u32 seed). */
    .set noreorder
    .set noat
    .section .text.page_end_work, "ax", @progbits
    .align 12
    .globl page_end_work
    .type page_end_work, @function
page_end_work:
    move    $v0, $a0
    b       1f
    li      $t0, 64
    .org    0xfec
1:  addu    $v0, $v0, $t0
    sll     $t1, $v0, 3
    xor     $v0, $v0, $t1
    addiu   $t0, $t0, -1
    bnez    $t0, 1b                 /* 0xffc */
    addiu   $v0, $v0, 7             /* 0x1000: the delay slot */
    dsll32  $t2, $v0, 0
    daddu   $t2, $t2, $a0           /* a 64-bit value */
    lui     $t3, 0x9e37
    ori     $t3, $t3, 0x79b9
    dmult   $t2, $t3
    mflo    $t4
    mfhi    $t5
    dmultu  $t2, $t3
    mfhi    $t6
    xor     $t4, $t4, $t5
    xor     $t4, $t4, $t6
    ori     $t7, $a0, 1
    ddiv    $zero, $t2, $t7
    mflo    $t5
    mfhi    $t6
    xor     $t4, $t4, $t5
    xor     $t4, $t4, $t6
    ddivu   $zero, $t2, $t3
    mflo    $t5
    mfhi    $t6
    xor     $t4, $t4, $t5
    xor     $t4, $t4, $t6
    ddivu   $zero, $t2, $zero       /* by zero: the emulator's fixed results */
    mflo    $t5
    mfhi    $t6
    xor     $t4, $t4, $t5
    xor     $t4, $t4, $t6
    dsrl32  $t5, $t4, 0
    b       2f
    xor     $t4, $t4, $t5
    .org    0x1ff8
2:  sll     $t4, $t4, 0             /* back to a 32-bit value */
    jr      $ra                     /* 0x1ffc */
    xor     $v0, $v0, $t4           /* 0x2000: the delay slot */
    .size page_end_work, . - page_end_work
