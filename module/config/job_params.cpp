// Maps a job's six keys to table coordinates and looks its entry up. A key
// without a coordinate makes the job unsupported before the table is read.
#include "config/job_params.h"

namespace inkband {

int LookUpPrintModeId(const JobParams &params) {
  const uint8_t x[6] = {Coordinate(kModeCodeValues, params.modeCode), Coordinate(kKeyEValues, params.modeKeyE),
                        Coordinate(kKeyDValues, params.modeKeyD),     Coordinate(kKeyCValues, params.modeKeyC),
                        Coordinate(kKeyAValues, params.modeKeyA),     Coordinate(kKeyBValues, params.modeKeyB)};
  for (uint8_t coordinate : x)
    if (coordinate == kNoCoordinate) return 0;
  const int id = PrintModeIdAt(PrintModeIndex(x[0], x[1], x[2], x[3], x[4], x[5]));
  return kDistinctModes[id].colorMode == ColorMode::kUnsupported ? 0 : id;
}

const PrintModeEntry *LookUpPrintMode(const JobParams &params) {
  const int id = LookUpPrintModeId(params);
  return id == 0 ? nullptr : &kDistinctModes[id];
}

int16_t AcceptJob(OutputContext &ctx, const JobParams &params, int16_t version) {
  if (version != OutputInterfaceVersion) return ResultInvalid;
  ctx.continuous = params.continuousFlag == 1 ? 1 : 0;
  if (LookUpPrintMode(params) == nullptr) return ResultInvalid;
  return ResultOk;
}

}  // namespace inkband
