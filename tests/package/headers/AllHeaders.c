/* The public headers as a C99 host includes them, and a few kernel calls through them. */
#include <jbgfilter/JbgFilter.h>
#include <jbgfilter/JbgStatus.h>
#include <jbgfilter/JbgStreamFacts.h>
#include <jbgfilter/Kernel.h>
#include <jbgfilter/KernelHost.h>

#include <stdio.h>

/* The records keep their names as plain C type names. */
static int recordsAreNamed(void)
{
    SizePair pair = {8, 9};
    /* Zero initialisation clears every member, so moduleHandle compares equal to NULL in the
       return below without being set here. */
    FilterModule module = {0};
    SaveRequest save = {0};
    /* These assignments make the compiler check the kernel functions against the callback types of
       SaveRequest. */
    save.startCallback = kernelSaveStart;
    save.lineCallback = kernelSaveLine;
    save.finishCallback = kernelSaveFinish;
    module.fltInfo = NULL;
    /* The four line flags must together fill exactly the low four bits. The null pointer under
       sizeof is never followed, because sizeof only needs the type of palette. */
    return pair.width == 8 && module.moduleHandle == NULL && save.startCallback != NULL &&
           (LineFlagFirstPass | LineFlagLastPass | LineFlagFirstLine | LineFlagLastLine) == 0xFu &&
           sizeof(((KernelBitmap*)0)->palette) == KernelMaxPaletteEntries * KernelPaletteEntryBytes;
}

/* The plan as a C host foresees a load: a thumbnail bitmap of a 300-dpi page's layer size gets
 * that layer, the request that the height rule alone lands one layer too high for. */
static int planHolds(void)
{
    const JbgPlanStream page = {51200, 38400, 10};
    const JbgPlanRequest atBitmap = {50, 38, 0, JbgPlanAtBitmap};
    const JbgPlanRequest byHeight = {50, 38, 0, JbgPlanByHeight};
    const JbgPlan aimed = jbgPlanDecode(&page, &atBitmap);
    const JbgPlan byItsHeight = jbgPlanDecode(&page, &byHeight);
    return aimed.layer == 0 && aimed.width == 50 && aimed.height == 38 && byItsHeight.layer == 1 &&
           jbgHalvingCount(1050.0, 1000.0) == 0 && jbgCeilShift(38400, 10) == 38 &&
           jbgPaletteSegmentOffset(JbgOptionDPON | JbgOptionDPPRIV) == 1748u &&
           jbgPaletteSegmentOffset(JbgOptionDPON | JbgOptionDPPRIV | JbgOptionDPLAST) == 20u;
}

int main(void)
{
    KernelBitmap* bitmap = kernelCreateBitmap(16, 4, 1);
    uint32_t pixel;
    if (bitmap == NULL) {
        fprintf(stderr, "kernelCreateBitmap failed\n");
        return 1;
    }
    kernelSetPixel(bitmap, 9, 2, 1);
    pixel = kernelGetPixel(bitmap, 9, 2);
    if (pixel != 1 || kernelGetPixel(bitmap, 8, 2) != 0 || kernelBitmapRow(bitmap, 2)[1] != 0x40) {
        fprintf(stderr, "pixel (9, 2) did not come back\n");
        kernelDestroyBitmap(bitmap);
        return 1;
    }
    kernelDestroyBitmap(bitmap);
    if (!jbgIsOk(JbgOk) || jbgIsReady(JbgFailure) || !jbgIsError(JbgErrCorrupt) || !recordsAreNamed() || !planHolds()) {
        fprintf(stderr, "the header's names do not hold\n");
        return 1;
    }
    return 0;
}
