// The conversion driver: opens source and destination, decides what kind of
// file the source is, creates the four working files, runs exactly one input
// path and has the text compressed and the database assembled around it.
// Every handle it opens is closed on every way out, in reverse order.

#include "engine/assembly/html_conversion.h"
#include "engine/container/declared_type.h"
#include "engine/container/document.h"
#include "engine/container/palm_database.h"
#include "engine/container/source_detection.h"
#include "engine/core/host_io.h"
#include "engine/html/html_detect.h"
#include "engine/imageinput/single_image.h"
#include "engine/images/image_format.h"
#include "engine/norvo.h"
#include "engine/textinput/doc_input.h"
#include "engine/textinput/preprocessor.h"

namespace norvo {

// RecordIndex holds at most 32767 offsets of four bytes.
static const int32_t kRecordIndexBytesLimit = 131068;

// Copies an existing Norvo document unchanged.
static ResultCode copyDatabase(const HostCallbacks* host, FileHandle source, FileHandle destination) {
    const int32_t size = seekEnd(host, source);
    if (size < 0 || !seekTo(host, source, 0)) return ConversionFailed;
    uint8_t block[512];
    for (int32_t done = 0; done < size;) {
        const uint32_t n = size - done < 512 ? static_cast<uint32_t>(size - done) : 512u;
        if (!readExact(host, source, n, block) || !writeExact(host, destination, n, block))
            return ConversionFailed;
        done += static_cast<int32_t>(n);
    }
    return Success;
}

static ResultCode runPlainText(const ConversionRequest& request, FileHandle source, FileHandle textStream) {
    if (!reportProgress(request.host, PreprocessTextStep, nullptr)) return Canceled;
    return convertPlainText(request.host, request.options, source, textStream);
}

// The HTML steps' answer as a result: 0 done, 1 canceled, 2 failed.
static ResultCode runHtml(InputJob* job, const char* sourcePath) {
    switch (convertHtml(job, sourcePath)) {
        case 0:
            return Success;
        case 1:
            return Canceled;
        default:
            return ConversionFailed;
    }
}

// Compresses the text and assembles the document around it.
static ResultCode assemble(const ConversionRequest& request, int isHtml, FileHandle textStream,
                           FileHandle scratchStream, FileHandle recordStream, FileHandle recordIndex,
                           FileHandle destination, const InputJob& job) {
    const HostCallbacks* host = request.host;
    if (!reportProgress(host, isHtml ? CompressHtmlStep : CompressTextStep, nullptr)) return Canceled;
    const int32_t indexSize = seekEnd(host, recordIndex);
    if (indexSize < 0 || (indexSize & ~3) > kRecordIndexBytesLimit) return ConversionFailed;
    const uint32_t extraRecordCount = static_cast<uint32_t>(indexSize) / 4;

    const char* title = request.title != nullptr ? request.title : "";
    const uint32_t date = palmDate(request.localTime);
    ResultCode result = assembleTextPart(host, textStream, scratchStream, destination, title, 4096, 8,
                                         extraRecordCount, date);
    if (result == Success && (extraRecordCount & 0xFFFF) != 0)
        result = appendRecords(host, recordStream, recordIndex, destination, extraRecordCount, job);
    if (result == Success)
        result = finishDocument(host, destination, request.options.softPageBoundaries, date);
    return result;
}

ResultCode convertDocument(const ConversionRequest& request) {
    const HostCallbacks* host = request.host;
    InputJob job = {};  // every result field starts at 0

    FileHandle source = host->open(host->userData, request.sourcePath, OpenExisting);
    if (source == nullptr) return SourceOpenFailed;

    int isPalmDoc = 0, isNorvoDatabase = 0;
    if (!request.options.forceText) {
        // A host call that fails here leaves the type unknown: the source is
        // not taken for another type, the run fails as its input would.
        int hostError = 0;
        isPalmDoc = isPalmDocSource(host, source, &hostError);
        if (!isPalmDoc && !hostError) isNorvoDatabase = isNorvoSource(host, source, &hostError);
        int refused = 0;
        if (isNorvoDatabase) {
            DatabaseHeader header;
            refused = !readDatabaseHeader(host, source, &header, &hostError) ||
                      !hasSoundRecordList(host, source, header, &hostError);
        } else if (!isPalmDoc && !hostError) {
            refused = isUnsupportedSource(host, source, &hostError);
        }
        if (hostError || refused) {
            host->close(host->userData, source);
            return hostError ? PreprocessFailed : UnsupportedSource;
        }
    }

    FileHandle destination = host->open(host->userData, request.destinationPath, CreateOrTruncate);
    if (destination == nullptr) {
        host->close(host->userData, source);
        return DestinationOpenFailed;
    }

    // TextStream, ScratchStream, RecordStream, RecordIndex, in this order.
    FileHandle work[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int i = 0; i < 4; ++i) {
        work[i] = host->openTemp(host->userData);
        if (work[i] == nullptr) {
            while (--i >= 0) host->close(host->userData, work[i]);
            host->close(host->userData, destination);
            host->close(host->userData, source);
            return TempFileFailed;
        }
    }
    FileHandle textStream = work[0], scratchStream = work[1], recordStream = work[2], recordIndex = work[3];

    job.host = host;
    job.source = source;
    job.openedPage = source;
    job.textStream = textStream;
    job.recordStream = recordStream;
    job.recordIndex = recordIndex;
    job.options = request.options;

    ResultCode result;
    int isHtml = 0, producesText = 1;
    if (request.options.forceText) {
        result = runPlainText(request, source, textStream);
    } else if (isPalmDoc) {
        result = reportProgress(host, PreprocessDocStep, nullptr)
                     ? convertDoc(host, request.options, source, textStream, recordIndex, recordStream, &job)
                     : Canceled;
    } else if (isNorvoDatabase) {
        result = copyDatabase(host, source, destination);
        producesText = 0;
    } else {
        // A type the host declares decides where the name does not.
        const DeclaredType declared = declaredTypeOf(host, source);
        const bool typeDecides = (declared == DeclaredType::Html || declared == DeclaredType::Text) &&
                                 !isTextName(request.sourcePath);
        isHtml = typeDecides ? declared == DeclaredType::Html : isHtmlFile(host, request.sourcePath, source);
        int imageCheckFailed = 0;
        const ImageFormat imageFormat = detectImageFormat(host, source, &imageCheckFailed);
        if (imageCheckFailed) {
            // Not knowing whether the source is an image, it is not taken for text.
            result = PreprocessFailed;
        } else if (imageFormat != NoImage || declared == DeclaredType::Image) {
            // The one-image document is written whole; TextStream serves as
            // the spill file of its raster.
            result = convertImageFile(host, source, request.title, request.options, request.localTime,
                                      textStream, destination)
                         ? Success
                         : ConversionFailed;
            producesText = 0;
        } else if (isHtml) {
            result = runHtml(&job, request.sourcePath);
        } else {
            result = runPlainText(request, source, textStream);
        }
    }

    if (producesText && result == Success)
        result =
            assemble(request, isHtml, textStream, scratchStream, recordStream, recordIndex, destination, job);

    host->close(host->userData, recordIndex);
    host->close(host->userData, recordStream);
    host->close(host->userData, scratchStream);
    host->close(host->userData, textStream);
    host->close(host->userData, destination);
    host->close(host->userData, source);
    return result;
}

}  // namespace norvo
