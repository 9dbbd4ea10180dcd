// Each emitter once, disassembled with Zydis and compared with the
// instruction it must produce.
#include <gtest/gtest.h>

#include <Zydis/Zydis.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "machine/memory.h"
#include "recompiler/codegen.h"
#include "recompiler/x86.h"

// Registers have types of their own and the destination comes first: a
// register swapped with a constant or a variable, a plain number for a
// register, or an x86 register for an x87 one does not compile.
static_assert(std::is_invocable_v<decltype(&AddConstToX86Reg), X86Reg, uint32_t>);
// The trait asks whether a call with these argument types would compile, so a swap is caught when
// the tests are built. It fails as soon as one argument has no implicit conversion to its
// parameter.
static_assert(!std::is_invocable_v<decltype(&AddConstToX86Reg), uint32_t, X86Reg>);
// Only the first argument is wrong here, so this line alone proves that a plain int does not turn
// into a register.
static_assert(!std::is_invocable_v<decltype(&AddConstToX86Reg), int, uint32_t>);
// The same swap for another emitter of the same shape, since each function has its own signature
// and could differ.
static_assert(!std::is_invocable_v<decltype(&OrConstToX86Reg), uint32_t, X86Reg>);
static_assert(std::is_invocable_v<decltype(&MoveX86regToVariable), const void *, const char *, X86Reg>);
// A store names its destination, the variable, before the source register. Putting the register
// first must not compile.
static_assert(!std::is_invocable_v<decltype(&MoveX86regToVariable), X86Reg, const void *, const char *>);
// A load is the reverse of a store: the register is the destination and comes first. Using the
// store's argument order for a load is therefore rejected, which keeps the two from being mixed
// up.
static_assert(!std::is_invocable_v<decltype(&MoveVariableToX86reg), const void *, const char *, X86Reg>);
// The trait works on types and not on values, so a uint32_t never counts as a null pointer here,
// as a literal 0 could in a real call.
static_assert(!std::is_invocable_v<decltype(&MoveConstToVariable), uint32_t, const void *, const char *>);
// The address register comes before the constant to be stored, as in the other stores.
static_assert(!std::is_invocable_v<decltype(&MoveConstToN64Mem), uint32_t, X86Reg>);
// An x87 register has to be built explicitly, as the cases below do with St(1); a bare number is
// not enough.
static_assert(!std::is_invocable_v<decltype(&fpuAddReg), int>);
// The two register types must not convert into each other. Both are small numbers underneath, so a
// mix-up would otherwise encode a valid but different instruction.
static_assert(!std::is_invocable_v<decltype(&fpuAddReg), X86Reg>);
// The opposite direction: a memory operand is addressed through an x86 register, never through an
// x87 one.
static_assert(!std::is_invocable_v<decltype(&fpuAddDwordRegPointer), X87Reg>);

namespace {

// A made-up address that is only encoded and never read or written, because the emitted code is
// not run. It is below 0x80000000, so it fits a sign-extended 32-bit displacement, and its four
// bytes all differ, so a wrong byte order would show.
const void *const Var = reinterpret_cast<const void *>(0x12345678);

// One row of the instruction table. The call is stored and not made while the table is built, so
// it writes into whatever buffer is set when the loop gets to it.
struct Case {
    // Shown when a check fails. Rows that repeat an emitter add the register or variant to tell
    // them apart.
    const char *name;
    std::function<void()> emit;
    // The exact text Zydis prints, which may use another mnemonic for the same instruction: setg
    // appears as setnle, ja-type conditions as nbe, and je as jz.
    const char *text;
};

// Decodes the first instruction in the given bytes and returns its text in Intel style. The length
// is stored only on success; on failure it keeps the caller's value, so callers should start it at
// zero.
std::string Disassemble(const uint8_t *code, size_t size, uint64_t address, size_t *length) {
    ZydisDecoder decoder;
    // In 64-bit mode addresses use the full registers, which is why an emitter given x86_ECX as a
    // base is shown as rcx while its data operand stays a 32-bit register.
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    ZydisFormatter formatter;
    ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
    // Without padding, a jump target prints as 0x1012 and not as a 16-digit number, which keeps
    // the expected texts short.
    ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_ADDR_PADDING_ABSOLUTE, ZYDIS_PADDING_DISABLED);
    // Forces the operand size to be printed for memory, even where a register operand already
    // implies it. The texts can then tell a byte, word, dword or qword access apart.
    ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_FORCE_SIZE, ZYAN_TRUE);
    ZydisDecodedInstruction insn;
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
    // The size covers only the bytes that were emitted. An instruction cut short is therefore
    // reported as undecodable and is not completed by the zeros that follow it in the buffer.
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, code, size, &insn, ops))) return "(undecodable)";
    char text[256];
    // Only the visible operands are passed, so implied registers are left out: a multiply prints
    // as mul edx, without the accumulator. The address is what relative jumps are resolved
    // against.
    ZydisFormatterFormatInstruction(&formatter, &insn, ops, insn.operand_count_visible, text, sizeof text,
                                    address, nullptr);
    *length = insn.length;
    return text;
}

