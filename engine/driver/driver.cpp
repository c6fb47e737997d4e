// The conversion driver: opens source and destination, decides what kind of
// file the source is, creates the four working files, runs exactly one input
// path and has the text compressed and the database assembled around it.
// Every handle it opens is closed on every way out, in reverse order.

#include "engine/assembly/book_conversion.h"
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

// A step's answer as the result of the run. A failed step reports
// `failure`, the code of the step that was running; a text that outgrew
// what a document holds is ConversionFailed, whichever step noticed.
static ResultCode resultOf(StepResult step, ResultCode failure) {
    switch (step) {
        case StepResult::Done:
            return Success;
        case StepResult::Canceled:
            return Canceled;
        case StepResult::TooLong:
            return ConversionFailed;
        case StepResult::Failed:
            break;
    }
    return failure;
}

// Tells PalmDOC and Norvo databases and books from other sources, and
// answers whether the source is refused: a Norvo database whose record list
// does not fit the file, or a file of a refused type. A host call that
// fails leaves the type unknown: HostError, and the source is not taken for
// another type.
static Probe classifySource(const HostCallbacks* host, FileHandle source, bool* isPalmDoc,
                            bool* isNorvoDatabase, bool* isBook) {
    const Probe palmDoc = isPalmDocSource(host, source);
    if (palmDoc == Probe::HostError) return Probe::HostError;
    if (palmDoc == Probe::Yes) {
        *isPalmDoc = true;
        return Probe::No;
    }
    const Probe norvo = isNorvoSource(host, source);
    if (norvo == Probe::HostError) return Probe::HostError;
    if (norvo == Probe::No) {
        const Probe book = isBookSource(host, source);
        if (book == Probe::HostError) return Probe::HostError;
        *isBook = book == Probe::Yes;
        return *isBook ? Probe::No : isUnsupportedSource(host, source);
    }
    *isNorvoDatabase = true;
    DatabaseHeader header;
    Probe sound = readDatabaseHeader(host, source, &header);
    if (sound == Probe::Yes) sound = hasSoundRecordList(host, source, header);
    if (sound == Probe::HostError) return Probe::HostError;
    return sound == Probe::Yes ? Probe::No : Probe::Yes;
}

// Copies an existing Norvo document unchanged. True on success.
static bool copyDatabase(const HostCallbacks* host, FileHandle source, FileHandle destination) {
    const int32_t size = seekEnd(host, source);
    if (size < 0 || !seekTo(host, source, 0)) return false;
    uint8_t block[512];
    for (int32_t done = 0; done < size;) {
        const uint32_t n = size - done < 512 ? static_cast<uint32_t>(size - done) : 512u;
        if (!readExact(host, source, n, block) || !writeExact(host, destination, n, block)) return false;
        done += static_cast<int32_t>(n);
    }
    return true;
}

static StepResult runPlainText(const ConversionRequest& request, FileHandle source, FileHandle textStream) {
    if (!reportProgress(request.host, PreprocessTextStep, nullptr)) return StepResult::Canceled;
    return convertPlainText(request.host, request.options, source, textStream);
}

// Compresses the text and assembles the document around it.
static StepResult assemble(const ConversionRequest& request, bool isHtml, FileHandle textStream,
                           FileHandle scratchStream, FileHandle recordStream, FileHandle recordIndex,
                           FileHandle destination, const InputJob& job) {
    const HostCallbacks* host = request.host;
    if (!reportProgress(host, isHtml ? CompressHtmlStep : CompressTextStep, nullptr))
        return StepResult::Canceled;
    const int32_t indexSize = seekEnd(host, recordIndex);
    if (indexSize < 0 || (indexSize & ~3) > kRecordIndexBytesLimit) return StepResult::Failed;
    const uint32_t extraRecordCount = static_cast<uint32_t>(indexSize) / 4;

    const char* title = request.title != nullptr ? request.title : "";
    const uint32_t date = palmDate(request.localTime);
    StepResult result = assembleTextPart(host, textStream, scratchStream, destination, title, 4096, 8,
                                         extraRecordCount, date);
    if (result == StepResult::Done && (extraRecordCount & 0xFFFF) != 0)
        result = appendRecords(host, recordStream, recordIndex, destination, extraRecordCount, job);
    if (result == StepResult::Done &&
        !finishDocument(host, destination, request.options.softPageBoundaries, date))
        result = StepResult::Failed;
    return result;
}

