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

constexpr uint32_t kWavePieces = kWaveGroups * kMaxGroupSize;  // the most pieces of a wave
constexpr uint32_t kMaxBatchTasks = 1 + kWaveGroups + kWavePieces;

// The tokens of one piece and its symbol counts (its end-of-block included).
struct PieceTokens {
    uint32_t count;
    GroupFrequencies frequencies;
    uint8_t bytes[kPieceCapacity];
    uint16_t distances[kPieceCapacity];
};

// The task of one piece: its text in, its tokens out, in its own tables.
struct TokenizeJob {
    const uint8_t* text;
    uint32_t length;
    MatchTables* match;
    PieceTokens* out;
};

// The records of one group: the code-table record and one record per
// piece, back to back; tableFits is false when the code table needs more
// than 1024 words (then nothing else is set).
struct GroupRecords {
    bool tableFits;
    uint32_t length;
    uint8_t bytes[(1 + kMaxGroupSize) * kRecordCapacity];
};

// What encoding one group needs besides its tokens and text.
struct EncodeWork {
    HuffmanWork huffman;
    GroupFrequencies frequencies;
    GroupCodes codes;
};

// The task of one group: the tokens and text of its pieces in, its records out.
struct EncodeJob {
    const uint8_t* text;        // the group's pieces back to back, each recordSize bytes but the last
    const PieceTokens* tokens;  // one per piece
    uint32_t recordSize;
    uint32_t pieces;
    uint32_t lastLength;
    EncodeWork* work;
    GroupRecords* out;
};

// The text of one wave: waveGroups x groupSize consecutive pieces.
struct TextWave {
    uint32_t firstPiece;  // number of its first piece in the text
    uint32_t pieces;      // pieces read into it; fewer than it holds only at the end of the text
    uint32_t length;      // bytes read into it
    uint8_t* text;
};

// The records of one encoded wave, waiting to be written.
struct RecordWave {
    uint32_t firstPiece;
    uint32_t pieces;
    const GroupRecords* groups;
};

// What the batches share: the host, the files, the shape of the text.
struct WaveRun {
    const HostCallbacks* host;
    FileHandle textStream;
    FileHandle destination;
    uint32_t recordSize, groupSize, recordCount, waveGroups;
};

// The I/O task of a batch: writes one wave, then fills another.
struct WaveIo {
    const WaveRun* run;
    const RecordWave* toWrite;  // null for none
    TextWave* toFill;           // null for none
    uint32_t nextPiece;
    StepResult result;
};

// The part of the block the calling thread fills in before each batch.
struct BatchMemory {
    WaveIo io;
    TaskCall tasks[kMaxBatchTasks];
    void* args[kMaxBatchTasks];
    TokenizeJob tokenizeJobs[kWavePieces];
    EncodeJob encodeJobs[kWaveGroups];
};

constexpr uint32_t kAlign = 64;

uint32_t aligned(uint64_t n) { return static_cast<uint32_t>((n + kAlign - 1) / kAlign * kAlign); }

// Where everything lies in the block. A text of one wave needs one buffer
// of each kind; a longer one three of text (read, tokenized, encoded) and
// two of tokens and records (tokenized and encoded; encoded and written).
struct Layout {
    uint32_t waveGroups;
    uint32_t textSlots, sets;
    uint32_t match, encode, tokens, records, text, size;
};

Layout layoutFor(uint32_t textLength, uint32_t recordSize, uint32_t groupSize) {
    Layout l{};
    const uint64_t groupBytes = static_cast<uint64_t>(recordSize) * groupSize;
    const uint64_t groups = (textLength + groupBytes - 1) / groupBytes;
    l.waveGroups = groups < kWaveGroups ? static_cast<uint32_t>(groups) : kWaveGroups;
    if (l.waveGroups == 0) l.waveGroups = 1;
    const bool several = groups > kWaveGroups;
    l.textSlots = several ? 3 : 1;
    l.sets = several ? 2 : 1;
    const uint32_t pieces = l.waveGroups * groupSize;
    l.match = aligned(sizeof(BatchMemory));
    l.encode = l.match + aligned(uint64_t{pieces} * sizeof(MatchTables));
    l.tokens = l.encode + aligned(uint64_t{l.waveGroups} * sizeof(EncodeWork));
    l.records = l.tokens + aligned(uint64_t{l.sets} * pieces * sizeof(PieceTokens));
    l.text = l.records + aligned(uint64_t{l.sets} * l.waveGroups * sizeof(GroupRecords));
    l.size = l.text + aligned(uint64_t{l.textSlots} * l.waveGroups * groupBytes);
    return l;
}

uint8_t* putRecordHeader(uint8_t* out, uint8_t type, uint32_t words) {
    out[0] = kRecordHeaderSize;
    out[1] = type;
    put16be(out + 2, words);
    return out + kRecordHeaderSize + 4 * words;
}