// Points the emitters at a private buffer and replaces the N64 memory base for the length of one
// test. Tests either go through Run, which starts over at the front of the buffer, or emit several
// instructions in a row and read Pass.RecompPos themselves.
class Emitter : public ::testing::Test {
  protected:
    void SetUp() override {
        // 64 bytes are ample: an x86 instruction has at most 15, and the tests that do not start
        // over emit only a few. The vector must get its size before its address is handed out,
        // because resizing could move it.
        buffer.assign(64, 0);
        SetEmitterBuffer(buffer.data(), buffer.size());
        // Kept because the base is a global that other tests in the same program may rely on.
        savedMem = N64MEM;
        // The emitters build this base into the instruction's displacement, so a fixed value gives
        // predictable text. With the base at 0x10000000, an extra displacement of 0x80 must appear
        // as 0x10000080. Nothing is read through it.
        N64MEM = reinterpret_cast<uint8_t *>(0x10000000);
    }
    void TearDown() override { N64MEM = savedMem; }
    // Emits one instruction at a known address; returns its text.
    std::string Run(const std::function<void()> &emit, size_t *length) {
        // Setting the buffer again moves the write position back to its start, so every call
        // measures its own output only.
        SetEmitterBuffer(buffer.data(), buffer.size());
        emit();
        // The emitters advance Pass.RecompPos as they write, so its distance from the start is the
        // number of bytes emitted.
        size_t emitted = static_cast<size_t>(Pass.RecompPos - buffer.data());
        // The listing address 0x1000 is independent of where the buffer really lies, so the jump
        // targets in the table are the same on every run.
        std::string text = Disassemble(buffer.data(), emitted, 0x1000, length);
        // Only the first instruction is decoded. If an emitter wrote a second one or stray bytes,
        // the decoded length would be smaller than the emitted count. The check does not end the
        // test, so the text is still returned and compared.
        EXPECT_EQ(*length, emitted) << "more than one instruction";
        return text;
    }
    // The emitter state holds a raw pointer into this vector, so it must not grow or be reassigned
    // after SetUp.
    std::vector<uint8_t> buffer;
    uint8_t *savedMem = nullptr;
};

