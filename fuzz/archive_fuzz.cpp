// Arbitrary bytes as a ZIP archive: the directory is read, every entry
// looked up by its name and extracted, to a file and to memory, on the
// test host; any leak of a handle, a block or a temporary file stops the
// process. Inputs that begin like a book (a local header of "mimetype")
// also go through a whole conversion.

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/archive/zip_archive.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        norvo::test::TestHost host;
        host.setFile("zip", bytes);
        const norvo::HostCallbacks* cb = host.callbacks();
        norvo::FileHandle f = cb->open(cb->userData, "zip", norvo::OpenExisting);
        norvo::ZipArchive archive;
        if (norvo::openArchive(cb, f, &archive) == norvo::ArchiveStatus::Opened) {
            const uint32_t count = archive.count < 64 ? archive.count : 64;
            for (uint32_t i = 0; i < count; ++i) {
                const norvo::ZipEntry& e = archive.entries[i];
                const char* name = reinterpret_cast<const char*>(archive.names + e.nameOffset);
                const int32_t found = norvo::findEntry(&archive, name, e.nameLength);
                if (found >= 0 && archive.entries[found].unsafe) std::abort();
                norvo::FileHandle t = cb->openTemp(cb->userData);
                norvo::extractToFile(&archive, i, t);
                cb->close(cb->userData, t);
                uint8_t* block = nullptr;
                uint32_t n = 0;
                if (norvo::extractToMemory(&archive, i, 1u << 20, &block, &n) ==
                    norvo::EntryStatus::Extracted)
                    cb->free(cb->userData, block);
            }
            norvo::closeArchive(&archive);
        }
        cb->close(cb->userData, f);
        if (!host.leftovers().empty()) std::abort();
    }
    if (size >= 58 && std::memcmp(data, "PK\x03\x04", 4) == 0 && std::memcmp(data + 30, "mimetype", 8) == 0) {
        norvo::ConversionOptions options;
        options.includeImages = 1;
        norvo::fuzz::convertAndCheck(bytes, options);
    }
    return 0;
}
