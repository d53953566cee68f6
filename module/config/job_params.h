// Job parameters: the print-mode look-up from a job's keys, and the job's
// acceptance by OutputInitTwo, which keeps nothing of the record but whether
// the job is continuous.
#ifndef INKBAND_CONFIG_JOB_PARAMS_H
#define INKBAND_CONFIG_JOB_PARAMS_H

#include <cstdint>

#include "config/print_modes.h"
#include "context/context.h"

namespace inkband {

// The distinct entry the job's keys select (1..7), or 0 when unsupported.
int LookUpPrintModeId(const JobParams &params);

// The job's entry, or null when the job is unsupported.
const PrintModeEntry *LookUpPrintMode(const JobParams &params);

// OutputInitTwo's work after the frame's table selection and order check.
int16_t AcceptJob(OutputContext &ctx, const JobParams &params, int16_t version);

}  // namespace inkband

#endif
