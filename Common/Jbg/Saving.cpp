// fltSave and fltSaveBuffer: a kernel bitmap to a JBIG file with its palette segment, and an
// image in memory to a stream in the caller's buffer.
#include <climits>
#include <cstddef>

#include "EncoderInternal.h"
#include "JbgFilterInternal.h"
#include "SaveLines.h"

namespace {

constexpr std::int32_t FixedPaletteDepth = 3;
constexpr std::int32_t ConvertToPaletteFlags = 0x10010;
constexpr std::int32_t FixedPaletteEntries = 8;

// Images of up to 8 planes carry their palette, bi-level ones only in format 115, unless the
// host's settings say otherwise.
bool writesPaletteSegment(int planes, std::int32_t formatCode, std::int32_t asked)
{
    if (asked >= 0)
        return asked != 0 && planes <= 8;
    return planes <= 8 && (formatCode == FormatJbigFile || planes != 1);
}

// With layers, deterministic prediction comes with the table it predicts from, right behind the
// header: the reader's own table need not be ours. The table sent is the one derived from our
// reduction, so the encoder must predict with that one.
int writePrivateDPTable(const JbgEncoder* encoder)
{
    if ((encoder->options & (OptionDPON | OptionDPPRIV | OptionDPLAST)) != (OptionDPON | OptionDPPRIV))
        return JbgOk;
    if (encoder->dpTable != defaultDPTable())
        return JbgErrBadParameter;
    std::uint8_t packed[PrivateDPTableSize];
    derivePrivateDpTable(packed);
    return writeToSink(encoder->sink, packed, PrivateDPTableSize);
}

int writePaletteSegment(OutputSink* sink, const KernelBitmap* bitmap, const PaletteRecord* palette, int planes)
{
    const std::uint32_t count = 1u << planes;
    std::uint8_t head[PaletteSegmentHeadSize];
    head[0] = MarkerESC;
    head[1] = MarkerCOMMENT;
    writeBigEndian32(head + PaletteSegmentLCOffset, paletteLCFor(count));
    head[PaletteSegmentOrderCodeOffset] = static_cast<std::uint8_t>(bitmap->orderCode);
    for (std::size_t i = 0; i < sizeof PaletteSegmentTag; ++i)
        head[PaletteSegmentTagOffset + i] = PaletteSegmentTag[i];
    int status = writeToSink(sink, head, PaletteSegmentHeadSize);
    if (jbgIsOk(status))
        status = writePaletteEntries(sink, palette->entries, count);
    return status;
}

void convertToFixedPalette(KernelBitmap* bitmap)
{
    std::uint8_t entries[FixedPaletteEntries * KernelPaletteEntryBytes];
    for (int i = 0; i < FixedPaletteEntries; ++i) {
        std::uint8_t* entry = entries + i * KernelPaletteEntryBytes;
        entry[0] = (i & 1) != 0 ? 0xFF : 0x00;
        entry[1] = (i & 2) != 0 ? 0xFF : 0x00;
        entry[2] = (i & 4) != 0 ? 0xFF : 0x00;
        entry[3] = 0;
    }
    kernelConvertColors(bitmap, bitmap, bitmap->headerWord, FixedPaletteDepth, ConvertToPaletteFlags, entries, nullptr,
                        FixedPaletteEntries, nullptr, nullptr);
}

// The bitmap as the encoder reads it: the fixed 8-colour palette for format 270 at 3 bits, and
// line 0 the top line.
void prepareBitmap(const SaveRequest* request)
{
    KernelBitmap* bitmap = request->bitmap;
    if (request->formatCode == FormatJbigPlain && request->bitsPerPixel == FixedPaletteDepth)
        convertToFixedPalette(bitmap);
    if (bitmap->rowOrder != TopLineFirst)
        kernelSetRowOrder(nullptr, bitmap, bitmap->headerWord, TopLineFirst);
}

// The polarity of bi-level input: lines are coded as delivered only for format 115 under a
// black-then-white palette, inverted in every other bi-level file. The kernel sets its own
// invert flag by that rule, from the format code and the palette alone (it never sees a
// settings record), so the two inversions together make black a 1 bit whether or not a segment
// is written.
bool storesBilevelInverted(const JbgEncoder* encoder, const SaveRequest* request, const PaletteRecord* palette)
{
    return encoder->P == 1 && !(request->formatCode == FormatJbigFile && isBlackThenWhite(palette->entries));
}

// The header and, where the format carries one, the palette segment.
int writeFileHead(JbgEncoder* encoder, const SaveRequest* request, const PaletteRecord* palette,
                  std::int32_t paletteSegment)
{
    const bool withSegment = writesPaletteSegment(encoder->P, request->formatCode, paletteSegment);
    int status = writeHeaderToFile(encoder);
    if (jbgIsOk(status))
        status = writePrivateDPTable(encoder);
    if (jbgIsOk(status) && withSegment)
        status = writePaletteSegment(encoder->sink, request->bitmap, palette, encoder->P);
    return status;
}

// Header and stream data of a memory image at `output`; the size word gives the room behind the
// header and receives the bytes stored there.
int encodeToMemory(const BufferImageHeader* description, const std::uint8_t* image, std::uint8_t* output,
                   std::uint32_t* size, bool* cut)
{
    JbgEncoder encoder{};
    int status = setupEncoderForBuffer(&encoder, description);
    if (!jbgIsReady(status))
        return status;   // the set-up leaves nothing allocated
    // Both pointers are checked by the caller and the encoder is set up: the header cannot fail.
    status = writeHeaderToMemory(&encoder, output);
    bool sinkOpen = false;
    if (jbgIsReady(status)) {
        status = openMemorySink(encoder.sink, output + BIHSize, size);
        sinkOpen = jbgIsReady(status);
    }
    MemoryLines lines = memoryLinesOf(image, encoder.X, encoder.P);
    if (sinkOpen)
        status = encodeImage(&encoder, memoryLineSource(&lines));
    // The close also stores the count in the size word, after a failed open too. Drains into
    // memory never fail (a full area cuts, which `cut` tells), so its status adds nothing to
    // the encoding's; it is taken all the same, should that ever change.
    const int closeStatus = closeMemorySink(encoder.sink);
    if (sinkOpen && jbgIsReady(status) && !jbgIsReady(closeStatus))
        status = closeStatus;
    // Read after the close, whose last drain may still find the area full.
    if (sinkOpen)
        *cut = encoder.sink->memoryCut != 0;
    releaseEncoder(&encoder);
    return status;
}

}   // namespace

