// The memory a conversion may use (--max-memory), and what a conversion needs, foreseen from
// the header before the module is called.
#pragma once

#include <cstdint>
#include <string>

#include "Image.h"
#include "Reporter.h"
#include "StreamHeader.h"

namespace jbigtool {

constexpr std::uint64_t DefaultMemoryBudget = std::uint64_t(1) << 30;
constexpr std::uint64_t DefaultOutputLimit = std::uint64_t(4) << 30;

// "0", "4096", "512K", "64M", "2G" (powers of 1024). False for anything else.
bool parseMemorySize(const std::string& text, std::uint64_t& bytes);

// The budget of each conversion, 0 for none; set once, before the conversions start.
void setMemoryBudget(std::uint64_t bytes);
std::uint64_t memoryBudget();

// The refusal of a conversion needing `need` bytes, when that is over the budget. A file whose
// need fits the budget takes it from the process's pool (below) and may have to start again.
Outcome checkMemoryNeed(const std::string& input, std::uint64_t need);

// The budget is the process's, however many files are converted at once: each file holds a
// share of one pool, grown as what it will hold becomes known (the bytes of a whole read, the
// foreseen need of its conversion) and given back when the file is done. A file that holds a
// share never waits for more, so that no two files can wait for each other: when the pool cannot
// grow its share, it gives back what it holds (thrown as StartAgain, past the failure handling)
// and starts again once the pool has room for the share it learned it needs. Files start in
// turn, so that one waiting for a large share is not overtaken for ever.
struct StartAgain {
    std::uint64_t share;   // what the file is known to need from its start
};

// One file's share, from the time it starts until it is done, on the thread that converts it.
// Waits, holding nothing, until `share` fits beside what the other files hold.
class PoolShare {
public:
    explicit PoolShare(std::uint64_t share);
    ~PoolShare();
    PoolShare(const PoolShare&) = delete;
    PoolShare& operator=(const PoolShare&) = delete;
};

// Grows this thread's share to `bytes` when they fit the pool, or throws StartAgain; nothing
// without a share on the thread (a command that is no conversion) or without a budget.
void holdFromPool(std::uint64_t bytes);

// The bytes of the rows of the picture `description` describes as a raw netpbm file (PBM's packed
// rows for a bi-level one): the measure of a decode's output whatever format it is written in.
std::uint64_t rawNetpbmBytes(const Image& description);

// The refusal of a decode of `size` ("40x300 with 4 planes") whose outputs would take `need`
// bytes, when that is over `limit` (0: none).
Outcome checkOutputNeed(const std::string& input, const std::string& size, std::uint64_t need, std::uint64_t limit);

// Whether every layer of the stream is complete before the next one begins: the layer loop is
// the outermost of the order (ILEAVE without SEQ), or the plane loop outside it has one plane.
bool layersOneAfterAnother(const StreamFacts& facts);

// Whether the decoder keeps coded stripes until the layer below them is decoded: those of every
// progressive stream whose layers come highest first (HITOLO). In every other order a stripe
// comes after the stripes it depends on.
bool keepsCodedStripes(const StreamFacts& facts);

// The coded stripes kept grow with the data read, never with a header's claim: frames of a few
// bytes a stripe and a doubling of capacity keep them within this many times the file's size,
// beside a first buffer of 256 bytes for each plane and layer that the contexts' allowance covers.
constexpr std::uint64_t KeptStripesPerFileByte = 6;

// What a decode holds at most: the module's decoder (whole planes where the stream's order or
// its layers need them, a stripe of each plane otherwise; where the layers are one after
// another, the layer delivered and the one below it, otherwise a buffer of each layer up to the
// one delivered; the coded stripes it keeps), the
// stream when it is kept, and the tool's copy of the picture, its passes and its file where they
// are not written row by row.
struct DecodeNeed {
    StreamFacts facts;
    std::uint32_t height = 0;        // the height the decoder sets up for
    unsigned targetLayer = 0;        // the layer delivered, 0 the smallest
    std::uint32_t targetWidth = 0;   // the layer written
    std::uint32_t targetHeight = 0;
    bool keepsStream = false;        // the stream's bytes stay held while decoding
    bool inMemory = false;           // fltLoadBuffer: the module hands back the whole picture
    bool rowsToFile = false;         // rows go straight into the output file
    std::uint64_t passLines = 0;     // packed lines of the passes kept for pass files
    std::uint64_t pictureFile = 0;   // an output made whole in memory before it is written
};
std::uint64_t decodeNeed(const DecodeNeed& need);

// What the tool holds while it reads a picture whole, before the module is called: the file's
// bytes, what its reader keeps besides (`readerBytes`: a PNG's rows), and the picture's samples of
// two bytes each; then the samples and the bit planes made of them, `planes` at most.
std::uint64_t wholeReadNeed(const Image& description, std::uint64_t fileBytes, std::uint64_t readerBytes, int planes);

// What an encode holds at most while the module works: the module's encoder (the layers below
// the full one in full, a stripe window of each plane) and what the tool holds meanwhile (the
// input file, the picture's planes).
struct EncodeNeed {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t planes = 1;
    std::uint32_t layers = 0;
    std::uint64_t held = 0;             // the tool's bytes during the module's work
    bool moduleCopiesPicture = false;   // the module converts the whole picture first
    bool inMemory = false;              // fltSaveBuffer: the stream comes back in memory
};
std::uint64_t encodeNeed(const EncodeNeed& need);

}   // namespace jbigtool
