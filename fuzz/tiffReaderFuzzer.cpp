// Arbitrary bytes as a TIFF file: the reader must open or refuse it with a status, and read
// every page it lists within the budget, without a read or write outside its buffers. The
// input is copied to a buffer of its exact size, so that a read past its end is caught.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Tiff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> file(data, data + size);
    jbgtiff::TiffLimits limits;
    limits.maxMemory = std::uint64_t{16} << 20;
    limits.maxPages = 64;
    jbgtiff::TiffReader reader;
    if (!reader.open(file.data(), file.size(), limits).ok())
        return 0;
    for (std::size_t p = 0; p < reader.pageCount(); ++p) {
        jbgtiff::TiffImage image;
        const jbgtiff::TiffResult result = reader.readPage(p, image);
        if (result.ok() || result.status == jbgtiff::TiffStatus::Incomplete) {
            // What a page promises must be what it holds.
            if (image.rawStrips.empty() && image.data.size() != image.stride * image.height)
                std::abort();
            if (image.rowsDecoded > image.height)
                std::abort();
        } else if (result.message.empty()) {
            std::abort();   // every refusal says why
        }
    }
    return 0;
}
