// Job parameters: key mappings, print-mode look-up and the job's acceptance.
#ifndef INKBAND_CONFIG_JOB_PARAMS_H
#define INKBAND_CONFIG_JOB_PARAMS_H

#include <cstdint>

#include "config/print_modes.h"
#include "context/context.h"

namespace inkband {

constexpr uint8_t kNoCoordinate = 255;

uint8_t MapModeCode(int16_t value);
uint8_t MapKeyE(int16_t value);
uint8_t MapKeyD(int16_t value);
uint8_t MapKeyC(int16_t value);
uint8_t MapKeyA(int16_t value);
uint8_t MapKeyB(int16_t value);

// The distinct entry the job's keys select (1..7), or 0 when unsupported.
int LookUpPrintModeId(const JobParams &params);

// The job's entry, or null when the job is unsupported.
const PrintModeEntry *LookUpPrintMode(const JobParams &params);

// OutputInitTwo's work after the frame's table selection and order check.
int16_t AcceptJob(OutputContext &ctx, const JobParams &params, int16_t version);

}  // namespace inkband

#endif
