// The run-length and mode code words of T.4 and T.6, as bit strings, and the lookup tables
// built from them. The decoder and the encoder read the same lists, so a code can differ from
// the recommendation only on both sides at once; the tests check the lists against other writers.
#pragma once

#include <cstdint>

namespace jbgtiff::faxtables {

struct RunCode {
    std::uint16_t run;
    const char* bits;
};

// Terminating codes, run 0 to 63 in order.
extern const char* const WhiteTerminating[64];
extern const char* const BlackTerminating[64];
// Make-up codes, run 64 to 1728 in steps of 64.
extern const char* const WhiteMakeUp[27];
extern const char* const BlackMakeUp[27];
// Make-up codes for 1792 to 2560, the same for both colours.
extern const char* const SharedMakeUp[13];

constexpr std::uint16_t MaxMakeUp = 2560;

// A code as an encoder writes it: the bits right-aligned, and their count.
struct Code {
    std::uint16_t bits;
    std::uint8_t length;
};

Code parseCode(const char* bits);

// What a decoder finds in the next LookupBits bits of the stream.
constexpr int LookupBits = 13;
constexpr std::int16_t RunInvalid = -1;   // no code starts so (or only a longer, unknown one)
constexpr std::int16_t RunEol = -2;       // 000000000001
struct RunEntry {
    std::int16_t run;   // 0..2560, or RunInvalid / RunEol
    std::uint8_t length;
};

// Two-dimensional modes; ModeVertical0 + d for a vertical offset d of -3..3.
enum : std::int8_t {
    ModeInvalid = 0,
    ModePass,
    ModeHorizontal,
    ModeExtension,   // 0000001 and three bits: uncompressed mode among others
    ModeVerticalLeft3,
    ModeVerticalLeft2,
    ModeVerticalLeft1,
    ModeVertical0,
    ModeVerticalRight1,
    ModeVerticalRight2,
    ModeVerticalRight3,
};
constexpr int ModeLookupBits = 7;
struct ModeEntry {
    std::int8_t mode;
    std::uint8_t length;
};

struct Tables {
    RunEntry white[1 << LookupBits];
    RunEntry black[1 << LookupBits];
    ModeEntry modes[1 << ModeLookupBits];
    Code whiteTerm[64], blackTerm[64];
    Code whiteMakeUp[40], blackMakeUp[40];   // index run / 64 - 1, 1..40 (64..2560)
    Code mode[11];                           // by the mode values above
    Code eol;
};

// Built once, on first use; safe from several threads.
const Tables& tables();

}   // namespace jbgtiff::faxtables
