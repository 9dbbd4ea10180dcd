# A microcode that never halts: it waits for a signal nobody sends.
        .text
spin:   mfc0  $t0, $c4
        andi  $t0, $t0, 0x80    # SIG0
        beqz  $t0, spin
        nop
        break