int writePaletteEntries(OutputSink* sink, const std::uint8_t* entries, std::uint32_t count)
{
    const std::uint64_t bytes = std::uint64_t{count} * KernelPaletteEntryBytes;
    if (entries == nullptr || bytes > INT32_MAX)
        return JbgErrWrite;
    return writeToSink(sink, entries, static_cast<std::uint32_t>(bytes));
}

namespace {

constexpr std::int32_t Default = JbgSettingDefault;

// A field of the host's record, or the default where the record ends before it.
template <typename Field>
Field fieldOf(const JbgEncoderSettings* record, Field JbgEncoderSettings::*member, Field fallback)
{
    const auto* base = reinterpret_cast<const std::uint8_t*>(record);
    const auto* at = reinterpret_cast<const std::uint8_t*>(&(record->*member));
    const std::size_t end = static_cast<std::size_t>(at - base) + sizeof(Field);
    return end <= record->size ? record->*member : fallback;
}

bool mergesGrayWithoutSegment(std::int32_t formatCode)
{
    return formatCode != FormatJbigPlain && formatCode != FormatJbigBitReversed;
}

bool planesWithPalette(std::int32_t planes)
{
    return planes >= 2 && planes <= 8;
}

bool isSwitch(std::int32_t value)
{
    return value == Default || value == 0 || value == 1;
}

// The encoder set up for the request and then given its settings; a refused combination
// leaves nothing allocated.
int setupWithSettings(JbgEncoder* encoder, SaveRequest* request, const EncoderSettings& settings)
{
    int status = setupEncoderForRequest(encoder, request);
    if (!jbgIsReady(status))
        return status;
    status = applyEncoderSettings(encoder, settings);
    if (!jbgIsReady(status))
        releaseEncoder(encoder);
    return status;
}

int saveWithChoices(SaveRequest* request, JbgEncoder* preparedEncoder, const SaveChoices& choices);

std::int64_t fileSizeOf(const char* fileName)
{
    const std::int32_t handle = kernelOpen(fileName, KernelOpenRead, KernelPermissionRead);
    if (handle < 0)
        return -1;
    const std::int64_t size = kernelSeek(handle, 0, KernelSeekEnd);
    kernelClose(handle);
    return size;
}

// Every trial written to the file in turn and measured; the smallest is written again at the end
// unless it was the last written, so the file holds it. The first trial's failure is the save's;
// a later trial that fails is passed over (one refused at its set-up has not touched the file).
int saveSmallest(SaveRequest* request, const EncoderSettings& asked, const SaveChoices& choices)
{
    static const std::int32_t AtMaxima[] = {0, 8, 16, 32, 64, 127};
    const std::uint32_t flags = request->flags;
    EncoderSettings best = asked;
    std::int64_t smallest = -1;
    EncoderSettings last = asked;
    bool lastSucceeded = false;
    int status = JbgOk;
    for (int t = 0; t < 2; ++t) {
        for (std::int32_t mx : AtMaxima) {
            for (int tp = 0; tp < 2; ++tp) {
                EncoderSettings trial = asked;
                if (choices.bestTemplate)
                    trial.twoLineTemplate = t == 1;
                else if (t == 1)
                    continue;
                if (choices.bestAtMax)
                    trial.atMax = mx;
                else if (mx != AtMaxima[0])
                    continue;
                if (choices.bestTypicalPrediction)
                    trial.typicalPrediction = tp == 0;
                else if (tp == 1)
                    continue;
                request->flags = flags;
                JbgEncoder encoder{};
                status = setupWithSettings(&encoder, request, trial);
                // A trial refused at its set-up leaves the file as the one before wrote it.
                if (jbgIsReady(status)) {
                    status = saveWithChoices(request, &encoder, choices);
                    last = trial;
                    lastSucceeded = jbgIsOk(status);
                }
                if (!jbgIsOk(status)) {
                    if (smallest < 0)
                        return status;
                    continue;
                }
                const std::int64_t size = fileSizeOf(request->fileName);
                if (size < 0)
                    return JbgErrWrite;
                if (smallest < 0 || size < smallest) {
                    smallest = size;
                    best = trial;
                }
            }
        }
    }
    const bool lastIsBest = last.twoLineTemplate == best.twoLineTemplate && last.atMax == best.atMax &&
                            last.typicalPrediction == best.typicalPrediction && lastSucceeded;
    if (lastIsBest)
        return JbgOk;
    request->flags = flags;
    JbgEncoder encoder{};
    status = setupWithSettings(&encoder, request, best);
    if (!jbgIsReady(status))
        return status;
    return saveWithChoices(request, &encoder, choices);
}

}   // namespace

