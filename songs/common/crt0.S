# Start-up code, exception vector and the idle wait of our sound drivers.
# The save state starts us at _start with interrupts already configured.

#define C0_COUNT   $9
#define C0_COMPARE $11
#define C0_STATUS  $12
#define C0_CAUSE   $13
#define C0_EPC     $14

	.set noreorder
	.set noat

	.section .text.start, "ax"
	.globl _start
	.ent _start
_start:
	la	$sp, __stack_top
	# clear .bss (our counters live there too)
	la	$t0, __bss_start
	la	$t1, __bss_end
1:	beq	$t0, $t1, 2f
	nop
	sw	$zero, 0($t0)
	b	1b
	addiu	$t0, $t0, 4
2:	jal	main
	nop
3:	b	3b		# main never returns; park with interrupts still served
	nop
	.end _start

	.text
# u32 wait_change(volatile u32 *counter, u32 last)
# The branch to itself lets the emulator skip ahead to the next event.  An
# interrupt taken anywhere between idle_begin and idle_end goes back to
# idle_begin, so a counter that changed just before we parked is seen.
	.globl wait_change
	.ent wait_change
wait_change:
idle_begin:
	lw	$v0, 0($a0)
	bne	$v0, $a1, 4f
	nop
idle_spin:
	b	idle_spin
	nop
idle_end:
4:	jr	$ra
	nop
	.end wait_change

	.globl enable_interrupts
	.ent enable_interrupts
enable_interrupts:
	mfc0	$t0, C0_STATUS
	nop
	ori	$t0, $t0, 0x0401	# IE and IM2 (the MIPS-interface line)
	mtc0	$t0, C0_STATUS
	nop
	jr	$ra
	nop
	.end enable_interrupts

# Exception vector: everything goes through 0x80000180.
	.section .vector, "ax"
	.globl exc_vector
exc_vector:
	la	$k0, exc_handler
	jr	$k0
	nop

	.text
	.ent exc_handler
exc_handler:
	la	$k0, exc_save
	sw	$t0, 0($k0)
	sw	$t1, 4($k0)
	sw	$t2, 8($k0)
	mfc0	$t0, C0_CAUSE
	mfc0	$t1, C0_EPC
	la	$t2, irq_last_cause
	sw	$t0, 0($t2)
	la	$t2, irq_last_epc
	sw	$t1, 0($t2)
	andi	$t1, $t0, 0x7C		# exception code
	bnez	$t1, exc_other
	nop

	la	$t2, irq_any_count
	lw	$t1, 0($t2)
	addiu	$t1, $t1, 1
	sw	$t1, 0($t2)
	andi	$t1, $t0, 0x8000	# IP7: Count/Compare; writing Compare clears it
	beqz	$t1, 5f
	nop
	mfc0	$t1, C0_COUNT
	nop
	addiu	$t1, $t1, -1
	mtc0	$t1, C0_COMPARE
	nop
5:	lui	$t2, 0xA430
	lw	$t1, 8($t2)		# MI_INTR_REG

	andi	$t0, $t1, 0x08		# VI: retrace
	beqz	$t0, 6f
	nop
	lui	$t2, 0xA440
	sw	$zero, 0x10($t2)	# writing VI_CURRENT_REG acknowledges it
	la	$t2, irq_vi_count
	lw	$t0, 0($t2)
	addiu	$t0, $t0, 1
	sw	$t0, 0($t2)

6:	andi	$t0, $t1, 0x01		# SP: our audio task has finished
	beqz	$t0, 7f
	nop
	lui	$t2, 0xA404
	li	$t0, 0x8		# clear the SP interrupt
	sw	$t0, 0x10($t2)
	la	$t2, irq_sp_count
	lw	$t0, 0($t2)
	addiu	$t0, $t0, 1
	sw	$t0, 0($t2)

7:	andi	$t0, $t1, 0x10		# PI: DMA done; acknowledge
	beqz	$t0, 8f
	nop
	lui	$t2, 0xA460
	li	$t0, 0x2
	sw	$t0, 0x10($t2)
8:	andi	$t0, $t1, 0x02		# SI
	beqz	$t0, 9f
	nop
	lui	$t2, 0xA480
	sw	$zero, 0x18($t2)
9:	andi	$t0, $t1, 0x20		# DP
	beqz	$t0, 10f
	nop
	lui	$t2, 0xA430
	li	$t0, 0x800
	sw	$t0, 0($t2)
10:	andi	$t0, $t1, 0x04		# AI
	beqz	$t0, exc_return
	nop
	lui	$t2, 0xA450
	sw	$zero, 0x0C($t2)

exc_return:
	# back into the idle wait: re-check the counter instead of parking again
	mfc0	$t0, C0_EPC
	la	$t1, idle_begin
	sltu	$t2, $t0, $t1
	bnez	$t2, 11f
	nop
	la	$t2, idle_end
	sltu	$t2, $t2, $t0
	bnez	$t2, 11f
	nop
	mtc0	$t1, C0_EPC
	nop
11:	la	$k0, exc_save
	lw	$t0, 0($k0)
	lw	$t1, 4($k0)
	lw	$t2, 8($k0)
	nop
	eret
	nop

exc_other:
	# not expected from our drivers: count it and step over the instruction
	la	$t2, irq_exc_count
	lw	$t1, 0($t2)
	addiu	$t1, $t1, 1
	sw	$t1, 0($t2)
	mfc0	$t1, C0_EPC
	addiu	$t1, $t1, 4
	bgez	$t0, 12f		# BD set: skip the branch and its delay slot
	nop
	addiu	$t1, $t1, 4
12:	mtc0	$t1, C0_EPC
	nop
	b	exc_return
	nop
	.end exc_handler

	.bss
	.align 3
exc_save:	.space 16
	.globl irq_vi_count, irq_sp_count, irq_exc_count, irq_last_cause, irq_last_epc, irq_any_count
irq_any_count:	.space 4
irq_vi_count:	.space 4
irq_sp_count:	.space 4
irq_exc_count:	.space 4
irq_last_cause:	.space 4
irq_last_epc:	.space 4
