# Our audio microcode for the signal processor: commands of the first command
# set at its encoding (SETBUFF, CLEARBUFF, LOADBUFF, SAVEBUFF, DMEMMOVE,
# LOADADPCM, SETLOOP, ADPCM, MIXER, INTERLEAVE; SETVOL and the rest are
# skipped). Buffer offsets are DMEM offsets; our own data, the codebook and
# the command list chunk sit below 0x380, so a list's buffers belong at 0x380
# and above. ADPCM wants its output buffer 8-byte aligned (its history moves
# by DMA); MIXER works in blocks of 16 bytes at 16-byte aligned buffers.
# Assembled by tools/rspasm (syntax in tools/rspasm.h).

ADPCMTAB  = 0x100           # LOADADPCM's codebook: 17 rows of 16 bytes
MSCRATCH  = 0x210           # 7 zeros, 2048, then the frame's c2 row
LIST      = 0x280           # command list chunk
LISTMAX   = 0x100           # bytes per chunk (32 commands)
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
loopval:  .word 0
        .align 16
ones:     .half 1, 1, 1, 1, 1, 1, 1, 1
k32:      .half 32, 32, 32, 32, 32, 32, 32, 32
k16:      .half 16, 16, 16, 16, 16, 16, 16, 16
kf000:    .half 0xF000, 0xF000, 0xF000, 0xF000, 0xF000, 0xF000, 0xF000, 0xF000
table:    .half cmd_next, adpcm, clearbuff, cmd_next, loadbuff, cmd_next, savebuff, cmd_next
          .half setbuff, cmd_next, dmemmove, loadadpcm, mixer, interleave, cmd_next, setloop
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

# CLEARBUFF: ((t9 & 0xFFFF) + 3) & ~3 zero bytes at k0 & 0xFFFC; whole
# aligned lines 16 bytes at a time.
clearbuff:
        andi  $t0, $k0, 0xFFFC
        andi  $t1, $t9, 0xFFFF
        addiu $t1, $t1, 3
        andi  $t1, $t1, 0xFFFC
        beqz  $t1, cmd_next
        or    $t2, $t0, $t1
        andi  $t2, $t2, 15
        bnez  $t2, clear_words
        addu  $t1, $t1, $t0
        vxor  $v0, $v0, $v0
clear_lines:
        sqv   $v0[0], 0($t0)
        addiu $t0, $t0, 16
        bne   $t0, $t1, clear_lines
        nop
        j     cmd_next
        nop
clear_words:
        sw    $0, 0($t0)
        addiu $t0, $t0, 4
        bne   $t0, $t1, clear_words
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
# unless the destination is 1 to 3 bytes above the source, line by line
# unless it is 1 to 15 above.
dmemmove:
        andi  $t2, $t9, 0xFFFF
        beqz  $t2, cmd_next
        addiu $t2, $t2, 3
        srl   $t2, $t2, 2
        sll   $t2, $t2, 2
        andi  $t0, $k0, 0xFFFF
        srl   $t1, $t9, 16
        subu  $t3, $t1, $t0
        addiu $t4, $t3, -1
        sltiu $t4, $t4, 3
        bnez  $t4, move_bytes
        addiu $t4, $t3, -1              # lines too when 16 or more apart (or below),
        sltiu $t4, $t4, 15              # all three aligned
        or    $t5, $t0, $t1
        or    $t5, $t5, $t2
        andi  $t5, $t5, 15
        or    $t4, $t4, $t5
        bnez  $t4, move_words
        nop
move_lines:
        lqv   $v0[0], 0($t0)
        addiu $t0, $t0, 16
        sqv   $v0[0], 0($t1)
        addiu $t2, $t2, -16
        bnez  $t2, move_lines
        addiu $t1, $t1, 16
        j     cmd_next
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

# LOADADPCM: (k0 & 0xFFFF) >> 4 rows of 16 bytes (17 at most) from RDRAM
# t9 & 0xFFFFFF to the codebook.
loadadpcm:
        andi  $t1, $k0, 0xFFFF
        srl   $t1, $t1, 4
        sltiu $t2, $t1, 18
        bnez  $t2, rows_ok
        nop
        li    $t1, 17
