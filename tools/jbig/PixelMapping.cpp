// The pixel mapping between pictures and P-bit pixel values, both ways, so that a round trip
// with matching options gives back the same sample values.
#include "PixelMapping.h"

#include <algorithm>
#include <cstring>

namespace jbigtool {

std::uint32_t pixelAt(const std::uint8_t* row, std::uint32_t x, int planes)
{
    return jbghost::pixelValue(row, x, planes);
}

void setPixel(std::uint8_t* row, std::uint32_t x, int planes, std::uint32_t value)
{
    std::uint64_t bit = std::uint64_t(x) * std::uint64_t(planes);
    // Whole-byte pixels are stored top byte first, the order pixelAt reads: 0x1234 in 16 planes
    // writes 0x12 and then 0x34.
    if (planes % 8 == 0) {
        for (int i = planes / 8 - 1; i >= 0; --i)
            row[(bit >> 3) + std::uint64_t(planes / 8 - 1 - i)] = static_cast<std::uint8_t>(value >> (8 * i));
        return;
    }
    for (int i = planes - 1; i >= 0; --i, ++bit) {
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (bit & 7));
        // Zero bits are cleared as well as one bits set, so a pixel can be overwritten, and the
        // mask leaves neighbours in the same byte alone.
        if ((value >> i) & 1u)
            row[bit >> 3] = static_cast<std::uint8_t>(row[bit >> 3] | mask);
        else
            row[bit >> 3] = static_cast<std::uint8_t>(row[bit >> 3] & ~mask);
    }
}

int planesForMaxval(std::uint32_t maxval)
{
    // The list starts at 2 because planeMappingFor settles one-plane grey itself before calling
    // this. A maxval of 255 gives 8, 256 gives 12 and 4096 gives 16.
    for (int planes : {2, 3, 4, 5, 6, 7, 8, 12, 16})
        if (maxval <= (1u << planes) - 1)
            return planes;
    // Zero means that even 16 planes are too few; planeMappingFor turns it into an error text.
    return 0;
}

std::vector<std::uint8_t> greyRampPalette(int planes)
{
    // Needs at least one plane: with none, count - 1 below would be a division by zero.
    const std::uint32_t count = 1u << planes;
    std::vector<std::uint8_t> entries(count * PaletteEntryBytes, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Multiplying before dividing makes the ramp end exactly on 0 and 255. Two planes give 0,
        // 85, 170, 255; three give 0, 36, 72, 109 and so on, rounded down.
        const auto level = static_cast<std::uint8_t>(i * 255 / (count - 1));
        entries[i * 4] = entries[i * 4 + 1] = entries[i * 4 + 2] = level;
    }
    return entries;
}

bool isGreyRamp(const std::vector<std::uint8_t>& entries, int planes)
{
    // Also keeps the shift and the division in greyRampPalette within range.
    if (planes < 1 || planes > 8)
        return false;
    const std::vector<std::uint8_t> ramp = greyRampPalette(planes);
    // Only the first three bytes of an entry carry colour; a segment may hold fewer entries
    // than 2^P, and those it holds decide.
    if (entries.size() < 2 * PaletteEntryBytes)
        return entries.empty();
    // An entry counts only when all four of its bytes are there, so a cut-off tail is ignored, and
    // the comparison ends with the shorter of the two lists.
    for (std::size_t i = 0; i + 3 < entries.size() && i + 3 < ramp.size(); i += 4)
        for (std::size_t k = 0; k < 3; ++k)
            if (entries[i + k] != ramp[i + k])
                return false;
    return true;
}

bool isBlackAndWhite(const std::vector<std::uint8_t>& entries)
{
    // One plane means 1 = black whichever order the two entries come in: the loader swaps a
    // black-then-white pair itself.
    if (entries.size() < 2 * PaletteEntryBytes)
        return true;
    auto is = [&](std::size_t entry, std::uint8_t level) {
        return entries[entry * 4] == level && entries[entry * 4 + 1] == level && entries[entry * 4 + 2] == level;
    };
    // Both entries must match in all three channels; any other pair, such as black and red, is a
    // real palette that describePlanes applies.
    return (is(0, 0) && is(1, 0xFF)) || (is(0, 0xFF) && is(1, 0));
}