int readSaveSettings(const SaveRequest* request, EncoderSettings* settings, SaveChoices* choices)
{
    *settings = defaultEncoderSettings();
    *choices = SaveChoices{Default, false, false, false, false};
    if ((request->flags & SaveFlagEncoderSettings) == 0)
        return JbgOk;
    // The record stands right behind the request, where SaveRequestWithSettings puts it.
    const JbgEncoderSettings* record = &reinterpret_cast<const SaveRequestWithSettings*>(request)->settings;
    if (record->size < sizeof record->size)
        return JbgErrBadParameter;
    const std::int32_t lines = fieldOf(record, &JbgEncoderSettings::templateLines, Default);
    const std::int32_t stripeLines = fieldOf(record, &JbgEncoderSettings::stripeLines, Default);
    const std::int32_t atMax = fieldOf(record, &JbgEncoderSettings::atMax, Default);
    const std::int32_t tp = fieldOf(record, &JbgEncoderSettings::typicalPrediction, Default);
    const std::int32_t dp = fieldOf(record, &JbgEncoderSettings::deterministicPrediction, Default);
    const std::int32_t order = fieldOf(record, &JbgEncoderSettings::order, Default);
    const std::int32_t atEnd = fieldOf(record, &JbgEncoderSettings::heightAtEnd, Default);
    const std::uint32_t headerHeight = fieldOf(record, &JbgEncoderSettings::headerHeight, 0u);
    const std::int32_t palette = fieldOf(record, &JbgEncoderSettings::paletteSegment, Default);
    const std::int32_t profile = fieldOf(record, &JbgEncoderSettings::profile, Default);
    const std::int32_t best = fieldOf(record, &JbgEncoderSettings::best, Default);
    if ((lines != Default && lines != 2 && lines != 3) || (stripeLines != Default && stripeLines < 1) ||
        (atMax != Default && (atMax < 0 || atMax > 127)) || !isSwitch(tp) || !isSwitch(dp) ||
        (order != Default && (order < 0 || order > 0x0F)) || !isSwitch(atEnd) || !isSwitch(palette) ||
        (profile != Default && profile != JbgProfileNone && profile != JbgProfileFax) || !isSwitch(best))
        return JbgErrBadParameter;
    settings->twoLineTemplate = lines == 2;
    settings->stripeLines = stripeLines == Default ? 0u : static_cast<std::uint32_t>(stripeLines);
    settings->atMax = atMax;
    settings->typicalPrediction = tp != 0;
    settings->deterministicPrediction = dp;
    settings->order = order;
    settings->heightAtEnd = atEnd == 1;
    settings->headerHeight = headerHeight;
    settings->faxProfile = profile == JbgProfileFax;
    choices->paletteSegment = palette;
    // A fax receiver knows its pages are black on white: no COMMENT segment is sent.
    if (settings->faxProfile) {
        if (palette == 1)
            return JbgErrBadParameter;
        choices->paletteSegment = 0;
    }
    // Loaded at such a code, planes without a segment are merged as Gray code, from memory as
    // plain binary: no file of that shape reads back the same both ways.
    if (choices->paletteSegment == 0 && mergesGrayWithoutSegment(request->formatCode) &&
        planesWithPalette(request->bitsPerPixel & 0xFF))
        return JbgErrBadParameter;
    choices->best = best == 1;
    choices->bestTemplate = lines == Default;
    choices->bestAtMax = atMax == Default;
    choices->bestTypicalPrediction = tp == Default;
    // The trials read the page again and again; a page told line by line cannot be.
    if (choices->best && settings->heightAtEnd)
        return JbgErrBadParameter;
    return JbgOk;
}

