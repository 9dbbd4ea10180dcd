// Second and third audio command sets and the MP3 synthesis command: handler
// names and the state they keep between commands (abi2.cpp, abi3.cpp, mp3.cpp).
#pragma once

#include <array>
#include <cstdint>

// ---- ABI 2 (abi2.cpp) ------------------------------------------------------
void ADPCM2();
void CLEARBUFF2();
void ADDMIXER();
void RESAMPLE2();
void SEGMENT2();
void SETBUFF2();
void DUPLICATE2();
void DMEMMOVE2();
void LOADADPCM2();
void MIXER2();
void INTERLEAVE2();
void HILOGAIN();
void SETLOOP2();
void INTERL2();
void ENVSETUP1();
void ENVMIXER2();
void LOADBUFF2();
void SAVEBUFF2();
void ENVSETUP2();
void FILTER2();

// ENVMIXER2's state between its setup commands, named after the microcode's
// registers.
namespace abi2 {
extern uint16_t env[8];
extern uint32_t s5, s6, t3;
} // namespace abi2

// FILTER2's byte count and coefficient table (an RDRAM offset). The table is
// absent until the first setup command.
constexpr uint32_t FilterWorkSize = 1920;
constexpr uint32_t NoFilterTable = 0xFFFFFFFF;
namespace abi2 {
extern int cnt;
extern uint32_t lutt6;
} // namespace abi2

// ---- ABI 3 (abi3.cpp) ------------------------------------------------------
constexpr uint32_t Abi3Base = 0x4F0;
constexpr uint32_t Abi3Samples = 184;

void DISABLE();
void ADPCM3();
void CLEARBUFF3();
void ENVMIXER3();
void LOADBUFF3();
void RESAMPLE3();
void SAVEBUFF3();
void MP3ADDY();
void SETVOL3();
void DMEMMOVE3();
void LOADADPCM3();
void MIXER3();
void INTERLEAVE3();
void WHATISTHIS();
void SETLOOP3();

extern uint32_t setaddr;

// ---- MP3 synthesis (mp3.cpp) -------------------------------------------------
void MP3();
void InnerLoop();
void MP3AB0();

extern uint8_t mp3data[0x1000];
// The synthesis's offsets and its matrixed values between calls.
namespace mp3 {
extern uint32_t t4, t5, t6, inPtr, outPtr;
extern int32_t v[32];
} // namespace mp3
extern const std::array<int16_t, 1056> DeWindowLUT;
// Coefficient D[i] (i = 0..511) of the ISO/IEC 11172-3 synthesis window, times 65536.
int32_t SynthWindowD(unsigned i);
