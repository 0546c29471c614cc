// Helpers of the TIFF tests: PBM pages, bi-level test pages, a builder of crafted TIFF files
// tag by tag, and running the TIFF programs of other projects as separate processes.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "Tiff.h"

namespace tifftest {

struct BiLevelPage {
    std::uint32_t width = 0, height = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> rows;
};

// P4 only, the form our shared sets and the tools here write; false for anything else.
inline bool parsePbm(const std::vector<std::uint8_t>& bytes, BiLevelPage& page, std::size_t& at)
{
    if (at + 2 > bytes.size() || bytes[at] != 'P' || bytes[at + 1] != '4')
        return false;
    at += 2;
    std::uint64_t values[2] = {0, 0};
    for (std::uint64_t& value : values) {
        while (at < bytes.size() && (std::isspace(bytes[at]) || bytes[at] == '#')) {
            if (bytes[at] == '#')
                while (at < bytes.size() && bytes[at] != '\n')
                    ++at;
            else
                ++at;
        }
        while (at < bytes.size() && std::isdigit(bytes[at]) && value < 1000000)
            value = value * 10 + static_cast<std::uint64_t>(bytes[at++] - '0');
    }
    ++at;
    page.width = static_cast<std::uint32_t>(values[0]);
    page.height = static_cast<std::uint32_t>(values[1]);
    page.stride = (page.width + 7) / 8;
    const std::size_t size = page.stride * page.height;
    if (page.width == 0 || size > bytes.size() - std::min(at, bytes.size()))
        return false;
    page.rows.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
    return true;
}

inline BiLevelPage readPbm(const std::string& path)
{
    BiLevelPage page;
    std::size_t at = 0;
    EXPECT_TRUE(parsePbm(testsupport::readFile(path), page, at)) << path;
    return page;
}

inline jbgtiff::TiffWritePage writePageOf(const BiLevelPage& page, std::uint16_t compression)
{
    jbgtiff::TiffWritePage out;
    out.width = page.width;
    out.height = page.height;
    out.stride = page.stride;
    out.data = page.rows.data();
    out.compression = compression;
    return out;
}

// Every page of a file as bi-level rows, with the reader's status for each.
struct ReadBack {
    jbgtiff::TiffResult opened;
    std::vector<jbgtiff::TiffResult> results;
    std::vector<jbgtiff::TiffImage> images;
};

inline ReadBack readAll(const std::vector<std::uint8_t>& file,
                        const jbgtiff::TiffLimits& limits = jbgtiff::TiffLimits{})
{
    ReadBack back;
    jbgtiff::TiffReader reader;
    back.opened = reader.open(file.data(), file.size(), limits);
    if (!back.opened.ok())
        return back;
    for (std::size_t p = 0; p < reader.pageCount(); ++p) {
        back.images.emplace_back();
        back.results.push_back(reader.readPage(p, back.images.back()));
    }
    return back;
}

// A classic little-endian TIFF assembled tag by tag: the strip data first, at offset 8, then
// the values longer than four bytes, then the one directory.
struct CraftedTag {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::vector<std::uint32_t> values;   // each stored in the type's size
};

inline std::vector<std::uint8_t> craftTiff(std::vector<CraftedTag> tags, const std::vector<std::uint8_t>& strip)
{
    std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
    const auto put = [&](std::vector<std::uint8_t>& to, std::uint64_t v, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i)
            to.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const std::uint32_t stripOffset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), strip.begin(), strip.end());
    std::vector<std::vector<std::uint8_t>> values;
    for (CraftedTag& tag : tags) {
        for (std::uint32_t& v : tag.values)
            if (v == 0xFFFFFFF8u)
                v = stripOffset;   // a placeholder for "where the strip is"
        const std::size_t unit = tag.type == 3 ? 2 : tag.type == 1 || tag.type == 2 || tag.type == 7 ? 1 : 4;
        std::vector<std::uint8_t> bytes;
        for (const std::uint32_t v : tag.values)
            put(bytes, v, unit);
        values.push_back(bytes);
    }
    std::vector<std::uint32_t> offsets(tags.size(), 0);
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (values[i].size() <= 4)
            continue;
        if (out.size() & 1)
            out.push_back(0);
        offsets[i] = static_cast<std::uint32_t>(out.size());
        out.insert(out.end(), values[i].begin(), values[i].end());
    }
    if (out.size() & 1)
        out.push_back(0);
    const std::uint32_t ifd = static_cast<std::uint32_t>(out.size());
    for (int i = 0; i < 4; ++i)
        out[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ifd >> (8 * i));
    put(out, tags.size(), 2);
    for (std::size_t i = 0; i < tags.size(); ++i) {
        put(out, tags[i].tag, 2);
        put(out, tags[i].type, 2);
        put(out, tags[i].count, 4);
        if (values[i].size() > 4) {
            put(out, offsets[i], 4);
        } else {
            std::uint8_t field[4] = {0, 0, 0, 0};
            std::memcpy(field, values[i].data(), values[i].size());
            out.insert(out.end(), field, field + 4);
        }
    }
    put(out, 0, 4);
    return out;
}

constexpr std::uint32_t StripHere = 0xFFFFFFF8u;

// The tags of a one-strip page; the caller adds or replaces the rest.
inline std::vector<CraftedTag> pageTags(std::uint32_t width, std::uint32_t height, std::uint16_t compression,
                                        std::uint32_t stripBytes, std::uint16_t bits = 1, std::uint16_t photometric = 0)
{
    return {{256, 4, 1, {width}},       {257, 4, 1, {height}},      {258, 3, 1, {bits}},
            {259, 3, 1, {compression}}, {262, 3, 1, {photometric}}, {273, 4, 1, {StripHere}},
            {277, 3, 1, {1}},           {278, 4, 1, {height}},      {279, 4, 1, {stripBytes}}};
}

inline std::vector<CraftedTag> withTag(std::vector<CraftedTag> tags, CraftedTag tag)
{
    for (CraftedTag& t : tags)
        if (t.tag == tag.tag) {
            t = tag;
            return tags;
        }
    tags.push_back(tag);
    std::sort(tags.begin(), tags.end(), [](const CraftedTag& a, const CraftedTag& b) { return a.tag < b.tag; });
    return tags;
}

// A program of another project, found on PATH, or empty.
inline std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (!folders.substr(start, end - start).empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

// Runs a shell command line; its exit status, and what it wrote to standard error.
inline int run(const std::string& command, std::string* errors = nullptr)
{
    testsupport::TempFile log("stderr.txt");
    const int status = std::system((command + " 2>" + log.path()).c_str());
    if (errors != nullptr) {
        const std::vector<std::uint8_t> bytes = testsupport::readFile(log.path());
        errors->assign(bytes.begin(), bytes.end());
    }
    return status;
}

}   // namespace tifftest
