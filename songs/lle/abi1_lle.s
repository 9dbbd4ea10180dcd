# Our audio microcode for the signal processor: commands of the first command
# set at its encoding (SETBUFF, CLEARBUFF, LOADBUFF, SAVEBUFF, DMEMMOVE,
# MIXER, INTERLEAVE; SETVOL and the rest are skipped). Buffer offsets are DMEM
# offsets; our own data sits below 0x100 and the command list is read in
# chunks to LIST, so a list's buffers belong at 0x300 and above.
# Assembled by tools/rspasm (syntax in tools/rspasm.h).

LIST      = 0x100           # command list chunk
LISTMAX   = 0x200           # bytes per chunk (64 commands)
T_UCODE_DATA      = 0xFD8   # task record fields
T_UCODE_DATA_SIZE = 0xFDC
T_DATA_PTR        = 0xFF0
T_DATA_SIZE       = 0xFF4

        .data
        .word 1                 # the first command set's marks: 1 at 0 ...
        .org 0x30
        .word 0xF0000F00        # ... and this at 0x30
        .org 0x40
in_buf:   .half 0
out_buf:  .half 0
count:    .half 0
aux_a:    .half 0
aux_c:    .half 0
aux_e:    .half 0
        .align 16
ones:     .half 1, 1, 1, 1, 1, 1, 1, 1
table:    .half cmd_next, cmd_next, clearbuff, cmd_next, loadbuff, cmd_next, savebuff, cmd_next
          .half setbuff, cmd_next, dmemmove, cmd_next, mixer, interleave, cmd_next, cmd_next
        .align 16

        .text
start:  # our data comes from the task's microcode data
        lw    $t0, T_UCODE_DATA($0)
        lw    $t1, T_UCODE_DATA_SIZE($0)
        mtc0  $0, $c0
        mtc0  $t0, $c1
        addiu $t1, $t1, -1
        mtc0  $t1, $c2
        jal   dma_wait
        lw    $s0, T_DATA_PTR($0)       # list address
        lw    $s1, T_DATA_SIZE($0)      # list bytes left
        lqv   $v30[0], ones($0)

chunk:  blez  $s1, done
        move  $t2, $s1
        slti  $t1, $s1, LISTMAX
        bnez  $t1, have_len
        nop
        li    $t2, LISTMAX
have_len:
        li    $t0, LIST
        mtc0  $t0, $c0
        mtc0  $s0, $c1
        addiu $t1, $t2, -1
        mtc0  $t1, $c2
        jal   dma_wait
        addu  $s0, $s0, $t2
        subu  $s1, $s1, $t2
        li    $s2, LIST
        addu  $s3, $s2, $t2

command:
        lw    $k0, 0($s2)
        lw    $t9, 4($s2)
        srl   $t0, $k0, 24
        sltiu $t1, $t0, 16
        beqz  $t1, cmd_next
        sll   $t0, $t0, 1
        lhu   $t0, table($t0)
        jr    $t0
        nop
cmd_next:
        addiu $s2, $s2, 8
        sltu  $t1, $s2, $s3
        bnez  $t1, command
        nop
        j     chunk
        nop

done:   break

# Waits for the DMA engine (it reports busy while a transfer runs).
dma_wait:
        mfc0  $t8, $c6
        bnez  $t8, dma_wait
        nop
        jr    $ra
        nop

# SETBUFF: flags 0x08 → the auxiliary buffers, else input, output and count.
setbuff:
        srl   $t0, $k0, 16
        andi  $t0, $t0, 8
        andi  $t1, $k0, 0xFFFF
        srl   $t2, $t9, 16
        bnez  $t0, setaux
        andi  $t3, $t9, 0xFFFF
        sh    $t1, in_buf($0)
        sh    $t2, out_buf($0)
        j     cmd_next
        sh    $t3, count($0)
setaux: sh    $t1, aux_a($0)
        sh    $t2, aux_c($0)
        j     cmd_next
        sh    $t3, aux_e($0)

# CLEARBUFF: ((t9 & 0xFFFF) + 3) & ~3 zero bytes at k0 & 0xFFFC.
clearbuff:
        andi  $t0, $k0, 0xFFFC
        andi  $t1, $t9, 0xFFFF
        addiu $t1, $t1, 3
        andi  $t1, $t1, 0xFFFC
        beqz  $t1, cmd_next
        addu  $t1, $t1, $t0
clear_loop:
        sw    $0, 0($t0)
        addiu $t0, $t0, 4
        bne   $t0, $t1, clear_loop
        nop
        j     cmd_next
        nop

