/* Encodes a PBM image as a progressive JBIG file (several resolution layers, each twice the size
 * of the one before), as a plain C host of the filter module does it: load the module, put the
 * pixels into a kernel bitmap, and let fltSave read them through the kernel's save callbacks.
 *
 *   encode-progressive IN.pbm OUT.jbg [LAYERS]
 *
 * LAYERS (default 3) counts the resolution layers of the file, the full size among them; the
 * module lowers it where the smallest layer would keep fewer than 8 pixels a side, and says so in
 * the request. The module is the one the
 * example was built against, or the file named by JBIG_FILTER_MODULE. */
#include <jbgfilter/JbgFilter.h>

#include <stdio.h>
#include <stdlib.h>

#ifndef JBGFILTER_MODULE_PATH
#define JBGFILTER_MODULE_PATH "jbgfilter.so"
#endif

/* Skips white space and comments between the fields of a PBM header. */
static void skipSeparators(FILE* in)
{
    int c = fgetc(in);
    for (;;) {
        if (c == '#') {
            while (c != '\n' && c != EOF)
                c = fgetc(in);
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            break;
        }
        c = fgetc(in);
    }
    if (c != EOF)
        ungetc(c, in);
}

static int readNumber(FILE* in, unsigned long* value)
{
    skipSeparators(in);
    return fscanf(in, "%lu", value) == 1;
}

/* Reads a PBM image (plain P1 or binary P4) into a new one-bit bitmap, 1 for black as in PBM;
 * null when the file is not one. The caller destroys the bitmap. */
static KernelBitmap* readPbm(const char* fileName)
{
    unsigned long width = 0, height = 0;
    KernelBitmap* bitmap = NULL;
    char magic[3] = {0};
    int ok;
    uint32_t x, y;
    FILE* in = fopen(fileName, "rb");
    if (in == NULL)
        return NULL;
    ok = fread(magic, 1, 2, in) == 2 && magic[0] == 'P' && (magic[1] == '1' || magic[1] == '4') &&
         readNumber(in, &width) && readNumber(in, &height) && width > 0 && height > 0 && width <= 0xFFFFFFFFul &&
         height <= 0xFFFFFFFFul;
    if (ok)
        bitmap = kernelCreateBitmap((uint32_t)width, (uint32_t)height, 1);
    if (bitmap != NULL && magic[1] == '4') {
        fgetc(in); /* the one white-space byte before the pixels */
        for (y = 0; ok && y < bitmap->height; ++y)
            ok = fread(kernelBitmapRow(bitmap, y), 1, bitmap->bytesPerRow, in) == bitmap->bytesPerRow;
    } else if (bitmap != NULL) {
        for (y = 0; ok && y < bitmap->height; ++y)
            for (x = 0; ok && x < bitmap->width; ++x) {
                int c;
                skipSeparators(in);
                c = fgetc(in);
                ok = c == '0' || c == '1';
                if (ok)
                    kernelSetPixel(bitmap, x, y, (uint32_t)(c - '0'));
            }
    }
    fclose(in);
    if (!ok && bitmap != NULL) {
        kernelDestroyBitmap(bitmap);
        bitmap = NULL;
    }
    return bitmap;
}

static int encode(const FilterModule* module, const char* inName, const char* outName, uint32_t layers)
{
    uint32_t requestedSize[2] = {0, 0}; /* 0: the full size */
    SaveRequest request = {0};
    int status;
    KernelBitmap* bitmap = readPbm(inName);
    if (bitmap == NULL) {
        fprintf(stderr, "encode-progressive: %s is not a PBM image this example reads\n", inName);
        return 1;
    }
    /* The kernel's callbacks hand the bitmap's rows to the module and take back what they lent it;
     * the module creates, writes and closes the output file itself. */
    request.fileName = outName;
    request.bitmap = bitmap;
    request.bitsPerPixel = 1;
    request.formatCode = FormatJbigFile;
    request.relayWord1 = FormatJbigFile;
    request.layerCount = layers;
    request.requestedSize = requestedSize;
    request.startCallback = kernelSaveStart;
    request.finishCallback = kernelSaveFinish;
    request.lineCallback = kernelSaveLine;
    status = module->fltSave(&request);
    kernelDestroyBitmap(bitmap);
    if (!jbgIsOk(status)) {
        fprintf(stderr, "encode-progressive: %s: %s (fltSave gave %d)\n", outName, kernelStatusText(status), status);
        return 1;
    }
    printf("%s: %lu resolution layer(s)\n", outName, (unsigned long)request.layerCount);
    return 0;
}

int main(int argc, char** argv)
{
    FilterModule module = {0};
    char reason[256] = {0};
    const char* modulePath = getenv("JBIG_FILTER_MODULE");
    unsigned long layers = 3;
    char* end = NULL;
    int result;
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: encode-progressive IN.pbm OUT.jbg [LAYERS]\n");
        return 2;
    }
    if (argc == 4) {
        layers = strtoul(argv[3], &end, 10);
        if (end == argv[3] || *end != '\0' || layers < 1 || layers > 255) {
            fprintf(stderr, "encode-progressive: LAYERS is a number from 1 to 255\n");
            return 2;
        }
    }
    if (modulePath == NULL || modulePath[0] == '\0')
        modulePath = JBGFILTER_MODULE_PATH;
    if (kernelLoadFilter(modulePath, &module, reason, sizeof reason) != 1) {
        fprintf(stderr, "encode-progressive: cannot load %s: %s\n", modulePath, reason);
        return 1;
    }
    result = encode(&module, argv[1], argv[2], (uint32_t)layers);
    kernelUnloadFilter(&module);
    return result;
}
