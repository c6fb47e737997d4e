// The last part of an HTML conversion: every non-text record, encoded from
// the parse-phase working files in the fixed kind order, with the progress
// reports between the encoders.
#pragma once

#include "engine/container/input_job.h"
#include "engine/core/host.h"
#include "engine/core/host_io.h"
#include "engine/html/parse_context.h"

namespace norvo {

// Runs the seven encoders over the context's working files into the job's
// RecordStream and RecordIndex, through one record writer that sets the
// job's record counts; pageCount is set from the page table. The external
// names are encoded only when the context counted a "norvo:" page. Reports
// 40, 50, 65, 80, 90, 95 and 100 percent after the encoders in turn (when
// the host has a progress callback). Done, Canceled or Failed.
StepResult encodeFormattingRecords(ParseContext* c, InputJob* job);

}  // namespace norvo