# LOADBUFF / SAVEBUFF: (count + 3) & ~3 bytes between RDRAM t9 & 0xFFFFFC
# and the input (output) buffer.
loadbuff:
        lhu   $t0, in_buf($0)
        j     buffdma
        li    $t3, 2            # c2: RDRAM to DMEM
savebuff:
        lhu   $t0, out_buf($0)
        li    $t3, 3            # c3: DMEM to RDRAM
buffdma:
        lhu   $t1, count($0)
        beqz  $t1, cmd_next
        addiu $t1, $t1, 3
        srl   $t1, $t1, 2
        sll   $t1, $t1, 2
        andi  $t0, $t0, 0xFFC
        mtc0  $t0, $c0
        li    $t2, 0xFFFFFC
        and   $t2, $t9, $t2
        mtc0  $t2, $c1
        addiu $t1, $t1, -1
        li    $t4, 2
        bne   $t3, $t4, write
        nop
        mtc0  $t1, $c2
        jal   dma_wait
        nop
        j     cmd_next
        nop
write:  mtc0  $t1, $c3
        jal   dma_wait
        nop
        j     cmd_next
        nop

# DMEMMOVE: (t9 & 0xFFFF) rounded up to 4 bytes from k0 & 0xFFFF to t9 >> 16,
# as a forward copy one byte at a time. Word by word gives the same bytes
# unless the destination is 1 to 3 bytes above the source.
dmemmove:
        andi  $t2, $t9, 0xFFFF
        beqz  $t2, cmd_next
        addiu $t2, $t2, 3
        srl   $t2, $t2, 2
        sll   $t2, $t2, 2
        andi  $t0, $k0, 0xFFFF
        srl   $t1, $t9, 16
        subu  $t3, $t1, $t0
        addiu $t3, $t3, -1
        sltiu $t3, $t3, 3
        bnez  $t3, move_bytes
        nop
move_words:
        lw    $t3, 0($t0)
        addiu $t0, $t0, 4
        sw    $t3, 0($t1)
        addiu $t2, $t2, -4
        bnez  $t2, move_words
        addiu $t1, $t1, 4
        j     cmd_next
        nop
move_bytes:
        lbu   $t3, 0($t0)
        addiu $t0, $t0, 1
        sb    $t3, 0($t1)
        addiu $t2, $t2, -1
        bnez  $t2, move_bytes
        addiu $t1, $t1, 1
        j     cmd_next
        nop

# MIXER: dst = clamp(dst + (src * gain >> 15)), gain = k0 & 0xFFFF, source
# t9 >> 16, destination t9 & 0xFFFF, count bytes in blocks of 16. The
# accumulator starts at dst << 16 (VMUDH by ones); VMACF adds 2 * src * gain
# without rounding, so its middle slice is exactly dst + floor(src * gain / 2^15),
# clamped to 16 bits.
mixer:
        lhu   $t2, count($0)
        beqz  $t2, cmd_next
        andi  $t0, $t9, 0xFFFF
        srl   $t1, $t9, 16
        mtc2  $k0, $v31[0]
mix_loop:
        lqv   $v1[0], 0($t1)
        lqv   $v2[0], 0($t0)
        vmudh $v3, $v2, $v30
        vmacf $v3, $v1, $v31[0]
        sqv   $v3[0], 0($t0)
        addiu $t2, $t2, -16
        addiu $t1, $t1, 16
        bgtz  $t2, mix_loop
        addiu $t0, $t0, 16
        j     cmd_next
        nop

# INTERLEAVE: left t9 & 0xFFFF and right t9 >> 16 into L R L R … at the output
# buffer, count >> 2 pairs of samples.
interleave:
        lhu   $t3, count($0)
        srl   $t3, $t3, 2
        beqz  $t3, cmd_next
        andi  $t0, $t9, 0xFFFF
        srl   $t1, $t9, 16
        lhu   $t2, out_buf($0)
il_loop:
        lh    $t4, 0($t0)
        lh    $t5, 0($t1)
        lh    $t6, 2($t0)
        lh    $t7, 2($t1)
        sh    $t4, 0($t2)
        sh    $t5, 2($t2)
        sh    $t6, 4($t2)
        sh    $t7, 6($t2)
        addiu $t0, $t0, 4
        addiu $t1, $t1, 4
        addiu $t3, $t3, -1
        bnez  $t3, il_loop
        addiu $t2, $t2, 8
        j     cmd_next
        nop
