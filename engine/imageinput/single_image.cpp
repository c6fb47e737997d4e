#include "engine/imageinput/single_image.h"

#include <cstring>

#include "engine/container/palm_database.h"
#include "engine/core/host_io.h"
#include "engine/images/image_bitmap.h"

namespace norvo {

// File offsets of the prefix's fields.
static const uint32_t kVersionAt = 34, kCreatedAt = 36, kModifiedAt = 40, kTypeAt = 60, kCreatorAt = 64;
static const uint32_t kRecordCountAt = 76, kRecordListAt = 78;
static const uint32_t kRecord0At = 128;
static const uint32_t kImageWidthAt = 244, kImageHeightAt = 246;

// Where the six records start: document header, code table, text, text
// format, object, image.
static const uint32_t kRecordOffsets[6] = {128, 192, 208, 216, 230, 250};

// Record 1: the code table of the one-byte text.
static const uint8_t kCodeTable[16] = {0x04, 0x01, 0x00, 0x03, 0x00, 0x24, 0x38, 0x20,
                                       0x00, 0x00, 0x00, 0x00, 0x0C, 0x1F, 0xFD, 0xD2};
// Record 2: the text record holding a single line feed.
static const uint8_t kTextRecord[8] = {0x04, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02};
// Record 3: one run over text positions 0-1 with attribute word 3.
static const uint8_t kTextFormat[14] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                                        0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00};
// Record 4: one image entry at text position 0; width, height and image
// number 0 follow.
static const uint8_t kObjectHead[14] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                                        0x00, 0x03, 0x80, 0x00, 0x0C, 0x00, 0x08};
// Record 5 starts with the image record's two bytes.
static const uint8_t kImageRecordHead[2] = {0x02, 0x01};

// The document header record, by field offset within record 0.
static void putHeaderRecord(uint8_t* r, uint32_t date) {
    put16be(r + 0, 64);                         // recordSize
    put16be(r + 2, 1);                          // fixedWord
    std::memcpy(r + 4, "\x01\x00\x01\x00", 4);  // fixedBytes
    std::memcpy(r + 8, "ZuTa", 4);              // formatTag
    put32be(r + 12, 1);                         // textLength
    put16be(r + 16, 8);                         // recordsPerGroup
    put16be(r + 18, 3);                         // textRecordCount
    put16be(r + 20, 3);                         // textFormatFirst
    put16be(r + 22, 1);                         // textFormatCount
    put16be(r + 24, 4);                         // linkFirst (no links)
    put16be(r + 28, 4);                         // objectFirst
    put16be(r + 30, 1);                         // objectCount
    put32be(r + 32, date);                      // documentDate
    put16be(r + 36, 1);                         // pageCount
    put16be(r + 50, 5);                         // imageFirst
    put16be(r + 52, 1);                         // imageCount
}

static void buildPrefix(uint8_t* p, const char* title, uint32_t date, uint32_t width, uint32_t height) {
    std::memset(p, 0, kSingleImagePrefixSize);
    const char* t = title != nullptr ? title : "";
    for (uint32_t i = 0; i < 31 && t[i] != '\0'; ++i) p[i] = static_cast<uint8_t>(t[i]);
    put16be(p + kVersionAt, 0x0100);
    put32be(p + kCreatedAt, date);
    put32be(p + kModifiedAt, date);
    std::memcpy(p + kTypeAt, "ZuTa", 4);
    std::memcpy(p + kCreatorAt, "ZuTa", 4);
    put16be(p + kRecordCountAt, 6);
    for (uint32_t n = 0; n < 6; ++n) {
        uint8_t* e = p + kRecordListAt + 8 * n;
        put32be(e, kRecordOffsets[n]);
        e[5] = static_cast<uint8_t>(n);  // unique id, least significant byte first
    }
    putHeaderRecord(p + kRecord0At, date);
    std::memcpy(p + kRecordOffsets[1], kCodeTable, sizeof kCodeTable);
    std::memcpy(p + kRecordOffsets[2], kTextRecord, sizeof kTextRecord);
    std::memcpy(p + kRecordOffsets[3], kTextFormat, sizeof kTextFormat);
    std::memcpy(p + kRecordOffsets[4], kObjectHead, sizeof kObjectHead);
    std::memcpy(p + kRecordOffsets[5], kImageRecordHead, sizeof kImageRecordHead);
    put16be(p + kImageWidthAt, width);
    put16be(p + kImageHeightAt, height);
}

bool writeSingleImageDocument(const HostCallbacks* host, Raster* raster, const char* title,
                              const LocalTime& time, FileHandle destination) {
    uint8_t prefix[kSingleImagePrefixSize];
    buildPrefix(prefix, title, palmDate(time), raster->width, raster->height);
    return writeExact(host, destination, sizeof prefix, prefix) &&
           writeImageBitmap(host, raster, destination, kSingleImagePrefixSize);
}

bool convertImageFile(const HostCallbacks* host, FileHandle source, const char* title,
                      const ConversionOptions& options, const LocalTime& time, FileHandle spillFile,
                      FileHandle destination) {
    ImageWorkspace workspace = {host, spillFile, 0, 0};
    Raster raster;
    if (!decodeImage(&workspace, source, &raster)) return false;
    // A spilled raster whose file fails reads 0: such an image is not written
    // as if it were whole.
    const bool ok = fitImage(options, &raster) && !workspace.hostFailed &&
                    writeSingleImageDocument(host, &raster, title, time, destination) &&
                    !workspace.hostFailed;
    releaseRaster(&raster);
    return ok;
}

}  // namespace norvo