extern "C" int fltSave(SaveRequest* request)
{
    if (request == nullptr || request->bitmap == nullptr || request->startCallback == nullptr ||
        request->finishCallback == nullptr || request->lineCallback == nullptr)
        return JbgErrBadParameter;
    if (request->fileName == nullptr)
        return JbgErrNoFileName;

    EncoderSettings settings{};
    SaveChoices choices{};
    int status = readSaveSettings(request, &settings, &choices);
    if (!jbgIsOk(status))
        return status;
    if (choices.best)
        return saveSmallest(request, settings, choices);
    JbgEncoder encoder{};
    status = setupWithSettings(&encoder, request, settings);
    if (!jbgIsReady(status))
        return status;
    return saveWithChoices(request, &encoder, choices);
}

int saveWithEncoder(SaveRequest* request, JbgEncoder* preparedEncoder)
{
    return saveWithChoices(request, preparedEncoder, SaveChoices{Default, false, false, false, false});
}

namespace {

int saveWithChoices(SaveRequest* request, JbgEncoder* preparedEncoder, const SaveChoices& choices)
{
    JbgEncoder& encoder = *preparedEncoder;
    KernelBitmap* bitmap = request->bitmap;
    // What the start callback provides; the finish callback gets the same addresses back.
    LineFormat* lineFormat = nullptr;
    std::uint8_t* lineBuffer = nullptr;
    PaletteRecord* palette = nullptr;
    std::uint32_t flags = request->flags;
    bool fileOpened = false;
    bool encoded = false;   // encodeImage ran
    int encodeStatus = JbgOk;
    CallbackLines lines{};
    int closeStatus = JbgOk;

    int status = request->startCallback(bitmap, &lineFormat, request->bitsPerPixel, &flags, &lineBuffer, 1,
                                        request->relayWord1, request->relayWord2, &palette);
    request->flags = flags;
    if (!jbgIsReady(status))
        goto done;
    // A kernel that reports success but provides nothing to work with cannot be saved from.
    if (lineFormat == nullptr || lineBuffer == nullptr || palette == nullptr) {
        status = JbgErrBadParameter;
        goto done;
    }
    prepareBitmap(request);
    status = openFileSink(encoder.sink, request->fileName);
    // A sink whose staging buffer could not be had still holds the open file.
    fileOpened = jbgIsOk(status) || status == JbgErrNoMemory;
    if (!jbgIsOk(status))
        goto done;
    status = writeFileHead(&encoder, request, palette, choices.paletteSegment);
    if (!jbgIsOk(status))
        goto done;

    {
        // A bi-level line is inverted as the encoder places it anyway: the kernel's flag joins
        // that one inversion rather than costing a pass of its own over every fetched line.
        const bool flagFolded = encoder.P == 1 && lineFormat->invertFlag == 1;
        lines = CallbackLines{request,    lineFormat, palette,
                              lineBuffer, flagFolded, storesBilevelInverted(&encoder, request, palette) != flagFolded};
    }
    encodeStatus = encodeImage(&encoder, callbackLineSource(&lines));
    encoded = true;
    // A line callback's positive answer other than JbgOk stopped the encoding as well.
    // The file may have been longer before: it ends where the stream ends.
    if (jbgIsOk(encodeStatus))
        encodeStatus = truncateSinkHere(encoder.sink);

done:
    // The finish callback's result is not the save's: the kernel's callbacks return nothing of
    // use there, and the save's status is already decided.
    static_cast<void>(request->finishCallback(bitmap, &lineFormat, &flags, &lineBuffer, &palette));
    if (fileOpened)
        closeStatus = closeFileSink(encoder.sink);
    releaseEncoder(&encoder);
    // Once the stream is coded, a close that fails to write the rest spoils the file as well.
    if (encoded) {
        status = encodeStatus;
        if (jbgIsOk(status))
            status = jbgIsReady(closeStatus) ? JbgOk : closeStatus;
    }
    return status;
}

}   // namespace

extern "C" int fltSaveBuffer(std::intptr_t imageBits, std::intptr_t header, std::intptr_t outputBuffer,
                             std::intptr_t sizeWord, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
                             std::intptr_t)
{
    const auto* image = reinterpret_cast<const std::uint8_t*>(imageBits);
    auto* description = reinterpret_cast<BufferImageHeader*>(header);
    auto* output = reinterpret_cast<std::uint8_t*>(outputBuffer);
    auto* size = reinterpret_cast<std::uint32_t*>(sizeWord);
    if (image == nullptr || description == nullptr || output == nullptr || size == nullptr)
        return JbgErrBadParameter;
    if (description->height == INT32_MIN)
        return JbgErrBadParameter;
    if (description->height < 0)
        description->height = -description->height;

    bool cut = false;
    const int status = encodeToMemory(description, image, output, size, &cut);
    if (!jbgIsReady(status))
        return status;
    *size += BIHSize;
    // What fits is stored, but a stream cut short is no success.
    return cut ? JbgErrWrite : JbgOk;
}
