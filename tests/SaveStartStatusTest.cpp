// A failed save start is a negative status: fltSave passes the start callback's result up
// unchanged, and a 0 there would reach the host as neither success nor an error that
// jbgIsError counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "JbgFilter.h"
#include "TestSupport.h"

namespace {

// Calls the start callback directly, so each row pins the exact status, where a test through
// fltSave would show only what the save made of it. One 8-bit bitmap serves all the rows, and the
// finish callback runs after each of them.
TEST(kernelSaveStart, answersEveryFailureWithANegativeStatus)
{
    KernelBitmap* bitmap = kernelCreateBitmap(16, 16, 8);
    ASSERT_NE(bitmap, nullptr);
    LineFormat* format = nullptr;
    std::uint32_t flags = 0;
    std::uint8_t* line = nullptr;
    PaletteRecord* palette = nullptr;
    // The order of the rows matters. The 3-bit request in format 270 converts the shared bitmap to
    // 3 bits, so it has to come last: placed earlier, it would leave no 8-bit bitmap for the row
    // that asks for the bitmap's own depth.
    const struct {
        const char* name;
        KernelBitmap* bitmap;
        std::int32_t depth;
        std::intptr_t formatCode;
        int status;
    } cases[] = {
        {"no bitmap", nullptr, 8, FormatJbigFile, JbgErrBadParameter},
        {"4 bits asked of an 8-bit bitmap", bitmap, 4, FormatJbigFile, JbgErrBadParameter},
        {"3 bits asked in format 115", bitmap, 3, FormatJbigFile, JbgErrBadParameter},
        {"depth 0", bitmap, 0, FormatJbigFile, JbgErrBadParameter},
        {"depth 33", bitmap, 33, FormatJbigFile, JbgErrBadParameter},
        {"the bitmap's own depth", bitmap, 8, FormatJbigFile, JbgOk},
        {"3 bits in format 270, converted by the module", bitmap, 3, FormatJbigPlain, JbgOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kernelSaveStart(c.bitmap, &format, c.depth, &flags, &line, 1, c.formatCode, 0, &palette), c.status);
        // The loop does not reset format between rows. With the refusals listed first, the pointer
        // is still null from its declaration when they are checked, unless a refused start sets
        // it.
        EXPECT_EQ(format != nullptr, c.status == JbgOk);
        // Finish also follows a refused start, even one without a bitmap, because fltSave calls it
        // in that case too.
        kernelSaveFinish(c.bitmap, &format, &flags, &line, &palette);
    }
    kernelDestroyBitmap(bitmap);
}

TEST(fltSave, aBitmapWithoutTheDepthAskedIsAnError)
{
    KernelBitmap* bitmap = kernelCreateBitmap(16, 16, 8);
    ASSERT_NE(bitmap, nullptr);
    testsupport::TempFile file("wrong-depth.jbg");
    std::uint32_t size[2] = {0, 0};
    SaveRequest request{};
    request.fileName = file.c_str();
    request.bitmap = bitmap;
    // The bitmap has 8 bits, and only format 270 at 3 bits converts, so the start callback has to
    // refuse this request.
    request.bitsPerPixel = 4;
    request.formatCode = FormatJbigFile;
    request.relayWord1 = FormatJbigFile;
    request.requestedSize = size;
    request.startCallback = kernelSaveStart;
    request.lineCallback = kernelSaveLine;
    request.finishCallback = kernelSaveFinish;
    const int status = fltSave(&request);
    EXPECT_EQ(status, JbgErrBadParameter);
    EXPECT_TRUE(jbgIsError(status));
    kernelDestroyBitmap(bitmap);
}

}   // namespace
