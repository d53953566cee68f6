#include "config/job_params.h"

namespace inkband {
namespace {

uint8_t Find(const int16_t *values, int count, int16_t value) {
  for (int i = 0; i < count; ++i)
    if (values[i] == value) return static_cast<uint8_t>(i);
  return kNoCoordinate;
}

}  // namespace

uint8_t MapModeCode(int16_t value) {
  static constexpr int16_t kCodes[16] = {0, 28, 16, 27, 7, 8, 42, 50, 51, 54, 72, 70, 71, 63, 68, 160};
  return Find(kCodes, 16, value);
}
uint8_t MapKeyE(int16_t value) {
  static constexpr int16_t kValues[3] = {0, 1, 2};
  return Find(kValues, 3, value);
}
uint8_t MapKeyD(int16_t value) {
  static constexpr int16_t kValues[2] = {0, 1};
  return Find(kValues, 2, value);
}
uint8_t MapKeyC(int16_t value) {
  static constexpr int16_t kValues[2] = {2, 4};
  return Find(kValues, 2, value);
}
uint8_t MapKeyA(int16_t value) {
  static constexpr int16_t kValues[3] = {2, 0, 1};
  return Find(kValues, 3, value);
}
uint8_t MapKeyB(int16_t value) {
  static constexpr int16_t kValues[4] = {15, 10, 5, 0};
  return Find(kValues, 4, value);
}

int LookUpPrintModeId(const JobParams &params) {
  const uint8_t x[6] = {MapModeCode(params.modeCode), MapKeyE(params.modeKeyE),
                        MapKeyD(params.modeKeyD),     MapKeyC(params.modeKeyC),
                        MapKeyA(params.modeKeyA),     MapKeyB(params.modeKeyB)};
  for (uint8_t coordinate : x)
    if (coordinate == kNoCoordinate) return 0;
  const int id = PrintModeIdAt(PrintModeIndex(x[0], x[1], x[2], x[3], x[4], x[5]));
  return kDistinctModes[id].colorMode == 0 ? 0 : id;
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
