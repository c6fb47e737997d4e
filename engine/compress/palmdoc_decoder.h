// The reader's decoder of PalmDOC text records, strict where the scheme
// leaves no choice: every reference must reach back into the bytes the
// record has produced, its second byte must be present, and the record must
// decode to at most 4096 bytes.
//
// ALGORITHM
// Each input byte c is a literal (0x00, 0x09..0x7F), the count of the
// literals that follow (0x01..0x08), the first byte of a two-byte reference
// (0x80..0xBF: 11 bits of distance and 3 bits of length - 3), or a space
// followed by the byte c XOR 0x80 (0xC0..0xFF).
//
// REFERENCES: the PalmDOC format as its e-book readers decode it.
#pragma once

#include <cstdint>

namespace norvo {

constexpr uint32_t kPalmDocRecordText = 4096;  // the most text one record holds

// Decodes size bytes of a PalmDOC text record into out (room for
// kPalmDocRecordText). True with *length set on success; false with *failureOffset
// (the offending byte within the record) and *what set otherwise.
bool decodePalmDocRecord(const uint8_t* record, uint32_t size, uint8_t* out, uint32_t* length,
                         uint32_t* failureOffset, const char** what);

}  // namespace norvo
