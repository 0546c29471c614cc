/* Decodes a bi-level JBIG file into a PBM image, as a plain C host of the filter module does it:
 * load the module, ask fltInfo for the size, create a bitmap of that size, and let fltLoad fill it
 * through the kernel's line callback.
 *
 *   decode-to-pbm IN.jbg OUT.pbm
 *
 * The module is the one the example was built against, or the file named by JBIG_FILTER_MODULE. */
#include <jbgfilter/JbgFilter.h>

#include <stdio.h>
#include <stdlib.h>

#ifndef JBGFILTER_MODULE_PATH
#define JBGFILTER_MODULE_PATH "jbgfilter.so"
#endif

/* The sizes a progressive file holds, smallest first, printed for the curious. */
static int printLayers(const FilterModule* module, const char* fileName)
{
    int32_t count = 0;
    SizePair* pairs;
    EnumRequest request = {0};
    int status;
    int32_t i;
    request.fileName = fileName;
    request.countWord = &count;
    status = module->fltEnumDimensions(&request); /* the count alone first */
    if (!jbgIsOk(status))
        return status;
    pairs = calloc((size_t)count, sizeof *pairs);
    if (pairs == NULL)
        return JbgErrNoMemory;
    request.sizePairs = pairs;
    status = module->fltEnumDimensions(&request);
    if (jbgIsOk(status)) {
        printf("%s: %ld layer(s):", fileName, (long)count);
        for (i = 0; i < count; ++i)
            printf(" %lux%lu", (unsigned long)pairs[i].width, (unsigned long)pairs[i].height);
        printf("\n");
    }
    free(pairs);
    return status;
}

/* Writes the bitmap as a binary PBM: at one bit per pixel the kernel keeps 1 for black, most
 * significant bit first, and rows without padding, which is the PBM layout. */
static int writePbm(KernelBitmap* bitmap, const char* fileName)
{
    uint32_t y;
    int ok;
    FILE* out = fopen(fileName, "wb");
    if (out == NULL)
        return 0;
    ok = fprintf(out, "P4\n%lu %lu\n", (unsigned long)bitmap->width, (unsigned long)bitmap->height) > 0;
    for (y = 0; ok && y < bitmap->height; ++y)
        ok = fwrite(kernelBitmapRow(bitmap, y), 1, bitmap->bytesPerRow, out) == bitmap->bytesPerRow;
    return fclose(out) == 0 && ok;
}

static int decode(const FilterModule* module, const char* inName, const char* outName)
{
    FileInfoRecord info = {0};
    InfoRequest infoRequest = {0};
    LoadOptions loadOptions = {0};
    LoadRequest loadRequest = {0};
    KernelBitmap* bitmap;
    int status;
    int32_t handle = kernelOpen(inName, KernelOpenRead, KernelPermissionRead);
    if (handle < 0) {
        fprintf(stderr, "decode-to-pbm: cannot open %s\n", inName);
        return 1;
    }
    /* fltInfo reads from a file the host opened, and leaves it open for the host to close. */
    infoRequest.fileHandle = handle;
    infoRequest.fileInfo = &info;
    status = module->fltInfo(&infoRequest);
    kernelClose(handle);
    if (!jbgIsOk(status)) {
        fprintf(stderr, "decode-to-pbm: %s: %s (fltInfo gave %d)\n", inName, kernelStatusText(status), status);
        return 1;
    }
    if (info.bitsPerPixel != 1) {
        fprintf(stderr, "decode-to-pbm: %s has %ld bits per pixel; a PBM holds one\n", inName, (long)info.bitsPerPixel);
        return 1;
    }
    status = printLayers(module, inName);
    if (!jbgIsOk(status)) {
        fprintf(stderr, "decode-to-pbm: %s: %s (fltEnumDimensions gave %d)\n", inName, kernelStatusText(status),
                status);
        return 1;
    }

    bitmap = kernelCreateBitmap(info.width, info.height, info.bitsPerPixel);
    if (bitmap == NULL) {
        fprintf(stderr, "decode-to-pbm: no memory for %lux%lu pixels\n", (unsigned long)info.width,
                (unsigned long)info.height);
        return 1;
    }
    /* The module opens and closes the file itself; kernelLoadLine copies each line into the bitmap.
     * Passes of a progressive file arrive smallest first, and the full-size one comes last. */
    info.formatCode = FormatJbigFile;
    loadRequest.fileName = inName;
    loadRequest.bitmap = bitmap;
    loadRequest.lineCallback = kernelLoadLine;
    loadRequest.fileInfo = &info;
    loadRequest.loadOptions = &loadOptions;
    status = module->fltLoad(&loadRequest);
    if (!jbgIsOk(status)) {
        fprintf(stderr, "decode-to-pbm: %s: %s (fltLoad gave %d)\n", inName, kernelStatusText(status), status);
        kernelDestroyBitmap(bitmap);
        return 1;
    }
    if (!writePbm(bitmap, outName)) {
        fprintf(stderr, "decode-to-pbm: cannot write %s\n", outName);
        kernelDestroyBitmap(bitmap);
        return 1;
    }
    kernelDestroyBitmap(bitmap);
    return 0;
}

int main(int argc, char** argv)
{
    FilterModule module = {0};
    char reason[256] = {0};
    const char* modulePath = getenv("JBIG_FILTER_MODULE");
    int result;
    if (argc != 3) {
        fprintf(stderr, "usage: decode-to-pbm IN.jbg OUT.pbm\n");
        return 2;
    }
    if (modulePath == NULL || modulePath[0] == '\0')
        modulePath = JBGFILTER_MODULE_PATH;
    if (kernelLoadFilter(modulePath, &module, reason, sizeof reason) != 1) {
        fprintf(stderr, "decode-to-pbm: cannot load %s: %s\n", modulePath, reason);
        return 1;
    }
    result = decode(&module, argv[1], argv[2]);
    kernelUnloadFilter(&module);
    return result;
}