std::uint32_t replicateBits(std::uint32_t value, int bits, int depth)
{
    std::uint32_t out = 0;
    int filled = 0;
    while (filled < depth) {
        const int shift = depth - filled - bits;
        out |= shift >= 0 ? value << shift : value >> -shift;
        filled += bits;
    }
    return out & ((1u << depth) - 1);
}

namespace {

int bitsOf(std::uint32_t maxval)
{
    int bits = 1;
    while (bits < 32 && (std::uint64_t(1) << bits) - 1 < maxval)
        ++bits;
    return bits;
}

// The samples' own depth where fewer bits are significant and the maxval is all ones; 0 where
// no replication can be undone.
int replicationDepth(const Image& image)
{
    const int depth = bitsOf(image.maxval);
    const bool allOnes = (std::uint64_t(1) << depth) - 1 == image.maxval;
    return image.significantBits > 0 && image.significantBits < depth && allOnes ? depth : 0;
}

}   // namespace

void SampleScan::add(const Image& description, const std::uint16_t* samples, std::size_t count)
{
    scanned = true;
    if (const int depth = replicationDepth(description); depth != 0 && replicated) {
        const int bits = description.significantBits;
        const int shift = depth - bits;
        unsigned differ = 0;
        for (std::size_t i = 0; i < count; ++i)
            differ |= unsigned(replicateBits(std::uint32_t(samples[i]) >> shift, bits, depth) != samples[i]);
        replicated = differ == 0;
    }
    // Both loops run without a branch a sample, so that the compiler can take many at once: the
    // scan is a pass over every sample of the picture before the coding starts.
    if (description.kind == ImageKind::Indexed) {
        std::uint16_t largest = 0;
        for (std::size_t i = 0; i < count; ++i)
            largest = std::max(largest, samples[i]);
        largestIndex = std::max<std::uint32_t>(largestIndex, largest);
    } else if (description.kind == ImageKind::Grey && onlyBlackAndWhite) {
        const auto maxval = static_cast<std::uint16_t>(description.maxval);
        unsigned mixed = 0;
        for (std::size_t i = 0; i < count; ++i)
            mixed |= unsigned(samples[i] != 0) & unsigned(samples[i] != maxval);
        onlyBlackAndWhite = mixed == 0;
    }
}

bool SampleScan::settled(const Image& description) const
{
    if (replicated && replicationDepth(description) != 0)
        return false;
    if (description.kind == ImageKind::Grey)
        return !onlyBlackAndWhite;
    // An index of the top bit of 8 takes every plane.
    return description.kind != ImageKind::Indexed || largestIndex >= 128;
}

bool mappingScansSamples(const Image& description, DepthRule rule)
{
    // Whether sBIT can be undone is known only from every sample.
    if (rule != DepthRule::Bilevel && replicationDepth(description) != 0)
        return true;
    if (rule != DepthRule::Fit)
        return false;
    return (description.kind == ImageKind::Grey && description.maxval > 1) || description.kind == ImageKind::Indexed;
}

namespace {

// The bits an index of `largest` needs, at least one.
int bitsForIndex(std::uint32_t largest)
{
    int bits = 1;
    // Counts up until 2^bits exceeds the index: 0 and 1 need 1 bit, 15 needs 4, 16 needs 5 and 255
    // needs 8.
    while ((std::uint32_t(1) << bits) <= largest)
        ++bits;
    return bits;
}

std::string planeCountText(int planes)
{
    return std::to_string(planes) + (planes == 1 ? " plane" : " planes");
}

}   // namespace

