/*
 * Every request gets ConversionFailed, and its contents are never read.
 */
#include "engine/core/host.h"
namespace norvo {
ResultCode convertDocument(const ConversionRequest&) { return ConversionFailed; }
}  // namespace norvo
