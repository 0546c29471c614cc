/* Writes a fax page line by line, as a scanner driver does that learns the page length only
 * when the paper runs out: the module is asked for the fax profile with the height at the end,
 * and the line callback answers JbgEndOfImage at the first line the scanner does not have.
 *
 *   fax-stream IN.pbm OUT.jbg
 *
 * The "scanner" here is a binary PBM (P4) read row by row; its header height is not used, the
 * page ends where the file's rows end. The stream's header leaves the height open (0xFFFFFFFF)
 * and a NEWLEN segment in front of the last stripe tells it. Fax receivers expect the standard
 * page widths, e.g. 1728 pixels for A4 at 200 dpi. The module is the one the example was built
 * against, or the file named by JBIG_FILTER_MODULE. */
#include <jbgfilter/JbgFilter.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef JBGFILTER_MODULE_PATH
#define JBGFILTER_MODULE_PATH "jbgfilter.so"
#endif

/* The longest page this driver accepts, in lines: the module is told no more than that. */
#define LongestPage 65536u

typedef struct Scanner {
    FILE* in;
    uint32_t rowBytes;
    uint32_t linesRead;
} Scanner;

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

/* Opens the "scanner": the width from the P4 header; the rows follow. */
static int openScanner(Scanner* scanner, const char* fileName, unsigned long* width)
{
    unsigned long height = 0;
    char magic[2] = {0, 0};
    scanner->in = fopen(fileName, "rb");
    if (scanner->in == NULL)
        return 0;
    if (fread(magic, 1, 2, scanner->in) != 2 || magic[0] != 'P' || magic[1] != '4')
        return 0;
    skipSeparators(scanner->in);
    if (fscanf(scanner->in, "%lu", width) != 1 || *width == 0 || *width > 0xFFFFFFFFul)
        return 0;
    skipSeparators(scanner->in);
    if (fscanf(scanner->in, "%lu", &height) != 1)
        return 0;
    fgetc(scanner->in); /* the one white-space byte before the rows */
    scanner->rowBytes = (uint32_t)((*width + 7) / 8);
    scanner->linesRead = 0;
    return 1;
}

/* The save's line callback: the next scanned row, 1 for black as in PBM; JbgEndOfImage when the
 * paper has run out. Rows are asked for in order, each once (SaveFlagLinesOnce). */
static int scanLine(KernelBitmap* bitmap, LineFormat* lineFormat, uint8_t* lineBuffer, uint32_t lineNumber, int32_t one,
                    uint32_t flags, intptr_t relayWord1, intptr_t relayWord2, PaletteRecord* palette)
{
    Scanner* scanner = (Scanner*)relayWord2;
    size_t got;
    (void)bitmap;
    (void)one;
    (void)flags;
    (void)relayWord1;
    (void)palette;
    if (lineNumber != scanner->linesRead || lineFormat->lineBytes < scanner->rowBytes)
        return JbgErrBadParameter;
    memset(lineBuffer, 0, lineFormat->lineBytes);
    got = fread(lineBuffer, 1, scanner->rowBytes, scanner->in);
    if (got == 0 && feof(scanner->in))
        return JbgEndOfImage;
    if (got != scanner->rowBytes)
        return JbgErrRead;
    scanner->linesRead++;
    return JbgOk;
}

static int sendPage(const FilterModule* module, const char* inName, const char* outName)
{
    static const uint8_t whiteThenBlack[8] = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
    SaveRequestWithSettings save;
    KernelBitmap page;
    Scanner scanner;
    unsigned long width = 0;
    int status;
    memset(&save, 0, sizeof save);
    memset(&page, 0, sizeof page);
    memset(&scanner, 0, sizeof scanner);
    if (!openScanner(&scanner, inName, &width)) {
        fprintf(stderr, "fax-stream: %s is not a binary PBM (P4) image\n", inName);
        if (scanner.in != NULL)
            fclose(scanner.in);
        return 1;
    }
    /* A bitmap record without rows: the module reads its size and palette, the lines come from
     * the scanner. Its height is the longest page, a bound the real page stays within. */
    page.width = (uint32_t)width;
    page.height = LongestPage;
    page.rowOrder = 1;
    page.bitsPerPixel = 1;
    page.bitOrder = KernelMsbFirst;
    page.bytesPerRow = scanner.rowBytes;
    kernelSetPalette(&page, whiteThenBlack, 2);

    jbgDefaultEncoderSettings(&save.settings);
    save.settings.profile = JbgProfileFax;
    save.settings.templateLines = 2;
    save.settings.atMax = 127;
    save.settings.heightAtEnd = 1;
    save.settings.headerHeight = 0xFFFFFFFFu;
    save.request.fileName = outName;
    save.request.bitmap = &page;
    save.request.bitsPerPixel = 1;
    save.request.formatCode = FormatJbigPlain;
    save.request.flags = SaveFlagLinesOnce | SaveFlagEncoderSettings;
    save.request.relayWord1 = FormatJbigPlain;
    save.request.relayWord2 = (intptr_t)&scanner;
    save.request.startCallback = kernelSaveStart;
    save.request.finishCallback = kernelSaveFinish;
    save.request.lineCallback = scanLine;
    status = module->fltSave(&save.request);
    /* An older module that does not code the two-line template refuses it before it reads a line
     * or creates the file: the three-line template then. */
    if (status == JbgErrUnsupported) {
        save.settings.templateLines = 3;
        status = module->fltSave(&save.request);
    }
    fclose(scanner.in);
    if (!jbgIsOk(status)) {
        fprintf(stderr, "fax-stream: %s: %s (fltSave gave %d)\n", outName, kernelStatusText(status), status);
        return 1;
    }
    printf("%s: %lu x %lu fax page\n", outName, width, (unsigned long)scanner.linesRead);
    return 0;
}

int main(int argc, char** argv)
{
    FilterModule module = {0};
    char reason[256] = {0};
    const char* modulePath = getenv("JBIG_FILTER_MODULE");
    int result;
    if (argc != 3) {
        fprintf(stderr, "usage: fax-stream IN.pbm OUT.jbg\n");
        return 2;
    }
    if (modulePath == NULL || modulePath[0] == '\0')
        modulePath = JBGFILTER_MODULE_PATH;
    if (kernelLoadFilter(modulePath, &module, reason, sizeof reason) != 1) {
        fprintf(stderr, "fax-stream: cannot load %s: %s\n", modulePath, reason);
        return 1;
    }
    result = sendPage(&module, argv[1], argv[2]);
    kernelUnloadFilter(&module);
    return result;
}
