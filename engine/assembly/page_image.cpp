#include "engine/assembly/page_image.h"

#include "engine/core/host_io.h"
#include "engine/images/image_bitmap.h"

namespace norvo {

// The ImageRefItem's width and height fields are 16 bits.
static const uint32_t kMaxStoredSide = 32767;

const char kBeyondImageNumbers[] = "more images than the 16,000 a document holds";

int32_t nextImageNumber(ParseContext* ctx) {
    if (ctx->items.imageNumberCount >= kMaxImageNumbers) return -1;
    return ctx->items.imageNumberCount++;
}

bool storeImage(ParseContext* ctx, const HostCallbacks* host, Raster* raster, uint32_t itemOffset,
                ImageRefItem* item, const char** skipped) {
    const char* unused = nullptr;
    const char*& why = skipped != nullptr ? *skipped : unused;
    why = nullptr;
    const uint32_t width = raster->width, height = raster->height;
    if (width == 0 || height == 0 || width > kMaxStoredSide || height > kMaxStoredSide) {
        why = "its fitted size is beyond 32,767 pixels a side";
        return true;
    }
    const uint64_t size = imageBitmapSize(width, height);
    if (size > kMaxImageBitmapSize) {
        why = "its fitted bitmap exceeds 65,000 bytes";
        return true;
    }
    const int32_t number = nextImageNumber(ctx);
    if (number < 0) {
        why = kBeyondImageNumbers;
        return true;
    }

    // The data goes in first and the reference is completed after it, so a
    // failed write never leaves a reference to data that is not there, and
    // the number of an image that was not stored is handed out again.
    HostBlock bitmap(host, static_cast<uint32_t>(size));
    if (bitmap) packImageBitmap(raster, bitmap.bytes());
    if (!bitmap || raster->store->owner->hostFailed) {  // no memory, or samples lost in the spill file
        ctx->items.imageNumberCount -= 1;
        why = !bitmap ? "no memory for its bitmap" : nullptr;
        return true;
    }
    uint32_t dataItemOffset = 0;
    if (!appendImageDataItem(ctx, static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                             static_cast<uint16_t>(number), bitmap.get(), static_cast<uint32_t>(size),
                             &dataItemOffset)) {
        ctx->items.imageNumberCount -= 1;
        return false;
    }
    item->dataOffset = dataItemOffset + kItemHeaderSize;
    item->dataSize = static_cast<uint32_t>(size);
    item->width = static_cast<uint16_t>(width);
    item->height = static_cast<uint16_t>(height);
    item->imageNumber = static_cast<uint16_t>(number);
    return ctx->items.itemStream == nullptr || rewriteItem(host, ctx->items.itemStream, itemOffset, *item);
}

ImageOutcome convertPageImage(ParseContext* ctx, FileHandle handle, uint32_t itemOffset, ImageRefItem* item,
                              const char* address) {
    const HostCallbacks* host = ctx->host;
    HostFile spill(host, host->openTemp(host->userData));
    if (!spill) {
        reportNotice(host, ImageLeftOut, address, nullptr);
        return ImageOutcome::LeftOut;
    }
    ImageWorkspace workspace = {host, spill.get(), 0, false, &ctx->options};
    Raster raster;
    if (!decodeImage(&workspace, handle, &raster)) {
        reportNotice(host, ImageLeftOut, address, decodeFailure(workspace));
        return ImageOutcome::LeftOut;
    }
    // Samples lost in the spill file leave why null: the host knows why.
    const char* why = nullptr;
    if (!fitImage(ctx->options, &raster)) {
        why = "the image has no pixels";
    } else if (!workspace.hostFailed) {
        storeImage(ctx, host, &raster, itemOffset, item, &why);
    }
    releaseRaster(&raster);
    if (item->dataOffset != 0 || ctx->text.writeFailed) return ImageOutcome::Stored;
    if (why == kBeyondImageNumbers) return ImageOutcome::BeyondImageNumbers;
    reportNotice(host, ImageLeftOut, address, why);
    return ImageOutcome::LeftOut;
}

}  // namespace norvo