std::string planeMappingFor(const Image& image, DepthRule rule, const SampleScan& scan, PlaneMapping& mapping)
{
    mapping = PlaneMapping{};
    // Samples that are all bit replications of fewer bits are those bits; any other sample
    // keeps the depth it has, so that no value changes.
    const int replicatedDepth = replicationDepth(image);
    const int sampleShift =
        replicatedDepth != 0 && scan.scanned && scan.replicated ? replicatedDepth - image.significantBits : 0;
    const std::uint32_t maxval = image.maxval >> sampleShift;
    // Unscanned samples could hold anything: only what was seen narrows the plane count.
    const bool fit = rule == DepthRule::Fit && scan.scanned;
    const bool keep = rule == DepthRule::Keep;
    const char* kept = keep ? "; kept by --keep-depth)" : ")";
    int planes = 0;
    bool bilevelFromGrey = false;
    PictureNotes notes;
    std::string why;
    switch (image.kind) {
    case ImageKind::Bilevel:
        planes = 1;
        why = " (bi-level)";
        break;
    case ImageKind::Grey:
        if (maxval == 1) {
            why = " (grey of two levels)";
        } else if (rule == DepthRule::Bilevel) {
            why = " (grey thresholded at half its maximum)";
        } else if (fit && scan.onlyBlackAndWhite) {
            // 0 and maxval only: the threshold at half of maxval loses nothing.
            why = " (grey of only black and white)";
        } else {
            planes = planesForMaxval(maxval);
            why = std::string(" (grey levels") + kept;
            // A maxval the planes do not say (1000 in 12 planes) is noted beside them.
            if (planes != 0 && maxval != (1u << planes) - 1)
                notes.maxval = maxval;
            break;
        }
        planes = 1;
        bilevelFromGrey = true;
        // One plane is read back as grey of maxval 255 unless the file notes another.
        if (image.maxval != 255 && !image.bilevelGrey)
            notes.maxval = image.maxval;
        break;
    case ImageKind::Rgb:
    case ImageKind::Rgba:
        if (maxval > 255 && image.alphaFromKey)
            return "16-bit colour with a tRNS chunk has no plane mapping: colour takes 8 bits a channel";
        if (maxval > 255)
            return image.significantBits > 0 && image.significantBits <= 8
                       ? "16-bit colour whose sBIT chunk says 8 bits or fewer, but whose samples are not "
                         "8-bit values repeated, has no plane mapping"
                       : "16-bit colour has no plane mapping";
        planes = image.kind == ImageKind::Rgb ? 24 : 32;
        why = " (colour channels)";
        break;
    case ImageKind::Indexed: {
        // The palette may hold more entries than the indices use: a file written with a full
        // palette of 256 entries whose pixels use 16 of them needs 4 planes, not 8.
        const std::size_t entries = image.palette.empty() ? 1 : image.palette.size();
        planes = fit ? bitsForIndex(scan.largestIndex) : bitsForIndex(static_cast<std::uint32_t>(entries - 1));
        const std::size_t colours = std::min(entries, std::size_t(1) << planes);
        why = " (palette of " + std::to_string(colours) + (colours == 1 ? " colour" : " colours") + kept;
        break;
    }
    case ImageKind::GreyAlpha:
        if (maxval > 255)
            return image.alphaFromKey ? "16-bit grey with a tRNS chunk (a transparent grey) has no plane mapping: grey "
                                        "and alpha take 8 bits each at most (--flatten composes it onto white)"
                                      : "16-bit grey with alpha has no plane mapping: grey and alpha take 8 bits each "
                                        "at most (--flatten composes it onto white)";
        if (rule == DepthRule::Bilevel)
            return "--bilevel needs a grey image without alpha";
        // Grey in the upper byte, alpha in the lower: a reader that knows nothing of the mark
        // sees 16-bit grey, whose upper bits are the grey picture.
        planes = 16;
        notes.layout = PlaneLayout::GreyAlpha;
        if (maxval != 255)
            notes.maxval = maxval;
        why = " (grey and alpha, 8 bits each)";
        break;
    }
    if (planes == 0 || (planes > 8 && image.kind == ImageKind::Indexed))
        return "no plane count holds the samples";
    if (rule == DepthRule::Bilevel && image.kind != ImageKind::Grey && image.kind != ImageKind::Bilevel)
        return "--bilevel needs a grey image";
    mapping.planes = planes;
    mapping.bilevelFromGrey = bilevelFromGrey;
    mapping.sampleShift = bilevelFromGrey ? 0 : sampleShift;
    mapping.notes = notes;
    if (mapping.sampleShift > 0)
        why += " (sBIT " + std::to_string(image.significantBits) + ": every sample is its top bits repeated)";
    if (notes.maxval != 0)
        why += " (maxval " + std::to_string(notes.maxval) + " kept in the file's notes)";
    if (notes.layout == PlaneLayout::GreyAlpha)
        why += " (marked as grey and alpha in the file's notes)";
    mapping.choice = planeCountText(planes) + why;
    if (planes <= 8) {
        const std::uint32_t count = 1u << planes;
        if (image.kind == ImageKind::Indexed) {
            mapping.palette.assign(count * PaletteEntryBytes, 0);
            for (std::size_t i = 0; i < image.palette.size() && i < count; ++i) {
                for (std::size_t k = 0; k < 3; ++k)
                    mapping.palette[i * 4 + k] = image.palette[i][k];
                // The fourth byte, which the module carries but does not interpret, holds the
                // transparency: 0 is opaque, as every palette written before says.
                if (i < image.paletteAlpha.size())
                    mapping.palette[i * 4 + 3] = static_cast<std::uint8_t>(255 - image.paletteAlpha[i]);
            }
        } else if (planes == 1) {
            mapping.palette = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};   // 0 = white, 1 = black
        } else {
            mapping.palette = greyRampPalette(planes);
        }
    }
    return {};
}