// Covers each emitter with operands that are easy to tell apart, so a swapped source and
// destination changes the text. Later rows repeat some emitters with registers whose encoding is
// special. A byte store from ESI must print sil: without a REX prefix the same register number
// would mean dh. RBP and R13 as a base need a displacement even when it is zero, and R12 needs a
// SIB byte because its low bits are those of RSP.
TEST_F(Emitter, EachEmitterGivesItsInstruction) {
    // The x87 stack position that the floating-point emitters update through a pointer. The rows
    // share it by reference and change it in table order, but only the instruction text is checked
    // here. It must outlive the stored calls, which run in the loop further down.
    int sp = 0;
    // Small displacements are signed: 0x80 in the Disp8 row prints as -0x80, and a short jump of
    // 0xFE is -2, which leads from 0x1002 back to 0x1000. Targets count from the end of the
    // instruction: a 5-byte jmp at 0x1000 with displacement 0x100 goes to 0x1105, and a 6-byte
    // conditional jump with 0 goes to 0x1006. In the x87 stores and compares, a last argument of 1
    // selects the popping form, such as fstp, and 0 the plain one, such as fst.
    const Case cases[] = {
        {"AddConstToX86Reg", [] { AddConstToX86Reg(x86_EBX, 5); }, "add ebx, 0x05"},
        {"AddConstToX86Reg32", [] { AddConstToX86Reg(x86_EBX, 0x100); }, "add ebx, 0x100"},
        {"AndConstToX86Reg", [] { AndConstToX86Reg(x86_ECX, 0xFFF); }, "and ecx, 0xFFF"},
        {"XorConstToX86Reg", [] { XorConstToX86Reg(x86_EDX, 1); }, "xor edx, 0x01"},
        {"SubConstFromX86Reg", [] { SubConstFromX86Reg(x86_ESI, 7); }, "sub esi, 0x07"},
        {"SbbConstFromX86Reg", [] { SbbConstFromX86Reg(x86_EDI, 0); }, "sbb edi, 0x00"},
        {"AdcConstToX86Reg", [] { AdcConstToX86Reg(x86_EAX, 0); }, "adc eax, 0x00"},
        {"CompConstToX86reg", [] { CompConstToX86reg(x86_EAX, 1); }, "cmp eax, 0x01"},
        {"OrConstToX86Reg", [] { OrConstToX86Reg(x86_EBX, 0x8000); }, "or ebx, 0x8000"},
        {"TestConstToX86Reg", [] { TestConstToX86Reg(x86_EAX, 5); }, "test eax, 0x05"},
        {"MoveConstToX86reg", [] { MoveConstToX86reg(x86_ECX, 0); }, "mov ecx, 0x00"},
        {"AddVariableToX86reg", [] { AddVariableToX86reg(x86_EAX, Var, "v"); },
         "add eax, dword ptr [0x12345678]"},
        {"AdcVariableToX86reg", [] { AdcVariableToX86reg(x86_EBX, Var, "v"); },
         "adc ebx, dword ptr [0x12345678]"},
        {"SubVariableFromX86reg", [] { SubVariableFromX86reg(x86_ECX, Var, "v"); },
         "sub ecx, dword ptr [0x12345678]"},
        {"SbbVariableFromX86reg", [] { SbbVariableFromX86reg(x86_EDX, Var, "v"); },
         "sbb edx, dword ptr [0x12345678]"},
        {"CompX86regToVariable", [] { CompX86regToVariable(x86_ESI, Var, "v"); },
         "cmp esi, dword ptr [0x12345678]"},
        {"AndVariableToX86Reg", [] { AndVariableToX86Reg(x86_EDI, Var, "v"); },
         "and edi, dword ptr [0x12345678]"},
        {"OrVariableToX86Reg", [] { OrVariableToX86Reg(x86_EAX, Var, "v"); },
         "or eax, dword ptr [0x12345678]"},
        {"XorVariableToX86reg", [] { XorVariableToX86reg(x86_EBX, Var, "v"); },
         "xor ebx, dword ptr [0x12345678]"},
        {"MoveVariableToX86reg", [] { MoveVariableToX86reg(x86_ECX, Var, "v"); },
         "mov ecx, dword ptr [0x12345678]"},
        {"AddX86regToVariable", [] { AddX86regToVariable(Var, "v", x86_EDX); },
         "add dword ptr [0x12345678], edx"},
        {"MoveX86regToVariable", [] { MoveX86regToVariable(Var, "v", x86_EAX); },
         "mov dword ptr [0x12345678], eax"},
        {"OrX86RegToVariable", [] { OrX86RegToVariable(Var, "v", x86_ESI); },
         "or dword ptr [0x12345678], esi"},
        {"AddConstToVariable", [] { AddConstToVariable(Var, "v", 0x1000); },
         "add dword ptr [0x12345678], 0x1000"},
        {"SubConstFromVariable", [] { SubConstFromVariable(Var, "v", 0x1000); },
         "sub dword ptr [0x12345678], 0x1000"},
        {"AndConstToVariable", [] { AndConstToVariable(Var, "v", 0xFF00); },
         "and dword ptr [0x12345678], 0xFF00"},
        {"OrConstToVariable", [] { OrConstToVariable(Var, "v", 0x400); }, "or dword ptr [0x12345678], 0x400"},
        {"CompConstToVariable", [] { CompConstToVariable(Var, "v", 0x200); },
         "cmp dword ptr [0x12345678], 0x200"},
        {"MoveConstToVariable", [] { MoveConstToVariable(Var, "v", 5); }, "mov dword ptr [0x12345678], 0x05"},
        {"TestVariable", [] { TestVariable(Var, "v", 0x800000); }, "test dword ptr [0x12345678], 0x800000"},
        {"AdcConstToVariable", [] { AdcConstToVariable(Var, "v", 0); }, "adc dword ptr [0x12345678], 0x00"},
        {"AddX86RegToX86Reg", [] { AddX86RegToX86Reg(x86_EAX, x86_EBX); }, "add eax, ebx"},
        {"AdcX86RegToX86Reg", [] { AdcX86RegToX86Reg(x86_ECX, x86_EDX); }, "adc ecx, edx"},
        {"SubX86RegToX86Reg", [] { SubX86RegToX86Reg(x86_ESI, x86_EDI); }, "sub esi, edi"},
        {"SbbX86RegToX86Reg", [] { SbbX86RegToX86Reg(x86_EDI, x86_ESI); }, "sbb edi, esi"},
        {"AndX86RegToX86Reg", [] { AndX86RegToX86Reg(x86_EBX, x86_ECX); }, "and ebx, ecx"},
        {"OrX86RegToX86Reg", [] { OrX86RegToX86Reg(x86_EDX, x86_EAX); }, "or edx, eax"},
        {"XorX86RegToX86Reg", [] { XorX86RegToX86Reg(x86_EAX, x86_EAX); }, "xor eax, eax"},
        {"CompX86RegToX86Reg", [] { CompX86RegToX86Reg(x86_ECX, x86_EBX); }, "cmp ecx, ebx"},
        {"TestX86RegToX86Reg", [] { TestX86RegToX86Reg(x86_EDX, x86_EAX); }, "test edx, eax"},
        {"MoveX86RegToX86Reg", [] { MoveX86RegToX86Reg(x86_ECX, x86_EBX); }, "mov ecx, ebx"},
        {"MoveVariableDispToX86Reg", [] { MoveVariableDispToX86Reg(x86_EAX, Var, "v", x86_ECX, 4); },
         "mov eax, dword ptr [rcx*4+0x12345678]"},
        {"AndVariableDispToX86Reg", [] { AndVariableDispToX86Reg(x86_EDX, Var, "v", x86_EBX, 8); },
         "and edx, dword ptr [rbx*8+0x12345678]"},
        {"LeaRegReg", [] { LeaRegReg(x86_EAX, x86_ECX, 4); }, "lea eax, [rcx*4]"},
        {"LeaSourceAndOffset", [] { LeaSourceAndOffset(x86_EAX, x86_EBX, 0x1000); }, "lea eax, [ebx+0x1000]"},
        {"IncX86reg", [] { IncX86reg(x86_EAX); }, "inc eax"},
        {"DecX86reg", [] { DecX86reg(x86_EBX); }, "dec ebx"},
        {"NotX86Reg", [] { NotX86Reg(x86_ECX); }, "not ecx"},
        {"NegX86Reg R11", [] { NegX86Reg(x86_R11); }, "neg r11d"},
        {"SubX86regFromVariable R11", [] { SubX86regFromVariable(Var, "v", x86_R11); },
         "sub dword ptr [0x12345678], r11d"},
        {"MulX86reg", [] { MulX86reg(x86_EDX); }, "mul edx"},
        {"imulX86reg", [] { imulX86reg(x86_EDX); }, "imul edx"},
        {"DivX86reg", [] { DivX86reg(x86_ECX); }, "div ecx"},
        {"idivX86reg", [] { idivX86reg(x86_EBX); }, "idiv ebx"},
        {"ShiftLeftSign", [] { ShiftLeftSign(x86_EAX); }, "shl eax, cl"},
        {"ShiftRightSign", [] { ShiftRightSign(x86_EBX); }, "sar ebx, cl"},
        {"ShiftRightUnsign", [] { ShiftRightUnsign(x86_EDX); }, "shr edx, cl"},
        {"ShiftLeftSignImmed", [] { ShiftLeftSignImmed(x86_EAX, 3); }, "shl eax, 0x03"},
        {"ShiftRightSignImmed", [] { ShiftRightSignImmed(x86_ESI, 31); }, "sar esi, 0x1F"},
        {"ShiftRightUnsignImmed", [] { ShiftRightUnsignImmed(x86_EDI, 16); }, "shr edi, 0x10"},
        {"ShiftLeftDouble", [] { ShiftLeftDouble(x86_EDX, x86_EAX); }, "shld edx, eax, cl"},
        {"ShiftRightDouble", [] { ShiftRightDouble(x86_EAX, x86_EDX); }, "shrd eax, edx, cl"},
        {"ShiftLeftDoubleImmed", [] { ShiftLeftDoubleImmed(x86_EDX, x86_EAX, 4); }, "shld edx, eax, 0x04"},
        {"ShiftRightDoubleImmed", [] { ShiftRightDoubleImmed(x86_EAX, x86_EDX, 4); }, "shrd eax, edx, 0x04"},
        {"Setg", [] { Setg(x86_EAX); }, "setnle al"},
        {"Setl", [] { Setl(x86_EBX); }, "setl bl"},
        {"Setz", [] { Setz(x86_ECX); }, "setz cl"},
        {"Setnz", [] { Setnz(x86_EDX); }, "setnz dl"},
        {"SetlVariable", [] { SetlVariable(Var, "v"); }, "setl byte ptr [0x12345678]"},
        {"SetgVariable", [] { SetgVariable(Var, "v"); }, "setnle byte ptr [0x12345678]"},
        {"SetbVariable", [] { SetbVariable(Var, "v"); }, "setb byte ptr [0x12345678]"},
        {"SetaVariable", [] { SetaVariable(Var, "v"); }, "setnbe byte ptr [0x12345678]"},
        {"MoveSxVariableToX86regByte", [] { MoveSxVariableToX86regByte(x86_EAX, Var, "v"); },
         "movsx eax, byte ptr [0x12345678]"},
        {"MoveSxVariableToX86regHalf", [] { MoveSxVariableToX86regHalf(x86_EAX, Var, "v"); },
         "movsx eax, word ptr [0x12345678]"},
        {"MoveZxVariableToX86regByte", [] { MoveZxVariableToX86regByte(x86_EBX, Var, "v"); },
         "movzx ebx, byte ptr [0x12345678]"},
        {"MoveZxVariableToX86regHalf", [] { MoveZxVariableToX86regHalf(x86_EBX, Var, "v"); },
         "movzx ebx, word ptr [0x12345678]"},
        {"MoveX86regHalfToVariable", [] { MoveX86regHalfToVariable(Var, "v", x86_ECX); },
         "mov word ptr [0x12345678], cx"},
        {"MoveX86regByteToVariable", [] { MoveX86regByteToVariable(Var, "v", x86_EDX); },
         "mov byte ptr [0x12345678], dl"},
        {"MoveConstHalfToVariable", [] { MoveConstHalfToVariable(Var, "v", 0x1234); },
         "mov word ptr [0x12345678], 0x1234"},
        {"MoveConstByteToVariable", [] { MoveConstByteToVariable(Var, "v", 0x12); },
         "mov byte ptr [0x12345678], 0x12"},
        {"MoveN64MemToX86reg", [] { MoveN64MemToX86reg(x86_EAX, x86_ECX); },
         "mov eax, dword ptr [rcx+0x10000000]"},
        {"MoveSxN64MemToX86regByte", [] { MoveSxN64MemToX86regByte(x86_EAX, x86_ECX); },
         "movsx eax, byte ptr [rcx+0x10000000]"},
        {"MoveSxN64MemToX86regHalf", [] { MoveSxN64MemToX86regHalf(x86_EAX, x86_ECX); },
         "movsx eax, word ptr [rcx+0x10000000]"},
        {"MoveZxN64MemToX86regByte", [] { MoveZxN64MemToX86regByte(x86_EAX, x86_ECX); },
         "movzx eax, byte ptr [rcx+0x10000000]"},
        {"MoveZxN64MemToX86regHalf", [] { MoveZxN64MemToX86regHalf(x86_EAX, x86_ECX); },
         "movzx eax, word ptr [rcx+0x10000000]"},
        {"MoveN64MemDispToX86reg", [] { MoveN64MemDispToX86reg(x86_EBX, x86_ECX, 0x80); },
         "mov ebx, dword ptr [rcx+0x10000080]"},
        {"MoveX86regToN64Mem", [] { MoveX86regToN64Mem(x86_EDX, x86_EAX); },
         "mov dword ptr [rdx+0x10000000], eax"},
        {"MoveX86regHalfToN64Mem", [] { MoveX86regHalfToN64Mem(x86_EDX, x86_EAX); },
         "mov word ptr [rdx+0x10000000], ax"},
        {"MoveX86regByteToN64Mem", [] { MoveX86regByteToN64Mem(x86_EDX, x86_EAX); },
         "mov byte ptr [rdx+0x10000000], al"},
        {"MoveX86regToN64MemDisp", [] { MoveX86regToN64MemDisp(x86_EDX, 4, x86_EAX); },
         "mov dword ptr [rdx+0x10000004], eax"},
        {"MoveConstToN64Mem", [] { MoveConstToN64Mem(x86_EBX, 7); }, "mov dword ptr [rbx+0x10000000], 0x07"},
        {"MoveConstHalfToN64Mem", [] { MoveConstHalfToN64Mem(x86_EBX, 7); },
         "mov word ptr [rbx+0x10000000], 0x07"},
        {"MoveConstByteToN64Mem", [] { MoveConstByteToN64Mem(x86_EBX, 7); },
         "mov byte ptr [rbx+0x10000000], 0x07"},
        {"MoveConstToN64MemDisp", [] { MoveConstToN64MemDisp(x86_EBX, 8, 7); },
         "mov dword ptr [rbx+0x10000008], 0x07"},
        {"MoveX86PointerToX86reg", [] { MoveX86PointerToX86reg(x86_EAX, x86_EBX); },
         "mov eax, dword ptr [rbx]"},
        {"MoveX86regToX86Pointer", [] { MoveX86regToX86Pointer(x86_EBX, x86_EAX); },
         "mov dword ptr [rbx], eax"},
        {"MoveConstToX86Pointer", [] { MoveConstToX86Pointer(x86_ECX, 9); }, "mov dword ptr [rcx], 0x09"},
        {"MoveX86regPointerToX86reg", [] { MoveX86regPointerToX86reg(x86_EAX, x86_EBX, x86_ECX); },
         "mov eax, dword ptr [rbx+rcx*1]"},
        {"MoveSxByteX86regPointerToX86reg",
         [] { MoveSxByteX86regPointerToX86reg(x86_EAX, x86_EBX, x86_ECX); },
         "movsx eax, byte ptr [rbx+rcx*1]"},
        {"MoveZxHalfX86regPointerToX86reg",
         [] { MoveZxHalfX86regPointerToX86reg(x86_EAX, x86_EBX, x86_ECX); },
         "movzx eax, word ptr [rbx+rcx*1]"},
        {"MoveX86regPointerToX86regDisp8",
         [] { MoveX86regPointerToX86regDisp8(x86_EDI, x86_EBX, x86_ECX, 0x80); },
         "mov edi, dword ptr [rbx+rcx*1-0x80]"},
        {"MoveX86regToX86regPointer", [] { MoveX86regToX86regPointer(x86_EBX, x86_ECX, x86_EAX); },
         "mov dword ptr [rbx+rcx*1], eax"},
        {"MoveX86regHalfToX86regPointer", [] { MoveX86regHalfToX86regPointer(x86_EBX, x86_ECX, x86_EAX); },
         "mov word ptr [rbx+rcx*1], ax"},
        {"MoveX86regByteToX86regPointer", [] { MoveX86regByteToX86regPointer(x86_EBX, x86_ECX, x86_EAX); },
         "mov byte ptr [rbx+rcx*1], al"},
        {"MoveConstToX86regPointer", [] { MoveConstToX86regPointer(x86_EBX, x86_ECX, 3); },
         "mov dword ptr [rbx+rcx*1], 0x03"},
        {"MoveX86RegToX86Reg64", [] { MoveX86RegToX86Reg64(x86_EDX, x86_EAX); }, "mov rdx, rax"},
        {"MoveSxX86RegToX86Reg64", [] { MoveSxX86RegToX86Reg64(x86_R13, x86_EAX); }, "movsxd r13, eax"},
        {"MoveX86regToVariable64", [] { MoveX86regToVariable64(Var, "v", x86_EDX); },
         "mov qword ptr [0x12345678], rdx"},
        {"IncX86reg64", [] { IncX86reg64(x86_ESI); }, "inc rsi"},
        {"ShiftRightSignImmed64", [] { ShiftRightSignImmed64(x86_EDX, 63); }, "sar rdx, 0x3F"},
        {"MulX86reg64", [] { MulX86reg64(x86_ECX); }, "mul rcx"},
        {"imulX86reg64", [] { imulX86reg64(x86_EBX); }, "imul rbx"},
        {"DivX86reg64", [] { DivX86reg64(x86_ESI); }, "div rsi"},
        {"idivX86reg64", [] { idivX86reg64(x86_EDI); }, "idiv rdi"},
        {"AndVariableDispToX86Reg64", [] { AndVariableDispToX86Reg64(x86_EDX, Var, "v", x86_ECX, 8); },
         "and rdx, qword ptr [rcx*8+0x12345678]"},
        {"ShiftLeftSign64", [] { ShiftLeftSign64(x86_EBX); }, "shl rbx, cl"},
        {"ShiftRightUnsign64", [] { ShiftRightUnsign64(x86_ESI); }, "shr rsi, cl"},
        {"ShiftRightUnsignImmed64", [] { ShiftRightUnsignImmed64(x86_EAX, 32); }, "shr rax, 0x20"},
        {"JmpLabel8", [] { JmpLabel8("l", 0x10); }, "jmp 0x1012"},
        {"JeLabel8", [] { JeLabel8("l", 0xFE); }, "jz 0x1000"},
        {"JneLabel8", [] { JneLabel8("l", 0); }, "jnz 0x1002"},
        {"JlLabel8", [] { JlLabel8("l", 0); }, "jl 0x1002"},
        {"JgLabel8", [] { JgLabel8("l", 0); }, "jnle 0x1002"},
        {"JaeLabel8", [] { JaeLabel8("l", 0); }, "jnb 0x1002"},
        {"JmpLabel32", [] { JmpLabel32("l", 0x100); }, "jmp 0x1105"},
        {"JeLabel32", [] { JeLabel32("l", 0); }, "jz 0x1006"},
        {"JneLabel32", [] { JneLabel32("l", 0); }, "jnz 0x1006"},
        {"JlLabel32", [] { JlLabel32("l", 0); }, "jl 0x1006"},
        {"JleLabel32", [] { JleLabel32("l", 0); }, "jle 0x1006"},
        {"JgLabel32", [] { JgLabel32("l", 0); }, "jnle 0x1006"},
        {"JgeLabel32", [] { JgeLabel32("l", 0); }, "jnl 0x1006"},
        {"JnsLabel32", [] { JnsLabel32("l", 0); }, "jns 0x1006"},
        {"JmpDirectReg", [] { JmpDirectReg(x86_ECX); }, "jmp rcx"},
        {"Push", [] { Push(x86_ECX); }, "push rcx"},
        {"Pop", [] { Pop(x86_EDI); }, "pop rdi"},
        {"Ret", [] { Ret(); }, "ret"},
        {"BreakPoint", [] { BreakPoint(); }, "int3"},
        {"fpuLoadDwordFromX86Reg", [&] { fpuLoadDwordFromX86Reg(&sp, x86_EAX); }, "fld dword ptr [rax]"},
        {"fpuLoadQwordFromX86Reg", [&] { fpuLoadQwordFromX86Reg(&sp, x86_EAX); }, "fld qword ptr [rax]"},
        {"fpuLoadIntegerDwordFromX86Reg", [&] { fpuLoadIntegerDwordFromX86Reg(&sp, x86_EBX); },
         "fild dword ptr [rbx]"},
        {"fpuLoadIntegerQwordFromX86Reg", [&] { fpuLoadIntegerQwordFromX86Reg(&sp, x86_EBX); },
         "fild qword ptr [rbx]"},
        {"fpuLoadReg", [&] { fpuLoadReg(&sp, St(2)); }, "fld st2"},
        {"fpuStoreDwordFromX86Reg", [&] { fpuStoreDwordFromX86Reg(&sp, x86_ECX, 1); },
         "fstp dword ptr [rcx]"},
        {"fpuStoreQwordFromX86Reg", [&] { fpuStoreQwordFromX86Reg(&sp, x86_ECX, 0); }, "fst qword ptr [rcx]"},
        {"fpuStoreIntegerDwordFromX86Reg", [&] { fpuStoreIntegerDwordFromX86Reg(&sp, x86_EDX, 1); },
         "fistp dword ptr [rdx]"},
        {"fpuStoreIntegerQwordFromX86Reg", [&] { fpuStoreIntegerQwordFromX86Reg(&sp, x86_EDX, 1); },
         "fistp qword ptr [rdx]"},
        {"fpuAddDwordRegPointer", [] { fpuAddDwordRegPointer(x86_EAX); }, "fadd dword ptr [rax]"},
        {"fpuSubQwordRegPointer", [] { fpuSubQwordRegPointer(x86_EAX); }, "fsub qword ptr [rax]"},
        {"fpuMulDwordRegPointer", [] { fpuMulDwordRegPointer(x86_EBX); }, "fmul dword ptr [rbx]"},
        {"fpuDivQwordRegPointer", [] { fpuDivQwordRegPointer(x86_EBX); }, "fdiv qword ptr [rbx]"},
        {"fpuAddReg", [] { fpuAddReg(St(1)); }, "fadd st0, st1"},
        {"fpuSubReg", [] { fpuSubReg(St(2)); }, "fsub st0, st2"},
        {"fpuMulReg", [] { fpuMulReg(St(3)); }, "fmul st0, st3"},
        {"fpuDivReg", [] { fpuDivReg(St(4)); }, "fdiv st0, st4"},
        {"fpuComReg", [] { fpuComReg(St(1), 1); }, "fcomp st1"},
        {"fpuComDwordRegPointer", [] { fpuComDwordRegPointer(x86_ESI, 0); }, "fcom dword ptr [rsi]"},
        {"fpuComQwordRegPointer", [] { fpuComQwordRegPointer(x86_ESI, 1); }, "fcomp qword ptr [rsi]"},
        {"fpuExchange", [] { fpuExchange(St(1)); }, "fxch st1"},
        {"fpuFree", [] { fpuFree(St(3)); }, "ffree st3"},
        {"fpuIncStack", [&] { fpuIncStack(&sp); }, "fincstp"},
        {"fpuAbs", [] { fpuAbs(); }, "fabs"},
        {"fpuNeg", [] { fpuNeg(); }, "fchs"},
        {"fpuSqrt", [] { fpuSqrt(); }, "fsqrt"},
        {"fpuStoreStatus", [] { fpuStoreStatus(); }, "fnstsw ax"},
        {"fpuLoadControl", [] { fpuLoadControl(Var, "cw"); }, "fldcw word ptr [0x12345678]"},
        {"fpuStoreControl", [] { fpuStoreControl(Var, "cw"); }, "fnstcw word ptr [0x12345678]"},
        // The fast window's accesses: the index scaled, any register a byte
        // store's source.
        {"RotateRightImmed", [] { RotateRightImmed(x86_EBX, 2); }, "ror ebx, 0x02"},
        {"LoadIndexed Word", [] { LoadIndexed(IndexedLoad::Word, x86_ESI, FastWindowReg, x86_EDI, 4, 0); },
         "mov esi, dword ptr [r15+rdi*4]"},
        {"LoadIndexed SignHalf", [] { LoadIndexed(IndexedLoad::SignHalf, x86_EAX, FastWindowReg, x86_R12, 2, 0); },
         "movsx eax, word ptr [r15+r12*2]"},
        {"LoadIndexed ZeroByte", [] { LoadIndexed(IndexedLoad::ZeroByte, x86_R13, x86_EBX, x86_ECX, 1, 0); },
         "movzx r13d, byte ptr [rbx+rcx*1]"},
        {"LoadIndexed Word disp", [] { LoadIndexed(IndexedLoad::Word, x86_EDX, FastWindowReg, x86_EAX, 8, 4); },
         "mov edx, dword ptr [r15+rax*8+0x04]"},
        {"StoreIndexed byte ESI", [] { StoreIndexed(1, FastWindowReg, x86_EAX, 1, 0, x86_ESI); },
         "mov byte ptr [r15+rax*1], sil"},
        {"StoreIndexed half", [] { StoreIndexed(2, FastWindowReg, x86_R14, 2, 0, x86_R12); },
         "mov word ptr [r15+r14*2], r12w"},
        {"StoreConstIndexed word", [] { StoreConstIndexed(4, FastWindowReg, x86_EBX, 4, 0, 0x80000A10); },
         "mov dword ptr [r15+rbx*4], 0x80000A10"},
        // The registers that need a REX prefix, and the bases whose encoding
        // differs: RBP and R13 take a zero displacement, R12 a SIB byte.
        {"AddX86RegToX86Reg R12 R15", [] { AddX86RegToX86Reg(x86_R12, x86_R15); }, "add r12d, r15d"},
        {"MoveX86RegToX86Reg R13 EAX", [] { MoveX86RegToX86Reg(x86_EAX, x86_R13); }, "mov eax, r13d"},
        {"MoveConstToX86reg R14", [] { MoveConstToX86reg(x86_R14, 1); }, "mov r14d, 0x01"},
        {"MoveX86regToVariable EBP", [] { MoveX86regToVariable(Var, "v", x86_EBP); },
         "mov dword ptr [0x12345678], ebp"},
        {"MoveX86regHalfToVariable R14", [] { MoveX86regHalfToVariable(Var, "v", x86_R14); },
         "mov word ptr [0x12345678], r14w"},
        {"ShiftLeftSignImmed64 R13", [] { ShiftLeftSignImmed64(x86_R13, 32); }, "shl r13, 0x20"},
        {"MoveX86PointerToX86reg RBP", [] { MoveX86PointerToX86reg(x86_EAX, x86_EBP); },
         "mov eax, dword ptr [rbp]"},
        {"MoveX86PointerToX86reg R13", [] { MoveX86PointerToX86reg(x86_R15, x86_R13); },
         "mov r15d, dword ptr [r13]"},
        {"MoveX86regToX86Pointer R12", [] { MoveX86regToX86Pointer(x86_R12, x86_EAX); },
         "mov dword ptr [r12], eax"},
        {"MoveX86regPointerToX86reg RBP", [] { MoveX86regPointerToX86reg(x86_R14, x86_EBP, x86_R12); },
         "mov r14d, dword ptr [rbp+r12*1]"},
        {"MoveX86regPointerToX86reg R13", [] { MoveX86regPointerToX86reg(x86_EAX, x86_R13, x86_ECX); },
         "mov eax, dword ptr [r13+rcx*1]"},
        {"MoveX86regToX86regPointer R12", [] { MoveX86regToX86regPointer(x86_R12, x86_EBP, x86_EAX); },
         "mov dword ptr [r12+rbp*1], eax"},
        {"MoveVariableDispToX86Reg64 R12", [] { MoveVariableDispToX86Reg64(x86_R12, Var, "v", x86_R12, 8); },
         "mov r12, qword ptr [r12*8+0x12345678]"},
        {"MoveN64MemToX86reg R13", [] { MoveN64MemToX86reg(x86_R15, x86_R13); },
         "mov r15d, dword ptr [r13+0x10000000]"},
        {"fpuLoadQwordFromX86Reg R13", [&] { fpuLoadQwordFromX86Reg(&sp, x86_R13); }, "fld qword ptr [r13]"},
        {"JmpDirectReg R12", [] { JmpDirectReg(x86_R12); }, "jmp r12"},
        {"Push R15", [] { Push(x86_R15); }, "push r15"},
    };
    for (const Case &c : cases) {
        // Adds the row's name to any failure inside the loop, including the length check made
        // within Run.
        SCOPED_TRACE(c.name);
        // Must start at zero, because an undecodable instruction leaves it unset and Run still
        // compares it.
        size_t length = 0;
        // The listing address: the emitters assemble for the real buffer, so
        // relative targets are shown from there.
        std::string text = Run(c.emit, &length);
        // The whole text is compared, so mnemonic, operand order, access size, scale and
        // displacement all have to match.
        EXPECT_EQ(text, c.text);
    }
}

