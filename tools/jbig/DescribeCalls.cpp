// fltInfo and fltEnumDimensions: what a file holds, without decoding it.
#include "ModuleCalls.h"
#include <jbgfilter/JbgStreamFacts.h>
#include <jbghost/PackedLines.h>

namespace jbigtool {

// The handle is opened here and closed whether or not the module succeeds, so the returned status
// is the module's own, except when the open fails. `info` is cleared first and so holds no earlier
// file's values on that path.
int callInfo(const FilterModule& module, const std::string& name, std::uint32_t wantWidth, std::uint32_t wantHeight,
             FileInfoRecord& info)
{
    info = FileInfoRecord{};
    const std::int32_t handle = kernelOpen(name.c_str(), KernelOpenRead, KernelPermissionRead);
    if (handle == -1)
        return JbgErrOpen;
    InfoRequest request{handle, &info, wantWidth, wantHeight};
    const int status = module.fltInfo(&request);
    kernelClose(handle);
    return status;
}

std::vector<SizePair> layerSizes(const FilterModule& module, const std::string& name, const StreamFacts& facts,
                                 std::uint32_t height, bool& fromHeader)
{
    std::int32_t count = 0;
    EnumRequest countRequest{name.c_str(), nullptr, &count};
    fromHeader = true;
    // The first call passes no array and only learns the count. A count other than the header's D
    // + 1 is treated like a failed call, and the sizes are then computed.
    if (jbgIsOk(module.fltEnumDimensions(&countRequest)) && count == facts.D + 1) {
        std::vector<SizePair> pairs(static_cast<std::size_t>(count));
        EnumRequest request{name.c_str(), pairs.data(), &count};
        if (jbgIsOk(module.fltEnumDimensions(&request))) {
            fromHeader = false;
            return pairs;
        }
    }
    std::vector<SizePair> pairs;
    // Lowest layer first: XD 640 with D 2 gives widths 160, 320, 640.
    for (unsigned d = 0; d <= facts.D; ++d)
        pairs.push_back({jbgCeilShift(facts.XD, facts.D - d), jbgCeilShift(height, facts.D - d)});
    return pairs;
}

}   // namespace jbigtool