using jbghost::FieldWriter;

void rawRowToPixels(const Image& description, const PlaneMapping& mapping, const std::uint8_t* raw,
                    std::uint8_t* pixels)
{
    const std::uint32_t width = description.width;
    const int planes = mapping.planes;
    const bool wide = description.maxval > 255;
    const std::size_t pixelBytes = jbghost::packedLineBytes(std::uint64_t(width) * std::uint64_t(planes));
    if (description.kind == ImageKind::Bilevel) {
        std::memcpy(pixels, raw, pixelBytes);   // the rows of a raw PBM are the plane's rows
        return;
    }
    const std::size_t sampleBytes = (wide ? 2u : 1u) * std::size_t(description.channels());
    // A pixel of 8, 16, 24 or 32 bits is its sample bytes in turn.
    if (!mapping.bilevelFromGrey && std::size_t(planes) == 8 * sampleBytes) {
        std::memcpy(pixels, raw, pixelBytes);
        return;
    }
    auto sample = [&](std::size_t i) {
        return wide ? std::uint32_t(raw[2 * i] << 8) | raw[2 * i + 1] : std::uint32_t{raw[i]};
    };
    FieldWriter out(pixels);
    if (mapping.bilevelFromGrey) {
        const std::uint32_t maxval = description.maxval;
        for (std::uint32_t x = 0; x < width; ++x)
            out.put(2u * sample(x) < maxval ? 1u : 0u, 1);   // darker than half of maxval is black
    } else {
        for (std::uint32_t x = 0; x < width; ++x)
            out.put(sample(x), planes);
    }
    out.finish();
}

void samplesToPixels(const Image& description, const PlaneMapping& mapping, const std::uint16_t* samples,
                     std::uint8_t* pixels)
{
    const std::uint32_t width = description.width;
    const int channels = description.channels();
    FieldWriter out(pixels);
    if (mapping.bilevelFromGrey) {
        const std::uint32_t maxval = description.maxval;
        for (std::uint32_t x = 0; x < width; ++x)
            out.put(2u * samples[x] < maxval ? 1u : 0u, 1);   // darker than half of maxval is black
    } else if (channels == 1) {
        for (std::uint32_t x = 0; x < width; ++x)
            out.put(std::uint32_t(samples[x]) >> mapping.sampleShift, mapping.planes);
    } else {
        // Colour and grey with alpha have 8-bit samples, one byte each of the pixel value.
        for (std::size_t i = 0; i < std::size_t(width) * std::size_t(channels); ++i)
            out.put(std::uint32_t(samples[i]) >> mapping.sampleShift, 8);
    }
    out.finish();
}

void pixelsToSamples(const Image& description, int planes, const std::uint8_t* pixels, std::uint16_t* samples)
{
    const std::uint32_t width = description.width;
    const int channels = description.channels();
    if (channels > 1) {
        // 24 or 32 bits a pixel: its bytes are the samples in turn.
        for (std::size_t i = 0; i < std::size_t(width) * std::size_t(channels); ++i)
            samples[i] = pixels[i];
        return;
    }
    // The reverse of FieldWriter: bytes enter at the bottom of the window and fields are taken
    // from above the bits still held.
    std::uint64_t window = 0;
    int held = 0;
    const std::uint8_t* next = pixels;
    const std::uint64_t mask = (std::uint64_t(1) << planes) - 1;
    for (std::uint32_t x = 0; x < width; ++x) {
        // A byte is fetched only when the next field needs it, so reading stops within the row.
        // For 12 planes and bytes AB CD EF, the first pixel takes two bytes and gives 0xABC; the
        // second takes one more and gives 0xDEF.
        while (held < planes) {
            window = (window << 8) | *next++;
            held += 8;
        }
        held -= planes;
        // The mask removes bits of earlier pixels, which remain in the window above the current
        // one.
        samples[x] = static_cast<std::uint16_t>((window >> held) & mask);
    }
}

