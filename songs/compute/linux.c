/* The compute-bound song's work as a Linux MIPS program, for the benchmark
   against QEMU's user-mode translator: compute/work.h compiled with the
   songs' flags and run for as many retraces as the song plays, with a
   start-up and two system calls of our own in place of the console's start-up
   code and devices. Prints the checksum in hex. RETRACES is set by the
   benchmark (bench/qemu.sh) to the song's retrace count. Built for the host
   as well, it gives the benchmark's native row. */
#include "n64.h"
#include "blocks.h"
#include "work.h"

#ifndef RETRACES
#define RETRACES 1800
#endif

static s16 samples[2 * 1024];

/* The song's page_end_work (pageend.S) uses the 64-bit multiplies and
   divides that qemu-mips's 32-bit processors lack: its loop stands in for it
   here (a few hundred of the ~308,000 instructions of a retrace). */
u32 page_end_work(u32 seed)
{
    u32 v = seed;
    for (u32 t = 64; t != 0; t--) {
        v += t;
        v ^= v << 3;
        v += 7;
    }
    return v;
}

#if defined(__mips__)
/* o32 system call: number in v0, arguments in a0-a2; the kernel may change
   the temporaries. */
static long sys3(long n, long a, long b, long c)
{
    register long v0 __asm__("$2") = n;
    register long a0 __asm__("$4") = a;
    register long a1 __asm__("$5") = b;
    register long a2 __asm__("$6") = c;
    __asm__ volatile("syscall"
                     : "+r"(v0), "+r"(a0), "+r"(a1), "+r"(a2)
                     :
                     : "$1", "$3", "$7", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25",
                       "hi", "lo", "memory");
    return v0;
}
#define SYS_WRITE 4004
#else
/* The same work built for the host, for the benchmark's native row. */
long write(int fd, const void *buf, unsigned long n);
#define SYS_WRITE 0
static long sys3(long n, long a, long b, long c)
{
    (void)n;
    return write((int)a, (const void *)b, (unsigned long)c);
}
#endif

int compute_main(void)
{
    struct compute_voice voice = {0};
    u32 acc = 0;
    for (u32 seen = 1; seen <= RETRACES; seen++) {
        /* the audio interface helpers' block sizes: multiples of 8 frames averaging rate / 60 */
        acc += TONE_RATE;
        u32 q = acc / (SONG_RETRACE_HZ * 8);
        acc -= q * SONG_RETRACE_HZ * 8;
        compute_retrace(&voice, seen, samples, q * 8);
    }
    char text[10];
    u32 c = checksum;
    for (int i = 7; i >= 0; i--, c >>= 4)
        text[i] = "0123456789abcdef"[c & 15];
    text[8] = '\n';
    sys3(SYS_WRITE, 1, (long)text, 9);
    return 0;
}

#if defined(__mips__)
/* The kernel starts us with the stack at argc; main's result is the exit
   status (system call 4001, exit). */
__asm__(".text\n"
        ".globl __start\n"
        ".set push\n.set noreorder\n"
        "__start:\n"
        "  addiu $sp, $sp, -32\n"
        "  jal compute_main\n"
        "  nop\n"
        "  move $4, $2\n"
        "  li $2, 4001\n"
        "  syscall\n"
        ".set pop\n");
#else
int main(void)
{
    return compute_main();
}
#endif
