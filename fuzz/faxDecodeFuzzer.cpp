// Arbitrary bytes as fax-coded rows: the first six bytes choose the coding, width and height,
// the rest is the coded data. The decoder must stay in its buffers and say how many rows it
// decoded; the rows it decoded, encoded again in the same coding, must decode to themselves.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FaxCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6)
        return 0;
    using namespace jbgtiff;
    FaxDecodeParams params;
    const unsigned mode = data[0] % 4;
    params.coding = mode == 0 ? FaxCoding::ModifiedHuffman : mode == 3 ? FaxCoding::T6 : FaxCoding::T4;
    params.twoDimensional = mode == 2;
    params.width = 1 + ((static_cast<std::uint32_t>(data[1]) << 8 | data[2]) % 4096);
    params.height = 1 + ((static_cast<std::uint32_t>(data[3]) << 8 | data[4]) % 2048);
    const std::size_t rowBytes = (params.width + 7) / 8;
    params.stride = rowBytes + data[5] % 3;
    const std::vector<std::uint8_t> coded(data + 6, data + size);
    std::vector<std::uint8_t> rows(params.stride * params.height, 0xA5);
    const FaxDecodeResult result = decodeFax(params, coded.data(), coded.size(), rows.data(), rows.size());
    if (result.rowsDecoded > params.height || result.bytesUsed > coded.size() + 1)
        std::abort();
    if (result.status == FaxStatus::BadArgument || result.status == FaxStatus::NoMemory)
        std::abort();
    // Every row is written: the decoded ones, and white after them.
    for (std::uint32_t y = 0; y < params.height; ++y)
        for (std::size_t i = 0; i < rowBytes; ++i)
            if (rows[y * params.stride + i] == 0xA5 && y >= result.rowsDecoded)
                std::abort();
    if (result.rowsDecoded == 0)
        return 0;
    FaxEncodeParams encode;
    encode.coding = params.coding;
    encode.width = params.width;
    encode.height = result.rowsDecoded;
    encode.stride = params.stride;
    encode.twoDimensional = params.twoDimensional;
    encode.k = 1 + data[5] % 5;
    std::vector<std::uint8_t> again;
    if (encodeFax(encode, rows.data(), rows.size(), again) != FaxStatus::Ok)
        std::abort();
    FaxDecodeParams back = params;
    back.height = result.rowsDecoded;
    std::vector<std::uint8_t> rowsAgain(rows.size(), 0);
    const FaxDecodeResult second = decodeFax(back, again.data(), again.size(), rowsAgain.data(), rowsAgain.size());
    if (second.status != FaxStatus::Ok || second.rowsDecoded != result.rowsDecoded)
        std::abort();
    const std::uint8_t keep = static_cast<std::uint8_t>(0xFF << ((8 - params.width % 8) % 8));
    for (std::uint32_t y = 0; y < result.rowsDecoded; ++y) {
        const std::uint8_t* a = rows.data() + y * params.stride;
        const std::uint8_t* b = rowsAgain.data() + y * params.stride;
        if (std::memcmp(a, b, rowBytes - 1) != 0 || (a[rowBytes - 1] & keep) != (b[rowBytes - 1] & keep))
            std::abort();
    }
    return 0;
}
