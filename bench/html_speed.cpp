// Throughput of the HTML reader on real pages, beside the text compressor on
// the same bytes. Built and run by bench/html_speed.py.
//
// Usage: html_speed PAGE...
// Every page is held in memory by a minimal host (so the host costs next to
// nothing), then read three ways, each timed as the best of three runs:
//   lex      the lexer alone, reading runs and tags as the dispatcher does
//   parse    the whole page parser, each page with its own working files
//   compress all pages' bytes, back to back, through the text compressor
// and the MB/s of each is printed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/compress/text_records.h"
#include "engine/html/lexer.h"
#include "engine/html/link_registry.h"
#include "engine/html/parse_context.h"
#include "engine/html/paths.h"
#include "engine/html/tag_handlers.h"

namespace {

using namespace norvo;

struct File {
    std::vector<uint8_t> bytes;
};

struct Handle {
    File* file;
    uint32_t pos;
    bool temp;
};

std::map<std::string, File> files;

FileHandle hOpen(void*, const char* name, int mode) {
    auto it = files.find(name);
    if (it == files.end()) {
        if (mode == 0) return nullptr;
        it = files.emplace(name, File{}).first;
    }
    if (mode == 1) it->second.bytes.clear();
    return new Handle{&it->second, 0, false};
}
int hClose(void*, FileHandle h) {
    if (h == nullptr) return 0;
    auto* x = static_cast<Handle*>(h);
    if (x->temp) delete x->file;
    delete x;
    return 1;
}
int32_t hSeek(void*, FileHandle h, int32_t off, int whence) {
    if (h == nullptr) return -1;
    auto* x = static_cast<Handle*>(h);
    const int64_t base = whence == 0 ? 0 : whence == 1 ? x->pos : whence == 2 ? x->file->bytes.size() : -1;
    if (base < 0 || base + off < 0) return -1;
    x->pos = static_cast<uint32_t>(base + off);
    return static_cast<int32_t>(x->pos);
}
int32_t hRead(void*, FileHandle h, uint32_t n, void* buf) {
    if (h == nullptr) return -1;
    auto* x = static_cast<Handle*>(h);
    const auto& b = x->file->bytes;
    if (x->pos >= b.size()) return 0;
    if (n > b.size() - x->pos) n = static_cast<uint32_t>(b.size() - x->pos);
    std::memcpy(buf, b.data() + x->pos, n);
    x->pos += n;
    return static_cast<int32_t>(n);
}
int32_t hWrite(void*, FileHandle h, uint32_t n, const void* buf) {
    if (h == nullptr) return -1;
    auto* x = static_cast<Handle*>(h);
    auto& b = x->file->bytes;
    if (b.size() < x->pos + n) b.resize(x->pos + n);
    std::memcpy(b.data() + x->pos, buf, n);
    x->pos += n;
    return static_cast<int32_t>(n);
}
FileHandle hOpenTemp(void*) { return new Handle{new File, 0, true}; }
void* hAlloc(void*, uint32_t n) { return std::malloc(n == 0 ? 1 : n); }
int hFree(void*, void* p) {
    std::free(p);
    return 1;
}

const HostCallbacks kHost{nullptr,   hOpen,  hClose, hSeek,   hRead,  hWrite,
                          hOpenTemp, hAlloc, hFree,  nullptr, nullptr};

// The lexer alone: what the dispatcher reads of a page, without output.
void lexPage(ParseContext* c) {
    int32_t spaceState = 1;
    for (;;) {
        const TextRun run = readText(&c->source, &spaceState, c->text.chunk, kTextChunkSize);
        if (run.terminator == kEnd) return;
        if (run.terminator != '<') continue;
        readTag(&c->source, &c->tag);
        const ElementLookup e = lookupElement(c->tag.tagName);
        if ((e.code == ElemScript || e.code == ElemStyle) &&
            !skipToEndTag(&c->source, &c->tag, e.code, e.isEnd))
            return;
    }
}

template <class F>
double bestSeconds(F f) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> names;
    uint64_t total = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        total += bytes.size();
        files[argv[i]].bytes = std::move(bytes);
        names.push_back(argv[i]);
    }
    if (names.empty()) {
        std::fprintf(stderr, "usage: html_speed PAGE...\n");
        return 2;
    }
    const HostCallbacks* host = &kHost;

    const double lex = bestSeconds([&] {
        for (const std::string& name : names) {
            FileHandle h = host->open(nullptr, name.c_str(), 0);
            ParseContext* c = createContext(host, h);
            if (c != nullptr) lexPage(c);
            releaseContext(host, c);
            host->close(nullptr, h);
        }
    });
    uint64_t textBytes = 0;
    // Each page as the start page of a conversion with all its working
    // files, as the page loop will parse it.
    const double parse = bestSeconds([&] {
        textBytes = 0;
        for (const std::string& name : names) {
            ParseContext* c = createContext(host, nullptr);
            if (c == nullptr) continue;
            FileHandle files[5];
            for (FileHandle& f : files) f = host->openTemp(nullptr);
            FileHandle h = host->open(nullptr, name.c_str(), 0);
            c->text.textStream = files[0];
            c->text.styleStream = files[1];
            c->registry.linkStream = files[2];
            c->registry.pageStream = files[3];
            c->items.itemStream = files[4];
            uint32_t offset = 0;
            if (addPage(c, 0, name.c_str(), &offset) && attachPage(c, 0, h) && beginPage(c, offset)) {
                directoryOf(name.c_str(), c->page.baseUrl);
                std::strcpy(c->page.pagePath, name.c_str());
                parsePage(c);
                completePageEntry(c);
            }
            textBytes += c->text.textPos;
            releaseContext(host, c);
            host->close(nullptr, h);
            for (FileHandle f : files) host->close(nullptr, f);
        }
    });
    const double compress = bestSeconds([&] {
        FileHandle text = host->openTemp(nullptr), scratch = host->openTemp(nullptr),
                   out = host->openTemp(nullptr);
        for (const std::string& name : names) {
            const auto& b = files[name].bytes;
            host->write(nullptr, text, static_cast<uint32_t>(b.size()), b.data());
        }
        host->seek(nullptr, text, 0, 0);
        compressText(host, text, scratch, out, 4096, 8);
        host->close(nullptr, out);
        host->close(nullptr, scratch);
        host->close(nullptr, text);
    });

    const double mb = static_cast<double>(total) / 1e6;
    std::printf("pages %zu, %.1f MB of HTML, %.1f MB of document text\n", names.size(), mb, textBytes / 1e6);
    std::printf("lex      %8.1f MB/s\n", mb / lex);
    std::printf("parse    %8.1f MB/s\n", mb / parse);
    std::printf("compress %8.1f MB/s (the same HTML bytes as text)\n", mb / compress);
    return 0;
}
