// What the host declares of a source or page beyond its bytes: the media
// type a web server sent with it, and the address it finally came from.
//
// A name decides a page's type only when it ends in ".txt"; where it
// cannot, a declared type decides before the bytes are looked at:
// text/html (and XHTML) is HTML, text/plain is text, image/... is an
// image. Any other type, or none, leaves the decision to the bytes, as for
// a plain file.
#pragma once

#include <cstdint>

#include "engine/core/host.h"

namespace norvo {

enum class DeclaredType : uint8_t {
    Unknown,  // nothing declared, or a type that does not decide
    Html,
    Text,
    Image,
};

// The type a Content-Type value declares; its media type compares without
// regard to letter case, and parameters and white space around it do not
// count.
DeclaredType declaredType(const char* contentType);

// True when the Content-Type value has a charset parameter naming UTF-8
// ("utf-8" or "utf8", in any case, quoted or not).
bool declaresUtf8(const char* contentType);

// Asks the host where the bytes of h came from. True, with origin filled,
// when the host knows; false for a plain file or a host without the slot.
bool describeHandle(const HostCallbacks* host, FileHandle h, HandleOrigin* origin);

// The declared type of an open handle: Unknown for a plain file.
DeclaredType declaredTypeOf(const HostCallbacks* host, FileHandle h);

}  // namespace norvo