// Compares the raw bytes, because the disassembler prints an absolute and a RIP-relative operand
// alike, as a bare address. In 64-bit mode the short form with r/m 101 is relative to the next
// instruction, so the same four address bytes would refer to another place once the code lies
// elsewhere.
TEST_F(Emitter, VariablesAreAbsoluteNeverRipRelative) {
    size_t length = 0;
    Run([] { MoveConstToVariable(Var, "v", 5); }, &length);
    // C7 04 25 <address> <value>: ModRM r/m 100 with the SIB no-base form.
    const uint8_t expected[] = {0xC7, 0x04, 0x25, 0x78, 0x56, 0x34, 0x12, 0x05, 0x00, 0x00, 0x00};
    // Three bytes for opcode, ModRM and SIB, four for the address and four for the value make
    // eleven. The fatal check comes first, so the comparison below never covers bytes that were
    // not emitted.
    ASSERT_EQ(length, sizeof expected);
    EXPECT_EQ(std::memcmp(buffer.data(), expected, sizeof expected), 0);
}

TEST_F(Emitter, PatchedJumpsKeepTheirSize) {
    // A 32-bit jump emitted with displacement 0 and patched later.
    JeLabel32("later", 0);
    // The displacement is the last field of the instruction, so right after emission it starts
    // four bytes before the write position. This address has to be taken before anything else is
    // emitted.
    uint8_t *loc = Pass.RecompPos - 4;
    // Two opcode bytes and a four-byte displacement. The long form is used even though the
    // displacement is zero, which leaves room for any later target.
    ASSERT_EQ(Pass.RecompPos - buffer.data(), 6);
    // Gives the jump something to skip: a move of a 32-bit constant into EAX takes five bytes.
    MoveConstToX86reg(x86_EAX, 1);
    // Makes the current write position the target, as for a forward jump whose label has just been
    // reached.
    SetJump32(loc, Pass.RecompPos);
    int32_t d;
    // The field lies at offset 2 in the buffer, which is not aligned for an int32_t, so it is
    // copied out and not read through a cast pointer.
    std::memcpy(&d, loc, 4);
    // Counted from the end of the jump, at offset 6, to the target at offset 11.
    EXPECT_EQ(d, 5);
    JmpLabel8("back", 0);
    // The short jump takes the two bytes at offsets 11 and 12, and its displacement is the last
    // one. The target is the start of the buffer, so this patch goes backwards.
    SetJump8(Pass.RecompPos - 1, buffer.data());
    // The distance again counts from the end of the jump, now at offset 13, so the stored byte
    // must be -13. The cast to a signed byte is needed because the buffer holds unsigned ones.
    EXPECT_EQ(static_cast<int8_t>(Pass.RecompPos[-1]), -(Pass.RecompPos - buffer.data()));
}

