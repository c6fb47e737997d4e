/*
 * Checks how a Content-Type string is reduced to a document type and a UTF-8 flag, two answers
 * that are read from the same string independently.
 */
#include "engine/container/declared_type.h"

#include <gtest/gtest.h>

namespace norvo {
namespace {

TEST(DeclaredType, TheMediaTypeDecidesAndParametersDoNot) {
    // Case and surrounding spaces do not matter, but the media type must match whole: text/htmlx
    // and a bare image/ are Unknown. A semicolon inside quotes does not start a parameter, so the
    // quoted charset=utf-8 is ignored.
    const struct {
        const char* contentType;
        DeclaredType type;
        bool utf8;
    } cases[] = {
        {"text/html", DeclaredType::Html, false},
        {" Text/HTML ; charset=UTF-8", DeclaredType::Html, true},
        {"application/xhtml+xml;charset=\"utf8\"", DeclaredType::Html, true},
        {"text/plain; format=flowed; charset=utf-8", DeclaredType::Text, true},
        {"text/plain; charset=iso-8859-1", DeclaredType::Text, false},
        {"text/plain; name=\"a;charset=utf-8\"", DeclaredType::Text, false},
        {"text/htmlx", DeclaredType::Unknown, false},
        {"image/gif", DeclaredType::Image, false},
        {"image/", DeclaredType::Unknown, false},
        {"application/octet-stream", DeclaredType::Unknown, false},
        {"", DeclaredType::Unknown, false},
        {"text/html; charset=utf-16", DeclaredType::Html, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(declaredType(c.contentType), c.type) << c.contentType;
        EXPECT_EQ(declaresUtf8(c.contentType), c.utf8) << c.contentType;
    }
}

}  // namespace
}  // namespace norvo
