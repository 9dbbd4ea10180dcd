#include "rsp.h"

struct os_task {
    u32 type, flags, ucode_boot, ucode_boot_size, ucode, ucode_size, ucode_data, ucode_data_size;
    u32 dram_stack, dram_stack_size, output_buff, output_buff_size, data_ptr, data_size, yield_data_ptr,
        yield_data_size;
};

#define M_AUDTASK 2

/* First word 1 and 0xF0000F00 at 0x30: the first command set. */
const u32 ucode_data_abi1[16] __attribute__((aligned(16))) = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0000F00};
/* First word 1, anything else at 0x30: the second. */
const u32 ucode_data_abi2[16] __attribute__((aligned(16))) = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0F000F00};
/* First word not 1 and not the skipped microcode's mark: the third. */
const u32 ucode_data_abi3[16] __attribute__((aligned(16))) = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12345678};
/* Stand-in for microcode text; only its address travels in the task record. */
static const u32 ucode_text[4] __attribute__((aligned(16))) = {0, 0, 0, 0};

static struct os_task task_rec __attribute__((aligned(16)));
volatile u32 rsp_missed;

void rsp_init(void)
{
    SP_STATUS_REG = SP_SET_HALT | SP_CLR_BROKE | SP_CLR_INTR;
    MI_INTR_MASK_REG = MI_MASK_SET_SP;
}

static void run_task(const u32 *text, u32 text_bytes, const u32 *ucode_data, u32 data_bytes, const u32 *list,
                     u32 bytes);

void rsp_run_audio(const u32 *ucode_data, const u32 *list, u32 bytes)
{
    run_task(ucode_text, sizeof ucode_text, ucode_data, 64, list, bytes);
}

void rsp_run_microcode(const u32 *text, u32 text_bytes, const u32 *data, u32 data_bytes, const u32 *list, u32 bytes)
{
    SP_MEM_ADDR_REG = 0x1000; /* IMEM */
    SP_DRAM_ADDR_REG = PHYS(text);
    SP_RD_LEN_REG = text_bytes - 1;
    SP_PC_REG = 0;
    run_task(text, text_bytes, data, data_bytes, list, bytes);
}

static void run_task(const u32 *text, u32 text_bytes, const u32 *ucode_data, u32 data_bytes, const u32 *list,
                     u32 bytes)
{
    volatile struct os_task *t = (volatile struct os_task *)UNCACHED(&task_rec);
    t->type = M_AUDTASK;
    t->flags = 0;
    t->ucode_boot = PHYS(text);
    t->ucode_boot_size = text_bytes;
    t->ucode = PHYS(text);
    t->ucode_size = text_bytes;
    t->ucode_data = PHYS(ucode_data);
    t->ucode_data_size = data_bytes;
    t->dram_stack = 0;
    t->dram_stack_size = 0;
    t->output_buff = 0;
    t->output_buff_size = 0;
    t->data_ptr = PHYS(list);
    t->data_size = bytes;
    t->yield_data_ptr = 0;
    t->yield_data_size = 0;

    /* the task record goes to the end of DMEM by SP DMA */
    SP_MEM_ADDR_REG = 0xFC0;
    SP_DRAM_ADDR_REG = PHYS(&task_rec);
    SP_RD_LEN_REG = sizeof task_rec - 1;

    u32 seen = irq_sp_count, vi0 = irq_vi_count;
    SP_STATUS_REG = SP_CLR_HALT | SP_CLR_BROKE | SP_CLR_INTR | SP_CLR_SSTEP | SP_SET_INTR_BREAK;
    for (;;) {
        u32 any = irq_any_count;
        if (irq_sp_count != seen)
            break;
        if (irq_vi_count - vi0 >= 2) {
            rsp_missed++;
            break;
        }
        wait_change(&irq_any_count, any);
    }
    /* make sure the processor is halted before the next task is set up */
    if (!(SP_STATUS_REG & SP_STATUS_HALT))
        SP_STATUS_REG = SP_SET_HALT;
}

void pi_read(void *dst, const void *cart, u32 len)
{
    while (PI_STATUS_REG & 1)
        ;
    PI_DRAM_ADDR_REG = PHYS(dst);
    PI_CART_ADDR_REG = PHYS(cart);
    PI_WR_LEN_REG = len - 1;
    while (PI_STATUS_REG & 1)
        ;
    PI_STATUS_REG = 2; /* acknowledge the PI interrupt */
}
