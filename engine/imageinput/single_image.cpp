// The one-image document. Its database header, record list and document
// header record come from the container's encoders, as those of every other
// document do; what is fixed here is the content of its five small records,
// which never vary but for the image's width and height.

#include "engine/imageinput/single_image.h"

#include <cstring>

#include "engine/container/header_record.h"
#include "engine/container/palm_database.h"
#include "engine/core/host_io.h"
#include "engine/images/image_bitmap.h"

namespace norvo {

// The records of the document, in order.
enum : uint32_t {
    kHeaderRecordNumber,  // the document header record
    kCodeTableNumber,     // the text part: its code table ...
    kTextNumber,          // ... and its one text record
    kTextFormatNumber,
    kObjectNumber,
    kImageNumber,
    kRecordCount,
};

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
static constexpr uint32_t kObjectRecordSize = sizeof kObjectHead + 6;
// Record 5 starts with the image record's two bytes; the ImageBitmap follows.
static const uint8_t kImageRecordHead[2] = {0x02, 0x01};

// Record 0 begins right behind the list and its two gap bytes; the others
// follow back to back.
static constexpr uint32_t kGapAt = kDatabaseHeaderSize + kRecordEntrySize * kRecordCount;
static constexpr uint32_t kRecordSizes[kRecordCount - 1] = {
    kHeaderRecordSize, sizeof kCodeTable, sizeof kTextRecord, sizeof kTextFormat, kObjectRecordSize,
};
static constexpr uint32_t recordOffset(uint32_t record) {
    uint32_t at = kGapAt + 2;
    for (uint32_t k = 0; k < record; ++k) at += kRecordSizes[k];
    return at;
}
static_assert(recordOffset(kImageNumber) + sizeof kImageRecordHead == kSingleImagePrefixSize,
              "the ImageBitmap follows the image record's two leading bytes");

// Record 0: a one-byte text whose text part ends before the text-format
// record, then one record each of text format, objects and images (no
// links: their first is the object record), and one page.
static void putHeaderRecord(uint8_t* out, uint32_t date) {
    HeaderRecord r;
    initHeaderRecord(1, 8, kTextFormatNumber, &r);
    r.textFormatFirst = kTextFormatNumber;
    r.textFormatCount = 1;
    r.linkFirst = kObjectNumber;
    r.objectFirst = kObjectNumber;
    r.objectCount = 1;
    r.documentDate = date;
    r.pageCount = 1;
    r.imageFirst = kImageNumber;
    r.imageCount = 1;
    encodeHeaderRecord(r, out);
}

static void buildPrefix(uint8_t* p, const char* title, uint32_t date, uint32_t width, uint32_t height) {
    DatabaseHeader header;
    makeDatabaseHeader(title, kRecordCount, date, &header);
    encodeDatabaseHeader(header, p);
    for (uint32_t n = 0; n < kRecordCount; ++n)
        encodeRecordEntry(recordOffset(n), n, p + kDatabaseHeaderSize + kRecordEntrySize * n);
    p[kGapAt] = 0;
    p[kGapAt + 1] = 0;
    putHeaderRecord(p + recordOffset(kHeaderRecordNumber), date);
    std::memcpy(p + recordOffset(kCodeTableNumber), kCodeTable, sizeof kCodeTable);
    std::memcpy(p + recordOffset(kTextNumber), kTextRecord, sizeof kTextRecord);
    std::memcpy(p + recordOffset(kTextFormatNumber), kTextFormat, sizeof kTextFormat);
    uint8_t* object = p + recordOffset(kObjectNumber);
    std::memcpy(object, kObjectHead, sizeof kObjectHead);
    put16be(object + sizeof kObjectHead, width);
    put16be(object + sizeof kObjectHead + 2, height);
    put16be(object + sizeof kObjectHead + 4, 0);  // image number
    std::memcpy(p + recordOffset(kImageNumber), kImageRecordHead, sizeof kImageRecordHead);
}

bool writeSingleImageDocument(const HostCallbacks* host, Raster* raster, const char* title,
                              const LocalTime& time, FileHandle destination) {
    uint8_t prefix[kSingleImagePrefixSize];
    buildPrefix(prefix, title, palmDate(time), raster->width, raster->height);
    return writeExact(host, destination, sizeof prefix, prefix) &&
           writeImageBitmap(host, raster, destination, kSingleImagePrefixSize);
}

// Why the fitted raster cannot be written, or null when it can.
static const char* unwritable(const Raster& raster, NoticeText* why) {
    if (raster.width == 0 || raster.height == 0) return "the image has no pixels";
    if (imageBitmapSize(raster.width, raster.height) <= kMaxImageBitmapSize) return nullptr;
    why->add("its bitmap of ").add(raster.width).add(" x ").add(raster.height).add(" pixels exceeds ");
    return why->add(static_cast<uint64_t>(kMaxImageBitmapSize)).add(" bytes").text();
}

StepResult convertImageFile(const HostCallbacks* host, FileHandle source, const char* title,
                            const ConversionOptions& options, const LocalTime& time, FileHandle spillFile,
                            FileHandle destination) {
    ImageWorkspace workspace = {host, spillFile, 0, false, &options};
    workspace.reportsProgress = true;
    Raster raster;
    if (!decodeImage(&workspace, source, &raster)) {
        if (workspace.canceled) return StepResult::Canceled;
        if (const char* why = decodeFailure(workspace)) reportNotice(host, FailureReason, nullptr, why);
        return StepResult::Failed;
    }
    // A spilled raster whose file fails reads 0: such an image is not written
    // as if it were whole.
    bool ok = fitImage(options, &raster) && !workspace.hostFailed && !workspace.canceled;
    NoticeText why;
    const char* refused = ok ? unwritable(raster, &why) : nullptr;
    if (refused != nullptr) reportNotice(host, FailureReason, nullptr, refused);
    ok = ok && refused == nullptr && writeSingleImageDocument(host, &raster, title, time, destination) &&
         !workspace.hostFailed;
    releaseRaster(&raster);
    if (workspace.canceled) return StepResult::Canceled;
    return ok ? StepResult::Done : StepResult::Failed;
}

}  // namespace norvo
