// The block being compiled: its section graph and the analysis that builds it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cpu/opcode.h"
#include "recompiler/regcache.h"

// How a section is left (BLOCK_SECTION::EndKind).
enum SECTION_END {
    END_EXIT_AT = 0,    // before EndPC, which runs elsewhere (a branch the interpreter takes)
    END_BRANCH = 1,     // through the branch at EndPC and its paths
    END_EXIT_AFTER = 2, // after EndPC, without completing a jump
};

// What a section's last walk started from (by SectionID): a walk from the
// same constants, in or out of a loop, finds the same link states again.
struct FILL_KEY {
    bool Valid;
    int InLoop;
    int GprState[32];
    MIPS_DWORD GprValue[32];
};

// The block being compiled (Pass.BlockInfo, codegen.h).
struct BLOCK_STATE {
    uint32_t BlockStartPC = 0;
    uint8_t *BlockCode = nullptr;
    uint32_t SectionCount = 0;
    BLOCK_SECTION RootSection;
    std::vector<std::unique_ptr<BLOCK_SECTION>> Sections; // every section but the root
    // The analysis's own: MIPS words in the sections so far, the walks'
    // starting points, the last mark handed out.
    uint32_t Words = 0;
    std::vector<FILL_KEY> FillKeys;
    uint32_t TestCounter = 0;
};

uint32_t GetNewTestValue();
bool EndsBlock(OPCODE op);
void InitilzeSection(BLOCK_SECTION *s, BLOCK_SECTION *parent, uint32_t startPC, uint32_t id);
void AddParent(BLOCK_SECTION *s, BLOCK_SECTION *parent);
void CreateSectionLinkage(BLOCK_SECTION *s);
void FillSectionInfo(BLOCK_SECTION *s);
BLOCK_SECTION *ExistingSection(BLOCK_SECTION *s, uint32_t pc, uint32_t test);
void DetermineLoop(BLOCK_SECTION *s, uint32_t test, uint32_t test2, uint32_t testID);
void InheritConstants(BLOCK_SECTION *s);
void FixConstants(BLOCK_SECTION *s, uint32_t test, int *changed);
// Builds the graph of the block at pc into BlockInfo, marks its loops,
// settles its constants and counts the paths into every section.
void AnalyseBlock(uint32_t pc);