// Checks only the position the emitters keep for the x87 stack, not the instructions. The position
// is a number from 0 to 7 that wraps, as the top-of-stack field of the x87 does.
TEST_F(Emitter, StackPositionFollowsPushesAndPops) {
    int sp = 0;
    fpuLoadReg(&sp, St(0));
    // A load pushes, which lowers the position by one: from 0 it wraps to 7.
    EXPECT_EQ(sp, 7);
    fpuIncStack(&sp);
    // Moving the stack pointer up by one undoes the push, and 7 wraps back to 0 instead of
    // becoming 8.
    EXPECT_EQ(sp, 0);
    // The last argument is 0, so the value is stored without a pop and the position must stay
    // where it is.
    fpuStoreDwordFromX86Reg(&sp, x86_EAX, 0);
    EXPECT_EQ(sp, 0);
}

// An operand that cannot be encoded, or that the emitter does not take, must leave a message and
// no code. ESP cannot be an index, since its number in that field means no index at all, and a
// scale can only be 1, 2, 4 or 8. EDX is refused as a 64-bit divisor, because the division takes
// its dividend from RDX and RAX together.
TEST_F(Emitter, InvalidOperandsAreReportedByName) {
    struct Bad {
        std::function<void()> emit;
        // The first line names the emitter, or LEA for LeaRegReg, and the second gives the reason.
        // For an x87 register the reason also includes the number, as in the row with St(9).
        const char *message;
    } bad[] = {
        {[] { AddConstToX86Reg(x86_Unknown, 1); }, "AddConstToX86Reg\nUnknown x86 Register"},
        {[] { AddConstToX86Reg(X86RegOf(x86_HostRegCount), 1); }, "AddConstToX86Reg\nUnknown x86 Register"},
        {[] { Setl(x86_ESI); }, "Setl\nUnknown x86 Register"},
        {[] { LeaRegReg(x86_EAX, x86_ECX, 3); }, "LEA\nInvalid x86 multiplier"},
        {[] { LeaRegReg(x86_EAX, x86_ESP, 2); }, "LEA\nESP is invalid"},
        {[] { MoveX86regPointerToX86reg(x86_EAX, x86_ESP, x86_ECX); },
         "MoveX86regPointerToX86reg\nUnhandled x86 Register"},
        {[] { fpuExchange(St(9)); }, "fpuExchange\nUnknown x86 Register 9"},
        {[] { idivX86reg64(x86_EDX); }, "idivX86reg64\nUnknown x86 Register"},
        {[] { LoadIndexed(IndexedLoad::Word, x86_EAX, FastWindowReg, x86_ECX, 3, 0); },
         "LoadIndexed\nInvalid scale"},
        {[] { StoreIndexed(4, FastWindowReg, x86_ESP, 4, 0, x86_EAX); }, "StoreIndexed\nUnknown x86 Register"},
    };
    for (const Bad &b : bad) {
        // Puts the write position back at the start of the buffer, which the last check of the
        // loop depends on.
        SetEmitterBuffer(buffer.data(), buffer.size());
        b.emit();
        // Turning the result into a std::string makes this a comparison of text and not of
        // pointers.
        EXPECT_EQ(std::string(LastEmitterError()), b.message);
        // The operands must be checked before the first byte is written; otherwise a refused call
        // would leave part of an instruction in the code stream.
        EXPECT_EQ(Pass.RecompPos, buffer.data()) << "nothing is emitted";
    }
}

} // namespace