bool hasAlpha(const Image& description)
{
    return description.kind == ImageKind::GreyAlpha || description.kind == ImageKind::Rgba ||
           (description.kind == ImageKind::Indexed && !description.paletteAlpha.empty());
}

namespace {

// `value` seen through `alpha` over white, both of `maxval`, rounded.
std::uint32_t overWhite(std::uint32_t value, std::uint32_t alpha, std::uint32_t maxval)
{
    const std::uint64_t m = maxval;
    return static_cast<std::uint32_t>((value * std::uint64_t(alpha) + m * (m - alpha) + m / 2) / m);
}

}   // namespace

Image flattenedDescription(const Image& description)
{
    Image flat = description;
    flat.samples.clear();
    flat.alphaFromKey = false;
    if (description.kind == ImageKind::GreyAlpha)
        flat.kind = ImageKind::Grey;
    else if (description.kind == ImageKind::Rgba)
        flat.kind = ImageKind::Rgb;
    else if (description.kind == ImageKind::Indexed && !description.paletteAlpha.empty()) {
        for (std::size_t i = 0; i < flat.palette.size() && i < description.paletteAlpha.size(); ++i)
            for (std::uint8_t& channel : flat.palette[i])
                channel = static_cast<std::uint8_t>(overWhite(channel, description.paletteAlpha[i], 255));
        flat.paletteAlpha.clear();
    }
    return flat;
}

void flattenRow(const Image& description, std::uint16_t* samples, std::size_t count)
{
    const std::uint32_t maxval = description.maxval;
    const std::size_t colours = description.kind == ImageKind::GreyAlpha ? 1
                                : description.kind == ImageKind::Rgba    ? 3
                                                                         : 0;
    if (colours == 0)
        return;   // a palette's colours were composed in its description
    for (std::size_t x = 0; x < count; ++x) {
        const std::uint16_t* in = samples + x * (colours + 1);
        const std::uint32_t alpha = in[colours];
        for (std::size_t k = 0; k < colours; ++k)
            samples[x * colours + k] = static_cast<std::uint16_t>(overWhite(in[k], alpha, maxval));
    }
}

void flattenImage(Image& image)
{
    if (!hasAlpha(image))
        return;
    Image flat = flattenedDescription(image);
    flattenRow(image, image.samples.data(), std::size_t(image.width) * image.height);
    flat.samples = std::move(image.samples);
    flat.samples.resize(std::size_t(flat.width) * flat.height * std::size_t(flat.channels()));
    image = std::move(flat);
}

std::string imageToPlanes(const Image& image, DepthRule rule, PlaneImage& out)
{
    out = PlaneImage{};
    out.width = image.width;
    out.height = image.height;
    const std::uint32_t maxval = image.maxval;
    SampleScan scan;
    if (mappingScansSamples(image, rule))
        scan.add(image, image.samples.data(), image.samples.size());
    PlaneMapping mapping;
    const std::string problem = planeMappingFor(image, rule, scan, mapping);
    if (!problem.empty())
        return problem;
    const int planes = mapping.planes;
    const bool bilevelFromGrey = mapping.bilevelFromGrey;
    const int shift = mapping.sampleShift;
    out.planes = planes;
    out.choice = mapping.choice;
    out.notes = mapping.notes;
    out.pixels.assign(out.rowBytes() * image.height, 0);

    const int channels = image.channels();
    const std::size_t rowBytes = out.rowBytes();
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::uint8_t* row = out.pixels.data() + rowBytes * y;
        const std::uint16_t* in = image.samples.data() + std::size_t(y) * image.width * std::size_t(channels);
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::uint32_t value = 0;
            if (bilevelFromGrey)
                value = 2u * in[x] < maxval ? 1u : 0u;   // darker than half of maxval is black
            else if (channels == 1)
                value = std::uint32_t(in[x]) >> shift;
            else
                for (int c = 0; c < channels; ++c)
                    value = (value << 8) |
                            (std::uint32_t(in[std::size_t(x) * std::size_t(channels) + std::size_t(c)]) >> shift);
            if (value != 0)
                setPixel(row, x, planes, value);
        }
    }
    out.palette = mapping.palette;
    return {};
}

