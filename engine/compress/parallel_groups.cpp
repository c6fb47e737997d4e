#include "engine/compress/parallel_groups.h"

#include <cstring>
#include <new>

#include "engine/compress/bit_writer.h"

namespace norvo {

namespace {

constexpr uint32_t kRecordHeaderSize = 4;
constexpr uint8_t kCodeTableRecord = 1;
constexpr uint8_t kCompressedRecord = 2;
constexpr uint8_t kStoredRecord = 4;  // + number of zero bytes after the text

// A wave: the groups of waveGroups x groupSize consecutive pieces.
struct Wave {
    uint32_t firstPiece;  // number of its first piece in the text
    uint32_t pieces;      // pieces read into it; fewer than it holds only at the end of the text
    GroupJob* jobs;
};

// What the two waves share: the host, the files, the shape of the text.
struct WaveRun {
    const HostCallbacks* host;
    FileHandle textStream;
    FileHandle destination;
    uint32_t recordSize, groupSize, recordCount, waveGroups;
};

// The I/O task of a batch: writes one wave, then fills another.
struct WaveIo {
    const WaveRun* run;
    Wave* toWrite;  // null for none
    Wave* toFill;   // null for none
    uint32_t nextPiece;
    StepResult result;
};

// The block compressWaves works in: its I/O task and the tasks of a batch,
// then the jobs of the two waves.
struct WaveMemory {
    WaveIo io;
    TaskCall tasks[kWaveGroups + 1];
    void* args[kWaveGroups + 1];
};

uint32_t wavesNeeded(uint32_t textLength, uint32_t recordSize, uint32_t groupSize, uint32_t* waveGroups) {
    const uint64_t groupBytes = static_cast<uint64_t>(recordSize) * groupSize;
    const uint64_t groups = (textLength + groupBytes - 1) / groupBytes;
    *waveGroups = groups < kWaveGroups ? static_cast<uint32_t>(groups) : kWaveGroups;
    if (*waveGroups == 0) *waveGroups = 1;
    return groups > kWaveGroups ? 2 : 1;
}

// Where the jobs start in the block: after the shared part and the work
// areas, aligned for a GroupJob.
uint32_t jobsOffset(uint32_t waveGroups) {
    const uint32_t end = static_cast<uint32_t>(sizeof(WaveMemory) + waveGroups * sizeof(GroupWork));
    const uint32_t a = alignof(GroupJob);
    return (end + a - 1) / a * a;
}

uint8_t* putRecordHeader(uint8_t* out, uint8_t type, uint32_t words) {
    out[0] = kRecordHeaderSize;
    out[1] = type;
    put16be(out + 2, words);
    return out + kRecordHeaderSize + 4 * words;
}

// Reads the pieces of wave w from piece first on: one read per group, each
// group's pieces back to back. The wave ends early at the end of the text.
bool fillWave(const WaveRun& r, Wave* w, uint32_t first) {
    w->firstPiece = first;
    w->pieces = 0;
    const uint32_t groupBytes = r.recordSize * r.groupSize;
    for (uint32_t g = 0; g < r.waveGroups; ++g) {
        GroupJob* job = &w->jobs[g];
        const uint32_t at = r.recordSize * (first + w->pieces);
        if (!seekTo(r.host, r.textStream, static_cast<int32_t>(at))) return false;
        const int32_t n = r.host->read(r.host->userData, r.textStream, groupBytes, job->text);
        if (n < 0 || static_cast<uint32_t>(n) > groupBytes) return false;
        if (n == 0) return true;
        const uint32_t m = static_cast<uint32_t>(n);
        job->recordSize = r.recordSize;
        job->pieces = (m + r.recordSize - 1) / r.recordSize;
        job->lastLength = m - (job->pieces - 1) * r.recordSize;
        w->pieces += job->pieces;
        if (m < groupBytes) return true;
    }
    return true;
}

// Writes the records of wave w and makes the Percent report of each piece,
// in the order described in the header.
StepResult writeWave(const WaveRun& r, const Wave& w) {
    uint32_t piece = w.firstPiece;
    for (uint32_t g = 0; g * r.groupSize < w.pieces; ++g) {
        const GroupJob& job = w.jobs[g];
        const bool full = job.pieces == r.groupSize;
        for (uint32_t i = 0; i < job.pieces; ++i) {
            piece += 1;
            if (full && i + 1 == job.pieces) {
                if (!job.tableFits) return StepResult::Failed;
                if (!writeExact(r.host, r.destination, job.recordsLength, job.records))
                    return StepResult::Failed;
            }
            // The count runs one code table ahead when the text ends exactly
            // on a group boundary; a percentage never passes 100.
            uint32_t percent = (piece / r.groupSize + piece + 2) * 100 / r.recordCount;
            if (percent > 100) percent = 100;
            if (!reportPercent(r.host, static_cast<int32_t>(percent))) return StepResult::Canceled;
        }
        if (!full) {
            if (!job.tableFits) return StepResult::Failed;
            if (!writeExact(r.host, r.destination, job.recordsLength, job.records)) return StepResult::Failed;
        }
    }
    return StepResult::Done;
}

void waveIoTask(void* arg) {
    WaveIo* io = static_cast<WaveIo*>(arg);
    io->result = StepResult::Done;
    if (io->toWrite != nullptr) io->result = writeWave(*io->run, *io->toWrite);
    if (io->result == StepResult::Done && io->toFill != nullptr &&
        !fillWave(*io->run, io->toFill, io->nextPiece))
        io->result = StepResult::Failed;
}

}  // namespace

void compressGroup(void* arg) {
    GroupJob* job = static_cast<GroupJob*>(arg);
    GroupWork* work = job->work;
    clearFrequencies(&work->frequencies);
    for (uint32_t i = 0; i < job->pieces; ++i) {
        const uint32_t n = i + 1 == job->pieces ? job->lastLength : job->recordSize;
        work->tokenCounts[i] = tokenizePiece(job->text + i * job->recordSize, n, &work->match,
                                             work->tokenBytes[i], work->tokenDistances[i]);
        countPieceSymbols(&work->frequencies, work->tokenBytes[i], work->tokenDistances[i],
                          work->tokenCounts[i]);
    }
    buildGroupCodes(work->frequencies, &work->huffman, &work->codes);

    uint8_t* out = job->records;
    BitWriter w;
    startBits(&w, out + kRecordHeaderSize);
    job->tableFits = encodeCodeTable(&w, work->codes);
    if (!job->tableFits) return;
    out = putRecordHeader(out, kCodeTableRecord, w.words);

    for (uint32_t i = 0; i < job->pieces; ++i) {
        startBits(&w, out + kRecordHeaderSize);
        if (encodePiece(&w, work->codes, work->tokenBytes[i], work->tokenDistances[i],
                        work->tokenCounts[i])) {
            out = putRecordHeader(out, kCompressedRecord, w.words);
            continue;
        }
        // Too big coded: store the text instead.
        const uint32_t m = i + 1 == job->pieces ? job->lastLength : job->recordSize;
        const uint32_t pad = (4 - m % 4) % 4;
        std::memcpy(out + kRecordHeaderSize, job->text + i * job->recordSize, m);
        std::memset(out + kRecordHeaderSize + m, 0, pad);
        out = putRecordHeader(out, static_cast<uint8_t>(kStoredRecord + pad), (m + pad) / 4);
    }
    job->recordsLength = static_cast<uint32_t>(out - job->records);
}

uint32_t waveMemorySize(uint32_t textLength, uint32_t recordSize, uint32_t groupSize) {
    uint32_t waveGroups = 0;
    const uint32_t waves = wavesNeeded(textLength, recordSize, groupSize, &waveGroups);
    return static_cast<uint32_t>(jobsOffset(waveGroups) + waves * waveGroups * sizeof(GroupJob));
}

StepResult compressWaves(const HostCallbacks* host, FileHandle textStream, FileHandle destination,
                         uint32_t textLength, uint32_t recordSize, uint32_t groupSize, uint32_t recordCount,
                         void* memory) {
    WaveRun r{host, textStream, destination, recordSize, groupSize, recordCount, 0};
    const uint32_t waveCount = wavesNeeded(textLength, recordSize, groupSize, &r.waveGroups);
    WaveMemory* m = ::new (memory) WaveMemory;
    GroupWork* work = reinterpret_cast<GroupWork*>(static_cast<uint8_t*>(memory) + sizeof(WaveMemory));
    for (uint32_t i = 0; i < r.waveGroups; ++i) ::new (&work[i]) GroupWork;
    GroupJob* jobs = reinterpret_cast<GroupJob*>(static_cast<uint8_t*>(memory) + jobsOffset(r.waveGroups));
    for (uint32_t i = 0; i < waveCount * r.waveGroups; ++i) ::new (&jobs[i]) GroupJob;
    Wave waves[2] = {{0, 0, jobs}, {0, 0, jobs + (waveCount - 1) * r.waveGroups}};
    const uint32_t wavePieces = r.waveGroups * groupSize;

    if (!fillWave(r, &waves[0], 0)) return StepResult::Failed;
    if (waves[0].pieces == 0) return StepResult::Done;
    Wave* previous = nullptr;  // compressed, its records not yet written
    for (uint32_t k = 0;; ++k) {
        Wave* current = &waves[k & 1];
        // A full wave may be followed by more text, read into the other
        // buffer (the previous wave's) once its records are written.
        Wave* next = current->pieces == wavePieces && waveCount == 2 ? &waves[(k + 1) & 1] : nullptr;
        m->io = WaveIo{&r, previous, next, current->firstPiece + current->pieces, StepResult::Done};

        const uint32_t groups = (current->pieces + groupSize - 1) / groupSize;
        // The I/O task goes first, so that it starts at once.
        m->tasks[0] = TaskCall{waveIoTask, &m->io};
        for (uint32_t g = 0; g < groups; ++g) {
            current->jobs[g].work = &work[g];
            m->tasks[1 + g] = TaskCall{compressGroup, &current->jobs[g]};
        }
        for (uint32_t t = 0; t <= groups; ++t) m->args[t] = &m->tasks[t];
        runTasks(host, groups + 1, runTaskCall, m->args);

        if (m->io.result != StepResult::Done) return m->io.result;
        if (next == nullptr || next->pieces == 0) return writeWave(r, *current);
        previous = current;
    }
}

}  // namespace norvo
