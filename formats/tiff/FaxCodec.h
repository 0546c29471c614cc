// The bi-level fax codings that TIFF files carry: Modified Huffman (TIFF compression 2), T.4
// one- and two-dimensional (compression 3) and T.6 (compression 4). Rows are packed 1-bit
// pixels, 1 = black, most significant bit first, each row padded to whole bytes; Photometric
// and FillOrder belong to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jbgtiff {

enum class FaxCoding {
    ModifiedHuffman,   // one-dimensional rows, each starting on a byte, no EOL
    T4,                // rows after EOLs, one- or two-dimensional as the tag bit says
    T6,                // two-dimensional rows against the row above, no EOL, perhaps EOFB at the end
};

enum class FaxStatus {
    Ok,
    Truncated,     // the data ended (or an end-of-page mark came) before the last row
    DamagedRows,   // every row came, but some were damaged or ended early at an EOL (T.4 only):
                   // each is kept as far as it came, white after that
    Corrupt,       // a code that no coding has, or a run past the row's end
    Unsupported,   // uncompressed mode, which no writer we know of uses
    BadArgument,   // a size of zero, a buffer too small, a width beyond what we accept
    NoMemory,      // the working change lists (8 bytes a pixel of width) could not be had
};

const char* faxStatusText(FaxStatus status);

// Widest row accepted: beyond it a row's change list alone would be hundreds of megabytes.
constexpr std::uint32_t FaxMaxWidth = std::uint32_t{1} << 24;

struct FaxDecodeParams {
    FaxCoding coding = FaxCoding::T6;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;        // bytes from one row to the next in the output, at least (width + 7) / 8
    bool twoDimensional = false;   // T.4: each EOL is followed by a bit saying how its row is coded
};

struct FaxDecodeResult {
    FaxStatus status = FaxStatus::Ok;
    std::uint32_t rowsDecoded = 0;   // rows taken from the data; the rows after them are white
    std::uint32_t rowsDamaged = 0;   // T.4 rows among them that damage or an early EOL cut short
    std::size_t bytesUsed = 0;       // bytes of the data the decoded rows took, rounded up
};

// Decodes into `rows` (height * stride bytes). A damaged or short stream still leaves every
// decoded row in place, and every row after them white, so that the caller can show what came
// through and say how much.
FaxDecodeResult decodeFax(const FaxDecodeParams& params, const std::uint8_t* data, std::size_t size, std::uint8_t* rows,
                          std::size_t rowsSize);

struct FaxEncodeParams {
    FaxCoding coding = FaxCoding::T6;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
    // T.4 only: rows are coded two-dimensionally, and every k-th row one-dimensionally (k >= 1;
    // 1 means every row one-dimensional, 0 means only the first).
    bool twoDimensional = false;
    std::uint32_t k = 4;
    bool alignEol = false;   // T.4: zero fill bits before each EOL so that it ends on a byte
    bool endMark = true;     // T.6: EOFB after the last row; T.4: nothing (TIFF carries no RTC)
};

// Appends the coded rows to `out`; BadArgument for a size the decoder would refuse.
FaxStatus encodeFax(const FaxEncodeParams& params, const std::uint8_t* rows, std::size_t rowsSize,
                    std::vector<std::uint8_t>& out);

}   // namespace jbgtiff