rows_ok:
        beqz  $t1, cmd_next
        sll   $t1, $t1, 4
        li    $t0, ADPCMTAB
        mtc0  $t0, $c0
        li    $t3, 0xFFFFFF
        and   $t2, $t9, $t3
        mtc0  $t2, $c1
        addiu $t1, $t1, -1
        mtc0  $t1, $c2
        jal   dma_wait
        nop
        j     cmd_next
        nop

# SETLOOP: the loop state's address.
setloop:
        li    $t3, 0xFFFFFF
        and   $t0, $t9, $t3
        j     cmd_next
        sw    $t0, loopval($0)

# ADPCM: 4-bit frames (9 bytes, 16 samples) from the input buffer, count
# bytes of output as a signed number, to the output buffer after its 32-byte
# history; flags 0x01 start from silence, 0x02 take the history from the loop
# state, else from the state at t9. The last 32 bytes written go back to t9.
# Per half frame, lane i of the accumulator sums c1[i]·y−2 + c2[i]·y−1 +
# Σ e[j]·M_j[i] in its high 32 bits, M_j being c2 moved down j + 1 lanes with
# 2048 at lane j (read from MSCRATCH at a sliding offset); VSAR takes the sum
# out and VMUDN/VMADH multiply it by 32, so the clamped middle slice is
# clamp16(sum >> 11), wrapping at 32 bits as the command set does.
adpcm:
        lhu   $a0, out_buf($0)
        lhu   $a1, in_buf($0)
        lh    $a2, count($0)
        sw    $0, 0($a0)
        sw    $0, 4($a0)
        sw    $0, 8($a0)
        sw    $0, 12($a0)
        sw    $0, 16($a0)
        sw    $0, 20($a0)
        sw    $0, 24($a0)
        sw    $0, 28($a0)
        srl   $t0, $k0, 16
        andi  $t1, $t0, 1
        bnez  $t1, adpcm_go
        andi  $t1, $t0, 2
        li    $t3, 0xFFFFFF
        bnez  $t1, from_loop
        and   $t2, $t9, $t3
        j     history
        nop
from_loop:
        lw    $t2, loopval($0)
        li    $t3, 0x7FFFFF
        and   $t2, $t2, $t3
history:
        mtc0  $a0, $c0
        mtc0  $t2, $c1
        li    $t3, 31
        mtc0  $t3, $c2
        jal   dma_wait
        nop
adpcm_go:
        sw    $0, MSCRATCH($0)
        sw    $0, MSCRATCH+4($0)
        sw    $0, MSCRATCH+8($0)
        li    $t0, 2048
        sw    $t0, MSCRATCH+12($0)
        lqv   $v20[0], 16($a0)          # history: y−2, y−1 in lanes 6, 7
        lrv   $v20[0], 32($a0)
        lqv   $v29[0], k32($0)
        lqv   $v26[0], k16($0)
        lqv   $v25[0], kf000($0)
        addiu $a3, $a0, 32              # where the next sample goes
frame:
        blez  $a2, adpcm_end
        lbu   $t0, 0($a1)               # header: scale, predictor
        addiu $a1, $a1, 1
        andi  $t1, $t0, 15
        sll   $t1, $t1, 5
        srl   $t2, $t0, 4
        sltiu $t3, $t2, 12
        bnez  $t3, scale_ok
        nop
        li    $t2, 12
scale_ok:
        lqv   $v21[0], ADPCMTAB($t1)    # c1
        lqv   $v22[0], ADPCMTAB+16($t1) # c2
        sltiu $t3, $t1, 8 * 32          # the codebook's 136 coefficients end
        bnez  $t3, rows_in              # halfway through row 8: past them, zeros
        sltiu $t3, $t1, 9 * 32
        vxor  $v22, $v22, $v22
        bnez  $t3, rows_in
        nop
        vxor  $v21, $v21, $v21
