// The title rules of the public interface: a database's own name, a book's
// title, an HTML page's TITLE, and a title in UTF-8 as document text.

#include <cstring>

#include "engine/assembly/book_conversion.h"
#include "engine/container/declared_type.h"
#include "engine/container/palm_database.h"
#include "engine/core/ascii.h"
#include "engine/core/host_io.h"
#include "engine/core/text_encoding.h"
#include "engine/html/html_detect.h"
#include "engine/norvo.h"

namespace norvo {

bool readDatabaseName(const HostCallbacks* host, const char* path, char out[33]) {
    FileHandle h = host->open(host->userData, path, OpenExisting);
    if (h == nullptr) return false;
    DatabaseHeader header;
    const Probe read = readDatabaseHeader(host, h, &header);
    host->close(host->userData, h);
    if (read != Probe::Yes) return false;
    if (std::memcmp(header.type, "TEXt", 4) != 0 && std::memcmp(header.type, "ZuTa", 4) != 0) return false;
    copyBounded(out, reinterpret_cast<const char*>(header.name), sizeof header.name);
    return true;
}

bool readHtmlTitle(const HostCallbacks* host, const char* path, char* out, int lastIndex, bool* transcoded) {
    if (out != nullptr) out[0] = 0;
    FileHandle h = host->open(host->userData, path, OpenExisting);
    if (h == nullptr) return false;
    // A charset the host was told of (a web page's Content-Type) counts
    // like one the page declares.
    HandleOrigin origin;
    const bool declaredUtf8 = describeHandle(host, h, &origin) && declaresUtf8(origin.contentType);
    const bool found = titleOfPage(host, h, declaredUtf8, out, lastIndex, transcoded);
    host->close(host->userData, h);
    return found;
}

bool readBookTitle(const HostCallbacks* host, const char* path, char* out, int lastIndex) {
    if (out != nullptr && lastIndex >= 0) out[0] = 0;
    FileHandle h = host->open(host->userData, path, OpenExisting);
    if (h == nullptr) return false;
    const bool found = readBookTitle(host, h, out, lastIndex);
    host->close(host->userData, h);
    return found;
}

bool transcodeTitle(const char* title, uint32_t length, char* out, uint32_t capacity) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(title);
    const TextForm form = textFormOf(bytes, length);
    if (form.encoding != TextEncoding::Utf8 || capacity < transcodedTitleCapacity(length)) return false;
    TextDecoder decoder;
    initTextDecoder(form, &decoder);
    uint8_t* to = reinterpret_cast<uint8_t*>(out);
    uint32_t n = decodeText(&decoder, bytes, length, to);
    n += finishText(&decoder, to + n);
    out[n] = 0;
    return true;
}

}  // namespace norvo
