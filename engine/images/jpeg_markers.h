// JPEG marker segments: the start of image and JFIF check, frame and scan headers, Huffman,
// quantisation and restart-interval tables (arithmetic-conditioning tables
// are validated and passed over), and the Huffman decoding trees built from
// them.
//
// ALGORITHM
// After the start of image (and the JFIF APP0 segment, when the file starts
// with one, whose thumbnail must fit in it), markers are found by skipping
// to an 0xFF byte and past any further 0xFF fill bytes. Every segment but the scan header is
// left by its declared length, whatever its handler read, so a segment that
// holds marker-like bytes (a comment with FF D9, say) never ends the image
// and a handler never reads beyond its segment unnoticed. Lossless,
// hierarchical and arithmetic-coded frames are refused, as are a second frame
// header, a frame of other than 8-bit precision or of more than three
// components.
//
// A Huffman table becomes a binary tree of at most 255 inner nodes: codes are
// assigned in canonical order (T.81 Annex C: shorter codes first, one more
// than the previous code, doubled at each new length) and each code walks
// from the root, most significant bit first, creating nodes as it goes. A
// table whose codes collide (BITS counts that overflow the code space) is
// refused. A 512-entry table in front of the tree resolves the first 9 bits
// at once, and a second one a short code together with its magnitude bits;
// both give exactly what the bit-wise walk and the bit reads give.
//
// REFERENCES: ITU-T T.81 Annex B (syntax), Annex C (Huffman tables), Figure
// A.6 (zig-zag order); JFIF 1.02; Exif 2.3 (its APP1 segment).
#pragma once

#include "engine/images/jpeg_state.h"

namespace norvo {

// The start of image, the JFIF segment if the file starts with one, and
// every marker segment up to and including the first scan header (an Exif or
// other application segment is passed over like any segment it does not
// need); leaves the entropy reader at the start of the scan's data with the
// bit reader empty. False when the file does not start with FF D8, a JFIF
// segment cannot hold its thumbnail, a segment is broken or refused, or the
// data end before a scan header.
bool readJpegHeaders(ImageWorkspace* workspace, FileHandle handle, JpegDecoder* decoder);

// Parses marker segments from the reader's position up to the next scan
// header (true) or the end-of-image marker (true, endOfImage set). False on
// any broken or refused segment, or the end of the data.
bool readMarkers(JpegDecoder* decoder);

// Builds the tree and the lookup table of a table whose bits and huffval are
// set. False when the codes collide or need more than 255 inner nodes.
bool buildHuffmanTree(HuffmanTable* table);

}  // namespace norvo
