// The JBIG stream format and what both sides read of it: status codes, the 20-byte header and
// its checks, marker segments, the size helpers, the probability tables, and the resolution-
// reduction and deterministic-prediction tables. The coder and sink records live beside their
// code (ArithDecoding.h, ArithEncoding.h, OutputSink.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "JbgResult.h"
#include "JbgStatus.h"
#include "JbgStreamFacts.h"
#include "Kernel.h"

// Source-module name passed with every allocation and release of the codec.
#define JBG_TOOLS_MODULE L"Common\\JBGTOOLS"

// The codec's allocation wrapper: every block carries this module's name and the caller's line.
#define jbgToolsAllocate(count, size) kernelAllocate((count), (size), __LINE__, JBG_TOOLS_MODULE)
#define jbgToolsRelease(block) kernelRelease((block), __LINE__, JBG_TOOLS_MODULE)

// ---------------------------------------------------------------------------------------------
// Bi-level image header (BIH)

constexpr std::size_t BIHSize = JbgHeaderBytes;

// Order byte.
constexpr std::uint8_t OrderHITOLO = JbgOrderHITOLO;
constexpr std::uint8_t OrderSEQ = JbgOrderSEQ;
constexpr std::uint8_t OrderILEAVE = JbgOrderILEAVE;
constexpr std::uint8_t OrderSMID = JbgOrderSMID;

// Options byte.
constexpr std::uint8_t OptionLRLTWO = JbgOptionLRLTWO;
constexpr std::uint8_t OptionVLENGTH = JbgOptionVLENGTH;
constexpr std::uint8_t OptionTPDON = JbgOptionTPDON;
constexpr std::uint8_t OptionTPBON = JbgOptionTPBON;
constexpr std::uint8_t OptionDPON = JbgOptionDPON;
constexpr std::uint8_t OptionDPPRIV = JbgOptionDPPRIV;
constexpr std::uint8_t OptionDPLAST = JbgOptionDPLAST;

// Size of the private deterministic-prediction table that may follow the header.
constexpr std::size_t PrivateDPTableSize = JbgPrivateTableBytes;

// The parsed header, fields in stream order.
struct JbgHeader {
    std::uint8_t DL;
    std::uint8_t D;
    std::uint8_t P;
    std::uint8_t fill;
    std::uint32_t XD;
    std::uint32_t YD;
    std::uint32_t L0;
    std::uint8_t MX;
    std::uint8_t MY;
    std::uint8_t order;
    std::uint8_t options;
};

// Big-endian helpers for stream numbers.
inline std::uint32_t readBigEndian32(const std::uint8_t* bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

inline void writeBigEndian32(std::uint8_t* bytes, std::uint32_t value)
{
    bytes[0] = static_cast<std::uint8_t>(value >> 24);
    bytes[1] = static_cast<std::uint8_t>(value >> 16);
    bytes[2] = static_cast<std::uint8_t>(value >> 8);
    bytes[3] = static_cast<std::uint8_t>(value);
}

// Splits 20 header bytes into their fields; no check.
JbgHeader parseHeader(const std::uint8_t* bih);
// Lays the fields out as 20 header bytes.
void formatHeader(const JbgHeader& header, std::uint8_t* bih);

// JbgOk when the 20 bytes are an acceptable header, JbgErrNotJbig otherwise.
JbgResult validateHeader(const std::uint8_t* bih);

// ---------------------------------------------------------------------------------------------
// Marker segments

constexpr std::uint8_t MarkerESC = 0xFF;
constexpr std::uint8_t MarkerSTUFF = 0x00;
constexpr std::uint8_t MarkerRESERVE = 0x01;
constexpr std::uint8_t MarkerSDNORM = 0x02;
constexpr std::uint8_t MarkerSDRST = 0x03;
constexpr std::uint8_t MarkerABORT = 0x04;
constexpr std::uint8_t MarkerNEWLEN = 0x05;
constexpr std::uint8_t MarkerATMOVE = 0x06;
constexpr std::uint8_t MarkerCOMMENT = 0x07;

// The walk over marker segments and stripe data: from a marker segment, the byte behind it;
// from stripe data, the next marker; null where the walk cannot go on.
const std::uint8_t* nextSegment(const std::uint8_t* position, std::size_t available);

// Loop positions (0 = outermost) of the stripe, layer and plane counters for each value of
// (order AND 7); 255 marks the two orders that are not allowed.
constexpr int StripeLoop = 0;
constexpr int LayerLoop = 1;
constexpr int PlaneLoop = 2;
extern const std::uint8_t stripeOrderTable[8][3];

// ---------------------------------------------------------------------------------------------
// Size helpers

// Bytes of a packed line of `width` pixels (one bit each, padded to a whole byte), without
// wrapping for any 32-bit width.
inline std::size_t packedLineBytes(std::uint64_t width)
{
    return static_cast<std::size_t>((width + 7) >> 3);
}

// The size rules hosts see too (JbgStreamFacts.h), under the codec's names and compiled once
// here, so that the hot paths that size layers keep a call rather than growing the rule inline.
// ceil(a / 2^b); 1 of any non-zero a for shifts of 32 and more.
std::uint32_t ceilShift(std::uint32_t a, unsigned b);
// How many times to halve a size a to reach a requested size b (the size-to-layer rule).
int halvingCount(double a, double b);
// The largest k >= 0 with 2^(k+3) <= a; 0 below 16.
int layerCountForSize(std::int64_t a);
// The plane counts a stream may carry and the module codes: 1 to 8, 12, 16, 24 and 32.
bool isSupportedPlaneCount(unsigned planes);

// ---------------------------------------------------------------------------------------------
// Probability estimation

constexpr int ProbStateCount = 113;
constexpr std::uint8_t MpsBit = 0x80;
constexpr std::uint8_t StateMask = 0x7F;

extern const std::uint16_t ProbQe[ProbStateCount];
extern const std::uint8_t ProbNextMps[ProbStateCount];
extern const std::uint8_t ProbNextLps[ProbStateCount];   // bit 7: SWTCH

constexpr std::size_t ContextCount = 4096;

// ---------------------------------------------------------------------------------------------
// Arithmetic decoder

// ---------------------------------------------------------------------------------------------
// Resolution-reduction and deterministic-prediction tables

constexpr std::size_t ResolutionReductionSize = 4096;
constexpr std::size_t DPTableSize = 6912;
constexpr std::size_t DPPhaseStart[4] = {0, 256, 768, 2816};

// 4096 entries, 0 or 1, indexed as the reduction index defines.
extern const std::uint8_t ResolutionReductionTable[ResolutionReductionSize];
// 6912 entries, 0, 1 or 2 (not predictable), derived from the reduction table.
const std::uint8_t* defaultDPTable();

// Bit reversal inside bytes (format code 271).
extern const std::uint8_t BitReversalTable[256];
void reverseBitsInBytes(std::uint8_t* buffer, std::int64_t count);