rows_in:
        sqv   $v22[0], MSCRATCH+16($0)
        li    $t5, MSCRATCH+14
        lqv   $v8[0], 0($t5)
        lrv   $v8[0], 16($t5)
        addiu $t5, $t5, -2
        lqv   $v9[0], 0($t5)
        lrv   $v9[0], 16($t5)
        addiu $t5, $t5, -2
        lqv   $v10[0], 0($t5)
        lrv   $v10[0], 16($t5)
        addiu $t5, $t5, -2
        lqv   $v11[0], 0($t5)
        lrv   $v11[0], 16($t5)
        addiu $t5, $t5, -2
        lqv   $v12[0], 0($t5)
        lrv   $v12[0], 16($t5)
        addiu $t5, $t5, -2
        lqv   $v13[0], 0($t5)
        lrv   $v13[0], 16($t5)
        addiu $t5, $t5, -2
        lqv   $v14[0], 0($t5)
        lrv   $v14[0], 16($t5)
        addiu $t5, $t5, -2
        lqv   $v15[0], 0($t5)
        lrv   $v15[0], 16($t5)
        # The 8 data bytes b_i: v16 lane i = high nibble, v17 lane i = low
        # nibble (e[2i], e[2i+1]), each signed times 4096 and then times
        # 2^scale / 4096 (none for scale 12).
        lpv   $v16[0], 0($a1)           # b_i << 8
        addiu $a1, $a1, 8
        vmudn $v17, $v16, $v26          # (b_i << 12) & 0xFFFF: the low nibble, times 4096
        vand  $v16, $v16, $v25          # the high nibble, times 4096
        li    $t3, 12
        beq   $t2, $t3, scaled
        subu  $t3, $t3, $t2
        li    $t4, 0x10000
        srlv  $t4, $t4, $t3             # 2^(4 + scale)
        mtc2  $t4, $v28[0]
        vmudm $v16, $v16, $v28[0]
        vmudm $v17, $v17, $v28[0]
scaled:
        vmudh $v18, $v21, $v20[6]
        vmadh $v18, $v22, $v20[7]
        vmadh $v18, $v8, $v16[0]
        vmadh $v18, $v9, $v17[0]
        vmadh $v18, $v10, $v16[1]
        vmadh $v18, $v11, $v17[1]
        vmadh $v18, $v12, $v16[2]
        vmadh $v18, $v13, $v17[2]
        vmadh $v18, $v14, $v16[3]
        vmadh $v18, $v15, $v17[3]
        vsar  $v18, $v0, $v0[8]
        vsar  $v19, $v0, $v0[9]
        vmudn $v19, $v19, $v29
        vmadh $v20, $v18, $v29
        sqv   $v20[0], 0($a3)
        srv   $v20[0], 16($a3)
        vmudh $v18, $v21, $v20[6]
        vmadh $v18, $v22, $v20[7]
        vmadh $v18, $v8, $v16[4]
        vmadh $v18, $v9, $v17[4]
        vmadh $v18, $v10, $v16[5]
        vmadh $v18, $v11, $v17[5]
        vmadh $v18, $v12, $v16[6]
        vmadh $v18, $v13, $v17[6]
        vmadh $v18, $v14, $v16[7]
        vmadh $v18, $v15, $v17[7]
        vsar  $v18, $v0, $v0[8]
        vsar  $v19, $v0, $v0[9]
        vmudn $v19, $v19, $v29
        vmadh $v20, $v18, $v29
        sqv   $v20[0], 16($a3)
        srv   $v20[0], 32($a3)
        addiu $a3, $a3, 32
        j     frame
        addiu $a2, $a2, -32
adpcm_end:
        addiu $t0, $a3, -32
        mtc0  $t0, $c0
        li    $t3, 0xFFFFFF
        and   $t1, $t9, $t3
        mtc0  $t1, $c1
        li    $t2, 31
        mtc0  $t2, $c3
        jal   dma_wait
        nop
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
