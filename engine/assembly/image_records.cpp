/*
 * Walks the items from the first image on and makes one record of each image-data item, passing
 * the payload through a small stack buffer so that an image of any length needs no allocation.
 */
#include "engine/assembly/image_records.h"

#include "engine/assembly/entry_walk.h"
#include "engine/html/working_files.h"

namespace norvo {

namespace {

constexpr uint32_t kPiece = 512;

}  // namespace

bool encodeImages(const HostCallbacks* host, FileHandle itemStream, int32_t firstImageData,
                  RecordWriter* writer) {
    if (firstImageData < 0) return true;
    EntryWalk walk(host, itemStream, static_cast<uint32_t>(firstImageData));
    for (;;) {
        ItemHeader h;
        const Probe got = walk.header(&h, kItemHeaderSize);
        if (got == Probe::HostError) return false;
        // A short header is the normal end of the walk, not an error.
        if (got == Probe::No) return true;
        const uint32_t length = h.payloadLength;
        if (h.kind == ItemKind::ImageData) {
            static const uint8_t kPrefix[2] = {0x02, 0x01};
            if (!writer->begin(RecordKind::Image) || !writer->append(kPrefix, 2)) return false;
            uint8_t piece[kPiece];
            // A 1200-byte payload goes out as 512, 512 and 176 bytes; an empty one leaves a record
            // of just the prefix.
            for (uint32_t done = 0; done < length;) {
                const uint32_t n = length - done < kPiece ? length - done : kPiece;
                if (!walk.payload(kItemHeaderSize + done, piece, n) || !writer->append(piece, n))
                    return false;
                done += n;
            }
        }
        // Items of other kinds are stepped over by their length.
        if (!walk.next(uint64_t{kItemHeaderSize} + length)) return false;
    }
}

}  // namespace norvo
