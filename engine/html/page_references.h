// The references of the page being parsed: an HREF or SRC as the address of
// a page, an image or a link's target, resolved against the page's base.
#pragma once

#include <cstdint>

#include "engine/html/parse_context.h"

namespace norvo {

// The reference resolved against baseUrl and normalized into out; false
// when it cannot be resolved or names no file.
bool resolveAddress(const ParseContext* c, const char* reference, char out[kAddressCapacity]);

// How an HREF turned into the target of a link.
enum class LinkTarget : uint8_t {
    Found,       // path and fragment hold the target
    Unresolved,  // the reference does not resolve: the link is dropped silently
    TooLong,     // the resolved address cannot be split at its "#"
};

// An HREF as path and fragment: a fragment alone ("#name") targets the page
// itself (pagePath), anything else is resolved and split at "#".
LinkTarget linkTargetOf(const ParseContext* c, const char* href, char path[kAddressCapacity],
                        char fragment[kAddressCapacity]);

}  // namespace norvo
