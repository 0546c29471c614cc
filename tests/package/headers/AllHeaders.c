/* The public headers as a C99 host includes them, and a few kernel calls through them. */
#include <jbgfilter/JbgFilter.h>
#include <jbgfilter/JbgStatus.h>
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
    /* Pixel 9 lies in byte 9 / 8 = 1 at bit 9 % 8 = 1 from the top, so that byte must be 0x80 >> 1
       = 0x40. */
    if (pixel != 1 || kernelGetPixel(bitmap, 8, 2) != 0 || kernelBitmapRow(bitmap, 2)[1] != 0x40) {
        fprintf(stderr, "pixel (9, 2) did not come back\n");
        kernelDestroyBitmap(bitmap);
        return 1;
    }
    kernelDestroyBitmap(bitmap);
    if (!jbgIsOk(JbgOk) || jbgIsReady(JbgFailure) || !jbgIsError(JbgErrCorrupt) || !recordsAreNamed()) {
        fprintf(stderr, "the header's names do not hold\n");
        return 1;
    }
    return 0;
}