ResultCode convertDocument(const ConversionRequest& request) {
    const HostCallbacks* host = request.host;
    InputJob job = {};  // every result field starts at 0

    FileHandle source = host->open(host->userData, request.sourcePath, OpenExisting);
    if (source == nullptr) return SourceOpenFailed;

    bool isPalmDoc = false, isNorvoDatabase = false, isBook = false;
    if (!request.options.forceText) {
        const Probe refused = classifySource(host, source, &isPalmDoc, &isNorvoDatabase, &isBook);
        if (refused != Probe::No) {
            // A source whose type could not be told fails as its input would.
            host->close(host->userData, source);
            return refused == Probe::HostError ? PreprocessFailed : UnsupportedSource;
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

    // The one step that ran last, and what its failure reports.
    StepResult step;
    ResultCode failure = PreprocessFailed;
    bool isHtml = false, producesText = true;
    if (request.options.forceText) {
        step = runPlainText(request, source, textStream);
    } else if (isPalmDoc) {
        step = reportProgress(host, PreprocessDocStep, nullptr)
                   ? convertDoc(host, request.options, source, textStream, recordIndex, recordStream, &job)
                   : StepResult::Canceled;
    } else if (isBook) {
        BookEnd end = BookEnd::Converted;
        step = convertBook(&job, request.sourcePath, &end);
        failure = end == BookEnd::Refused      ? UnsupportedSource
                  : end == BookEnd::Unreadable ? PreprocessFailed
                                               : ConversionFailed;
        isHtml = true;
    } else if (isNorvoDatabase) {
        step = copyDatabase(host, source, destination) ? StepResult::Done : StepResult::Failed;
        failure = ConversionFailed;
        producesText = false;
    } else {
        // A type the host declares decides where the name does not.
        const DeclaredType declared = declaredTypeOf(host, source);
        const bool typeDecides = (declared == DeclaredType::Html || declared == DeclaredType::Text) &&
                                 !isTextName(request.sourcePath);
        isHtml =
            typeDecides ? declared == DeclaredType::Html : isHtmlFile(host, request.sourcePath, source) != 0;
        const Probe image = detectImageFormat(host, source);
        if (image == Probe::HostError) {
            // Not knowing whether the source is an image, it is not taken for text.
            step = StepResult::Failed;
        } else if (image == Probe::Yes || declared == DeclaredType::Image) {
            // The one-image document is written whole; TextStream serves as
            // the spill file of its raster.
            step = convertImageFile(host, source, request.title, request.options, request.localTime,
                                    textStream, destination)
                       ? StepResult::Done
                       : StepResult::Failed;
            failure = ConversionFailed;
            producesText = false;
        } else if (isHtml) {
            step = convertHtml(&job, request.sourcePath);
            failure = ConversionFailed;
        } else {
            step = runPlainText(request, source, textStream);
        }
    }

    if (producesText && step == StepResult::Done) {
        step =
            assemble(request, isHtml, textStream, scratchStream, recordStream, recordIndex, destination, job);
        failure = ConversionFailed;
    }

    host->close(host->userData, recordIndex);
    host->close(host->userData, recordStream);
    host->close(host->userData, scratchStream);
    host->close(host->userData, textStream);
    host->close(host->userData, destination);
    host->close(host->userData, source);
    return resultOf(step, failure);
}

}  // namespace norvo
