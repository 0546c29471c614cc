// A host of the installed filter module: loads it, encodes a small page from memory and
// decodes it again, and checks that the pixels came back.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jbgfilter/JbgFilter.h>

#ifndef HOST_MODULE_PATH
#define HOST_MODULE_PATH ""
#endif

int main(int argc, char** argv)
{
    // A path on the command line wins over the one compiled in.
    const char* path = argc > 1 ? argv[1] : HOST_MODULE_PATH;
    FilterModule module{};
    char reason[256] = {0};
    // Only a return of 1 counts as loaded. The zeroed reason keeps the message a valid string even
    // if nothing is written to it.
    if (kernelLoadFilter(path, &module, reason, sizeof reason) != 1) {
        std::fprintf(stderr, "host: cannot load %s: %s\n", path, reason);
        return 1;
    }
    const int width = 64, height = 40;
    const std::size_t rowBytes = (width + 31) / 32 * 4;   // memory rows are padded to 4 bytes
    std::vector<std::uint8_t> image(rowBytes * height, 0);
    // Blocks of 5 by 3 pixels put edges inside bytes. At y = 0, x = 10 gives 10 / 5 = 2, which is
    // even, so byte 1 gets 0x80 >> 2 = 0x20.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((x / 5 + y / 3) % 2 == 0)
                image[std::size_t(y) * rowBytes + std::size_t(x / 8)] |= std::uint8_t(0x80 >> (x % 8));
    BufferImageHeader header{0, width, height, 0, 1};
    std::vector<std::uint8_t> stream(20 + 65536);
    // Goes in as the capacity, not counting the extra 20 bytes of the buffer, and is then used as
    // the stream length for decoding.
    std::uint32_t size = 65536;
    int status = module.fltSaveBuffer(
        reinterpret_cast<std::intptr_t>(image.data()), reinterpret_cast<std::intptr_t>(&header),
        reinterpret_cast<std::intptr_t>(stream.data()), reinterpret_cast<std::intptr_t>(&size), 0, 0, 0, 0, 0);
    if (status != JbgOk) {
        std::fprintf(stderr, "host: fltSaveBuffer gave %d\n", status);
        return 1;
    }
    // Decoded lines carry no padding to 4 bytes. Plain division is enough only while width is a
    // multiple of 8.
    const std::size_t lineBytes = width / 8;
    std::vector<std::uint8_t> lines(lineBytes * height, 0);
    status = module.fltLoadBuffer(reinterpret_cast<std::intptr_t>(stream.data()), static_cast<std::intptr_t>(size),
                                  reinterpret_cast<std::intptr_t>(lines.data()), 0, width, height, 0, 0, 0);
    if (status != JbgOk) {
        std::fprintf(stderr, "host: fltLoadBuffer gave %d\n", status);
        return 1;
    }
    // Rows are compared one by one because the two strides are computed differently, though both
    // are 8 bytes at width 64.
    for (int y = 0; y < height; ++y)
        if (std::memcmp(lines.data() + std::size_t(y) * lineBytes, image.data() + std::size_t(y) * rowBytes,
                        lineBytes) != 0) {
            std::fprintf(stderr, "host: line %d differs after the round trip\n", y);
            return 1;
        }
    // The function pointers in module are called up to here, so unloading has to come after the
    // last of them.
    kernelUnloadFilter(&module);
    std::printf("host: %u bytes, round trip exact\n", size);
    return 0;
}