Image describePlanes(std::uint32_t width, std::uint32_t height, int p, const std::vector<std::uint8_t>& palette,
                     bool raw, const PictureNotes& notes)
{
    Image image;
    image.width = width;
    image.height = height;
    bool transparent = false;
    for (std::size_t i = 3; i < palette.size(); i += 4)
        transparent = transparent || palette[i] != 0;
    const bool applyPalette = !raw && p >= 1 && p <= 8 && !palette.empty() &&
                              (transparent || !(p == 1 ? isBlackAndWhite(palette) : isGreyRamp(palette, p)));
    if (applyPalette) {
        image.kind = ImageKind::Indexed;
        image.maxval = 255;
        const std::size_t count = std::size_t(1) << p;
        if (p == 1 && palette.size() >= 2 * PaletteEntryBytes && isBlackAndWhite(palette)) {
            // One plane under black and white is 1 = black whichever order the entries come in
            // (the save codes it so): white and black, each with its entry's alpha.
            const std::size_t white = palette[0] == 0xFF ? 0 : 1;
            image.palette = {{0xFF, 0xFF, 0xFF}, {0, 0, 0}};
            image.paletteAlpha = {static_cast<std::uint8_t>(255 - palette[white * 4 + 3]),
                                  static_cast<std::uint8_t>(255 - palette[(1 - white) * 4 + 3])};
            return image;
        }
        for (std::size_t i = 0; i < count; ++i) {
            Colour c{0, 0, 0};
            if (i * 4 + 3 <= palette.size())
                c = {palette[i * 4], palette[i * 4 + 1], palette[i * 4 + 2]};
            image.palette.push_back(c);
            if (transparent)
                image.paletteAlpha.push_back(
                    static_cast<std::uint8_t>(i * 4 + 3 < palette.size() ? 255 - palette[i * 4 + 3] : 255));
        }
    } else if (p == 1) {
        image.kind = ImageKind::Bilevel;
    } else if (!raw && p == 16 && notes.layout == PlaneLayout::GreyAlpha) {
        image.kind = ImageKind::GreyAlpha;
        image.maxval = notes.maxval != 0 && notes.maxval < 255 ? notes.maxval : 255;
    } else if (p <= 16) {
        image.kind = ImageKind::Grey;
        image.maxval = (1u << p) - 1;
        // A noted maxval counts where the planes can hold it; the writers clamp samples to it.
        if (!raw && notes.maxval != 0 && notes.maxval < image.maxval)
            image.maxval = notes.maxval;
    } else {
        image.kind = p == 24 ? ImageKind::Rgb : ImageKind::Rgba;
        image.maxval = 255;
    }
    return image;
}

Image planesToImage(const PlaneImage& planes, const std::vector<std::uint8_t>& palette, bool raw,
                    const PictureNotes& notes)
{
    const int p = planes.planes;
    Image image = describePlanes(planes.width, planes.height, p, palette, raw, notes);
    const std::uint32_t largest = image.kind == ImageKind::Grey ? image.maxval : 0xFFFFu;
    image.allocate();
    const int channels = image.channels();
    const std::size_t rowBytes = planes.rowBytes();
    for (std::uint32_t y = 0; y < planes.height; ++y) {
        const std::uint8_t* row = planes.pixels.data() + rowBytes * y;
        std::uint16_t* out = image.samples.data() + std::size_t(y) * planes.width * std::size_t(channels);
        for (std::uint32_t x = 0; x < planes.width; ++x) {
            const std::uint32_t value = pixelAt(row, x, p);
            if (channels == 1) {
                out[x] = static_cast<std::uint16_t>(std::min(value, largest));
            } else {
                for (int c = 0; c < channels; ++c)
                    out[std::size_t(x) * std::size_t(channels) + std::size_t(c)] =
                        static_cast<std::uint16_t>((value >> (8 * (channels - 1 - c))) & 0xFFu);
            }
        }
    }
    return image;
}

}   // namespace jbigtool
