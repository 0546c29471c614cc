// JSON writing: string escaping and the info document.
#include <cstdio>
#include <sstream>

#include "Json.h"

namespace jbigtool {

// Builds the JSON for info by hand, as text. summaryJson and failureJson each return one object
// without a line end, leaving separators and the enclosing array to the caller; file names and
// error messages pass through jsonEscape on the way in. Bytes from 0x20 up, other than quote and
// backslash, are copied unchanged, non-ASCII ones included.
std::string jsonEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Where char is signed, a byte from 0x80 up is negative and would count as a control
            // character without the cast.
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string summaryJson(const FileSummary& summary)
{
    const StreamFacts& facts = summary.facts;
    const std::vector<SizePair>& layers = summary.layers;
    std::ostringstream text;
    text << "{\"file\": \"" << jsonEscape(summary.file) << "\", \"width\": " << summary.width
         << ", \"height\": " << summary.height << ", \"planes\": " << int(facts.P) << ", \"layers\": " << layers.size()
         << ", \"layer_sizes\": [";
    for (std::size_t d = 0; d < layers.size(); ++d)
        text << (d ? ", " : "") << "[" << layers[d].width << ", " << layers[d].height << "]";
    text << "], \"layer_sizes_from_header\": " << (summary.layersFromHeader ? "true" : "false")
         << ", \"lowest_layer\": " << int(facts.DL) << ", \"stripe_height\": " << facts.L0
         << ", \"stripes\": " << summary.stripes << ", \"order\": \"" << orderNames(facts.order)
         << "\", \"options\": \"" << optionNames(facts.options) << "\", \"mx\": " << int(facts.MX)
         << ", \"my\": " << int(facts.MY) << ", \"palette\": ";
    // The palette key is present either way, with null for no segment, whereas height_recovered
    // further down appears only when it applies.
    if (facts.hasPaletteSegment)
        text << "{\"entries\": " << facts.paletteEntryCount << ", \"order_code\": " << int(facts.paletteOrderCode)
             << "}";
    else
        text << "null";
    // bitsPerPixel is already formatted as a decimal number, so it goes in unquoted and reads as a
    // JSON number.
    text << ", \"bytes\": " << facts.fileBytes << ", \"bits_per_pixel\": " << summary.bitsPerPixel;
    if (summary.heightRecovered)
        text << ", \"height_recovered\": " << summary.height;
    text << "}";
    return text.str();
}

std::string failureJson(const std::string& file, const std::string& error)
{
    return "{\"file\": \"" + jsonEscape(file) + "\", \"error\": \"" + jsonEscape(error) + "\"}";
}

}   // namespace jbigtool