void tokenizeTask(void* arg) {
    const TokenizeJob* job = static_cast<const TokenizeJob*>(arg);
    PieceTokens* t = job->out;
    t->count = tokenizePiece(job->text, job->length, job->match, t->bytes, t->distances);
    clearFrequencies(&t->frequencies);
    countPieceSymbols(&t->frequencies, t->bytes, t->distances, t->count);
}

void encodeTask(void* arg) {
    const EncodeJob* job = static_cast<const EncodeJob*>(arg);
    EncodeWork* work = job->work;
    GroupRecords* records = job->out;
    // The group's counts are the sums of its pieces' counts, which stay
    // below 65536 for a group of at most 8 pieces.
    GroupFrequencies& f = work->frequencies;
    f = job->tokens[0].frequencies;
    for (uint32_t i = 1; i < job->pieces; ++i) {
        const GroupFrequencies& p = job->tokens[i].frequencies;
        for (int s = 0; s < kLiteralLengthSymbols; ++s)
            f.literalLength[s] = static_cast<uint16_t>(f.literalLength[s] + p.literalLength[s]);
        for (int s = 0; s < kDistanceSymbols; ++s)
            f.distance[s] = static_cast<uint16_t>(f.distance[s] + p.distance[s]);
    }
    buildGroupCodes(f, &work->huffman, &work->codes);

    uint8_t* out = records->bytes;
    BitWriter w;
    startBits(&w, out + kRecordHeaderSize);
    records->tableFits = encodeCodeTable(&w, work->codes);
    if (!records->tableFits) return;
    out = putRecordHeader(out, kCodeTableRecord, w.words);

    for (uint32_t i = 0; i < job->pieces; ++i) {
        const PieceTokens& t = job->tokens[i];
        startBits(&w, out + kRecordHeaderSize);
        if (encodePiece(&w, work->codes, t.bytes, t.distances, t.count)) {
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
    records->length = static_cast<uint32_t>(out - records->bytes);
}

// Reads the pieces of wave w from piece first on, a group at a time. The
// wave ends early at the end of the text.
bool fillWave(const WaveRun& r, TextWave* w, uint32_t first) {
    w->firstPiece = first;
    w->pieces = 0;
    w->length = 0;
    const uint32_t groupBytes = r.recordSize * r.groupSize;
    if (!seekTo(r.host, r.textStream, static_cast<int32_t>(r.recordSize * first))) return false;
    for (uint32_t g = 0; g < r.waveGroups; ++g) {
        const int32_t n = r.host->read(r.host->userData, r.textStream, groupBytes, w->text + g * groupBytes);
        if (n < 0 || static_cast<uint32_t>(n) > groupBytes) return false;
        w->length += static_cast<uint32_t>(n);
        if (static_cast<uint32_t>(n) < groupBytes) break;
    }
    w->pieces = (w->length + r.recordSize - 1) / r.recordSize;
    return true;
}

// Writes the records of wave w and makes the Percent report of each piece,
// in the order described in the header.
StepResult writeWave(const WaveRun& r, const RecordWave& w) {
    uint32_t piece = w.firstPiece;
    for (uint32_t g = 0; g * r.groupSize < w.pieces; ++g) {
        const GroupRecords& records = w.groups[g];
        const uint32_t left = w.pieces - g * r.groupSize;
        const uint32_t pieces = left < r.groupSize ? left : r.groupSize;
        const bool full = pieces == r.groupSize;
        for (uint32_t i = 0; i < pieces; ++i) {
            piece += 1;
            if (full && i + 1 == pieces) {
                if (!records.tableFits) return StepResult::Failed;
                if (!writeExact(r.host, r.destination, records.length, records.bytes))
                    return StepResult::Failed;
            }
            // The count runs one code table ahead when the text ends exactly
            // on a group boundary; a percentage never passes 100.
            uint32_t percent = (piece / r.groupSize + piece + 2) * 100 / r.recordCount;
            if (percent > 100) percent = 100;
            if (!reportPercent(r.host, static_cast<int32_t>(percent))) return StepResult::Canceled;
        }
        if (!full) {
            if (!records.tableFits) return StepResult::Failed;
            if (!writeExact(r.host, r.destination, records.length, records.bytes)) return StepResult::Failed;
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

uint32_t waveMemorySize(uint32_t textLength, uint32_t recordSize, uint32_t groupSize) {
    return layoutFor(textLength, recordSize, groupSize).size;
}

StepResult compressWaves(const HostCallbacks* host, FileHandle textStream, FileHandle destination,
                         uint32_t textLength, uint32_t recordSize, uint32_t groupSize, uint32_t recordCount,
                         void* memory) {
    const Layout l = layoutFor(textLength, recordSize, groupSize);
    const WaveRun r{host, textStream, destination, recordSize, groupSize, recordCount, l.waveGroups};
    uint8_t* base = static_cast<uint8_t*>(memory);
    const uint32_t wavePieces = l.waveGroups * groupSize;
    const uint32_t groupBytes = recordSize * groupSize;

    BatchMemory* m = ::new (base) BatchMemory;
    MatchTables* match = reinterpret_cast<MatchTables*>(base + l.match);
    for (uint32_t i = 0; i < wavePieces; ++i) ::new (&match[i]) MatchTables;
    EncodeWork* encodeWork = reinterpret_cast<EncodeWork*>(base + l.encode);
    for (uint32_t i = 0; i < l.waveGroups; ++i) ::new (&encodeWork[i]) EncodeWork;
    PieceTokens* tokens = reinterpret_cast<PieceTokens*>(base + l.tokens);
    for (uint32_t i = 0; i < l.sets * wavePieces; ++i) ::new (&tokens[i]) PieceTokens;
    GroupRecords* groupRecords = reinterpret_cast<GroupRecords*>(base + l.records);
    for (uint32_t i = 0; i < l.sets * l.waveGroups; ++i) ::new (&groupRecords[i]) GroupRecords;
    TextWave texts[3];
    for (uint32_t s = 0; s < l.textSlots; ++s)
        texts[s] = TextWave{0, 0, 0, base + l.text + s * l.waveGroups * groupBytes};
    RecordWave recordWaves[2] = {};

    if (!fillWave(r, &texts[0], 0)) return StepResult::Failed;
    if (texts[0].pieces == 0) return StepResult::Done;

    // Batch k tokenizes wave k, encodes wave k - 1, writes wave k - 2 and
    // reads wave k + 1: wave k's text lies in slot k % textSlots, its tokens
    // and records in set k % sets.
    bool tokenizeWave = true;             // wave k has text
    bool encodeWave = false;              // wave k - 1 has tokens
    const RecordWave* toWrite = nullptr;  // wave k - 2's records
    for (uint32_t k = 0; tokenizeWave || encodeWave; ++k) {
        TextWave* tokenized = tokenizeWave ? &texts[k % l.textSlots] : nullptr;
        TextWave* encoded = encodeWave ? &texts[(k + l.textSlots - 1) % l.textSlots] : nullptr;
        // A full wave may be followed by more text, read into the slot of
        // wave k - 2, whose records alone are still needed.
        TextWave* next = tokenized != nullptr && tokenized->pieces == wavePieces && l.textSlots == 3
                             ? &texts[(k + 1) % l.textSlots]
                             : nullptr;
        uint32_t count = 0;
        const bool io = toWrite != nullptr || next != nullptr;
        if (io) {
            const uint32_t nextPiece = tokenized != nullptr ? tokenized->firstPiece + tokenized->pieces : 0;
            m->io = WaveIo{&r, toWrite, next, nextPiece, StepResult::Done};
            m->tasks[count++] = TaskCall{waveIoTask, &m->io};
        }
        RecordWave* written = nullptr;
        if (encoded != nullptr) {
            // The encode tasks, the longer ones, are handed out first.
            const uint32_t set = (k + l.sets - 1) % l.sets;
            written = &recordWaves[set];
            *written = RecordWave{encoded->firstPiece, encoded->pieces, groupRecords + set * l.waveGroups};
            const PieceTokens* setTokens = tokens + set * wavePieces;
            for (uint32_t g = 0; g * groupSize < encoded->pieces; ++g) {
                const uint32_t left = encoded->pieces - g * groupSize;
                const uint32_t pieces = left < groupSize ? left : groupSize;
                const uint32_t last = encoded->length - (g * groupSize + pieces - 1) * recordSize;
                EncodeJob* job = &m->encodeJobs[g];
                *job = EncodeJob{encoded->text + g * groupBytes,
                                 setTokens + g * groupSize,
                                 recordSize,
                                 pieces,
                                 last < recordSize ? last : recordSize,
                                 &encodeWork[g],
                                 groupRecords + set * l.waveGroups + g};
                m->tasks[count++] = TaskCall{encodeTask, job};
            }
        }
        if (tokenized != nullptr) {
            PieceTokens* setTokens = tokens + (k % l.sets) * wavePieces;
            for (uint32_t i = 0; i < tokenized->pieces; ++i) {
                const uint32_t left = tokenized->length - i * recordSize;
                TokenizeJob* job = &m->tokenizeJobs[i];
                *job = TokenizeJob{tokenized->text + i * recordSize, left < recordSize ? left : recordSize,
                                   &match[i], &setTokens[i]};
                m->tasks[count++] = TaskCall{tokenizeTask, job};
            }
        }
        for (uint32_t t = 0; t < count; ++t) m->args[t] = &m->tasks[t];
        runTasks(host, count, runTaskCall, m->args);

        if (io && m->io.result != StepResult::Done) return m->io.result;
        toWrite = written;
        encodeWave = tokenized != nullptr;
        tokenizeWave = next != nullptr && next->pieces > 0;
    }
    return toWrite != nullptr ? writeWave(r, *toWrite) : StepResult::Done;
}

}  // namespace norvo
