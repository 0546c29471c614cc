// Bytes of the stream for each coding choice over the images given on the command line: the
// default, the two-line template, and AT ranges MX 0, 16 and 127 for either template. The
// choices are set on the encoder record after set-up, as the save's settings will set them.
//   EncoderChoices [--keep DIR] IMAGE.pbm ...
// prints one line per image: name, then bytes per choice; --keep leaves each stream in DIR as
// NAME.CHOICE.jbg, for a checker to read.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "EncoderInternal.h"
#include "EncoderTestImages.h"
#include "JbgFilterInternal.h"
#include "SaveLines.h"

using namespace encodertest;

namespace {

struct Choice {
    const char* name;
    bool twoLine;
    std::uint8_t MX;
};

const Choice choices[] = {
    {"default", false, 8},       {"two-line", true, 8}, {"three MX0", false, 0}, {"three MX16", false, 16},
    {"three MX127", false, 127}, {"two MX0", true, 0},  {"two MX16", true, 16},  {"two MX127", true, 127},
};

long long bytesWith(const TestImage& image, const Choice& c, const std::string& outPath)
{
    KernelBitmap* bitmap = makeBitmap(image);
    if (bitmap == nullptr)
        return -1;
    std::uint32_t size[2] = {0, 0};
    SaveRequest request = saveRequest(outPath.c_str(), bitmap, FormatJbigFile, 0, size);
    JbgEncoder encoder{};
    int status = setupEncoderForRequest(&encoder, &request);
    if (jbgIsOk(status)) {
        if (c.twoLine)
            encoder.options |= OptionLRLTWO;
        encoder.MX = c.MX;
        status = saveWithEncoder(&request, &encoder);
    }
    kernelDestroyBitmap(bitmap);
    if (!jbgIsOk(status))
        return status;
    std::FILE* f = std::fopen(outPath.c_str(), "rb");
    if (f == nullptr)
        return -1;
    std::fseek(f, 0, SEEK_END);
    const long long bytes = std::ftell(f);
    std::fclose(f);
    return bytes;
}

}   // namespace

int main(int argc, char** argv)
{
    std::printf("image");
    for (const Choice& c : choices)
        std::printf("\t%s", c.name);
    std::printf("\n");
    const std::string outPath = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
                                "/encoder-choices-" + std::to_string(static_cast<long long>(getpid())) + ".jbg";
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--keep" && i + 1 < argc) {
            keep = argv[++i];
            continue;
        }
        const TestImage image = readNetpbm(argv[i]);
        std::string name = argv[i];
        name = name.substr(name.find_last_of('/') + 1);
        std::printf("%s", name.c_str());
        for (const Choice& c : choices) {
            std::string choiceName = c.name;
            for (char& ch : choiceName)
                ch = ch == ' ' ? '-' : ch;
            const std::string path = keep.empty() ? outPath : keep + "/" + name + "." + choiceName + ".jbg";
            std::printf("\t%lld", bytesWith(image, c, path));
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::remove(outPath.c_str());
    return 0;
}
