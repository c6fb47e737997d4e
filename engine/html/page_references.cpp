/*
 * Turns an HREF or SRC into an address by resolving it against baseUrl and normalizing the result,
 * and for links splits that address into path and fragment.
 */
#include "engine/html/page_references.h"

#include "engine/core/ascii.h"
#include "engine/html/paths.h"

namespace norvo {

bool resolveAddress(const ParseContext* c, const char* reference, char out[kAddressCapacity]) {
    if (!resolveReference(c->page.baseUrl, reference, out)) return false;
    return normalizePath(out) != nullptr;
}

LinkTarget linkTargetOf(const ParseContext* c, const char* href, char path[kAddressCapacity],
                        char fragment[kAddressCapacity]) {
    if (href[0] == '#') {
        // Copying pagePath bypasses baseUrl, so a BASE HREF cannot lead "#top" away from the page
        // itself.
        copyBounded(path, c->page.pagePath, kAddressCapacity - 1);
        copyBounded(fragment, href + 1, kAddressCapacity - 1);
        return LinkTarget::Found;
    }
    char resolved[kAddressCapacity];
    if (!resolveAddress(c, href, resolved)) return LinkTarget::Unresolved;
    return splitFragment(resolved, path, fragment) ? LinkTarget::Found : LinkTarget::TooLong;
}

}  // namespace norvo
