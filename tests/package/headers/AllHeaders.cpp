// The public headers as a C++11 host includes them, and a few kernel calls through them.
#include <jbgfilter/JbgFilter.h>
#include <jbgfilter/JbgStatus.h>
#include <jbgfilter/JbgStreamFacts.h>
#include <jbgfilter/Kernel.h>
#include <jbgfilter/KernelHost.h>

#include <cstdio>

// Writes one pixel and reads it back through the kernel calls, then checks a few constants and a
// decode plan, and returns 0 only if all of them hold. The calls make the program need a working
// library at link and run time, not just headers that compile.
int main()
{
    KernelBitmap* bitmap = kernelCreateBitmap(16, 4, 8);
    if (bitmap == nullptr) {
        std::fprintf(stderr, "kernelCreateBitmap failed\n");
        return 1;
    }
    kernelSetPixel(bitmap, 3, 1, 200);
    const std::uint32_t pixel = kernelGetPixel(bitmap, 3, 1);
    const std::uint32_t flags = LineFlagFirstPass | LineFlagLastLine;
    const bool named = bitmap->bitOrder == KernelMsbFirst && (flags & LineFlagLastLine) != 0 && jbgIsOk(JbgOk) &&
                       FormatJbigFile == 115;
    // Two halvings take 64 x 1 down to ceil(64 / 4) = 16 by ceil(1 / 4) = 1, exactly the
    // thumbnail's size, so layer 0 must be picked.
    const JbgPlanStream lines = {64, 1, 2};
    const JbgPlanRequest thumbnail = {16, 1, 0, JbgPlanInBuffer};
    const JbgPlan planned = jbgPlanDecode(&lines, &thumbnail);
    const bool plans = planned.layer == 0 && planned.width == 16 && jbgLayersOneAfterAnother(JbgOrderILEAVE, 3) != 0 &&
                       jbgLayersOneAfterAnother(JbgOrderSEQ, 1) == 0;
    kernelDestroyBitmap(bitmap);
    if (pixel != 200 || !named || !plans) {
        std::fprintf(stderr, "pixel (3, 1) or the header's names did not hold\n");
        return 1;
    }
    return 0;
}
