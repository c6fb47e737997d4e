// The program's transcript: the settings summary, the progress display and
// every message meant for the user. It goes to standard output, unless the
// document itself is to go there (the destination is the same file as
// standard output): then it goes to standard error, so that the document
// stream holds the document and nothing else.
//
// Writing the transcript never holds the conversion or a cancel back: its
// failures (a closed pipe, a full disk) lose only the transcript, and once
// a cancelling signal has arrived, text the descriptor cannot take at once
// (a full pipe nobody reads) is dropped instead of waited for.
#pragma once

#include <cstdio>

namespace norvo {

// The stream of the transcript: line-buffered when standard output is a
// terminal, else fully buffered, as standard output would be.
FILE* transcript();

// From now on the transcript goes to descriptor fd, or nowhere when fd is
// negative. What was written before is flushed to the earlier descriptor.
void sendTranscriptTo(int fd);

}  // namespace norvo
