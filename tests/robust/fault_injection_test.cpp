// Allocation failure at every allocation the exports make.
//
// Each script is a whole job. A reference run counts the allocations of
// every call; then, for N = 1, 2, ... up to the total, the job runs again
// with exactly its Nth allocation failing. The call that makes it must answer
// ResultNoMemory and leave the context and the heap as they were; the job
// then either repeats that call and runs through to the reference stream, or
// is closed on the spot and releases every block once. New allocations are
// covered without any case being added here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "context_snapshot.h"
#include "heap/heap_testing.h"
#include "job_fixture.h"

namespace inkband {
namespace {

namespace heap = inkband::testing;
using test::Bytes;
using test::Job;
using test::Line;

struct Step {
  enum Kind { kInitTwo, kInitPart, kProduce, kComplete, kFlush, kFormFeed } kind;
  Line line{};
  int32_t lines = 0;
};

const char *KindName(Step::Kind kind) {
  static const char *const names[] = {"InitTwo", "InitPart", "Produce", "Complete", "Flush", "FormFeed"};
  return names[kind];
}

// A job as a list of steps, with the lines of one colour mode.
struct Script {
  std::string name;
  JobParams params;
  int inPlanes;
  int blackPlane;  // -1 when the colour mode has none
  std::vector<Step> steps;

  Script &Add(Step::Kind kind) {
    steps.push_back({kind});
    return *this;
  }
  Script &InitTwo() { return Add(Step::kInitTwo); }
  Script &Page() { return Add(Step::kInitPart); }
  Script &Flush() { return Add(Step::kFlush).Add(Step::kComplete); }
  Script &FormFeed(int32_t lines) {
    steps.push_back({Step::kFormFeed, {}, lines});
    return Add(Step::kComplete);
  }
  // A produced line and its completion. `inked` lists the input planes that
  // carry ink: -1 all, -2 none (every plane's data null), -3 the black plane
  // (plane 0 where the mode has none).
  Script &Produce(int32_t number, int inked = -1) {
    Line line;
    line.number = number;
    const int only = inked == -3 ? (blackPlane >= 0 ? blackPlane : 0) : inked;
    for (int p = 0; p < inPlanes; ++p) {
      const bool ink = inked == -1 || (only >= 0 && p == only);
      // Pixel values stay below 8 so the six-plane levels print them.
      const auto v = static_cast<uint8_t>(0x10 * ((number + p) % 7 + 1) + 1);
      line.planes.push_back(ink ? Bytes{0x00, v, v, 0x03, 0x00, 0x70} : Bytes{});
    }
    steps.push_back({Step::kProduce, line});
    return Add(Step::kComplete);
  }
};

struct Mode {
  const char *name;
  test::ModeKeys keys;
  int inPlanes, blackPlane;
};
constexpr Mode kModes[] = {
    {"K", test::kModeK, 1, 0},
    {"CMYK", test::kModeCmyk, 4, 3},
    {"CMY", test::kModeCmy, 3, -1},
    {"Six", test::kModeSix, 3, -1},
};

Script NewScript(const Mode &mode, const char *what, int16_t continuous) {
  return Script{std::string(mode.name) + " " + what, test::MakeParams(mode.keys, 64, continuous), mode.inPlanes,
                mode.blackPlane, {}};
}

// Every producing case and every command a call can send: the page's first
// line, lines in the band being filled, a line that completes a band with a
// colour set, owed skips and a gap, a blank band, a gap of several skips,
// pages with no line and with a first line in a later band.
Script OrdinaryJob(const Mode &mode) {
  Script s = NewScript(mode, "ordinary", 0);
  s.InitTwo().Page();
  s.Produce(0).Produce(3);       // first line of the page, then case 1
  s.Produce(40, -2);             // case 3: band 0 with its colour set, a skip of 4
  s.Produce(60, -3);             // case 3: band 5 is blank and owed, a skip of 1
  s.Produce(80, 0);              // case 3: the owed skip, a new colour set, a skip of 2
  s.Produce(8 * 70000 + 5);      // case 3: three skips for the gap
  s.Flush();                     // the last band
  s.Page().Flush();              // no line: the raster start alone
  s.Page().Produce(20).Flush();  // case 2, then a skip of 2 and a colour set
  return s;
}

Script ContinuousJob(const Mode &mode) {
  Script s = NewScript(mode, "continuous", 1);
  s.InitTwo().Page();
  s.Produce(0).Produce(17).FormFeed(24);  // section 1: a band sent, the last one with the form feed
  s.Page().Produce(9, -3).FormFeed(100);  // restart: case 2, an owed skip at the form feed
  s.Page().FormFeed(8);                   // a section without lines
  s.Flush();                              // the job's end sends nothing
  return s;
}

Script ContinuousFlushOnly(const Mode &mode) {
  Script s = NewScript(mode, "continuous flush", 1);
  s.InitTwo().Flush();  // the raster start and the form-feed byte
  return s;
}

std::vector<Script> AllScripts() {
  std::vector<Script> scripts;
  for (const Mode &mode : kModes) {
    scripts.push_back(OrdinaryJob(mode));
    scripts.push_back(ContinuousJob(mode));
  }
  scripts.push_back(ContinuousFlushOnly(kModes[0]));
  return scripts;
}

int16_t RunStep(Job &job, const Step &step) {
  switch (step.kind) {
    case Step::kInitTwo: return job.InitTwo();
    case Step::kInitPart: return job.InitPart();
    case Step::kProduce: return job.Produce(step.line);
    case Step::kComplete: return job.Complete();
    case Step::kFlush: return job.Flush();
    case Step::kFormFeed: return job.FormFeed(step.lines);
  }
  return ResultFailed;
}

struct Reference {
  Bytes stream;
  std::vector<int64_t> allocations;  // per step
  int64_t total = 0;
};

Reference RunReference(const Script &script) {
  Reference ref;
  heap::HeapResetCounts();
  Job job(script.params);
  for (size_t i = 0; i < script.steps.size(); ++i) {
    const int64_t before = heap::HeapAllocations();
    EXPECT_EQ(RunStep(job, script.steps[i]), ResultOk) << script.name << " step " << i;
    ref.allocations.push_back(heap::HeapAllocations() - before);
  }
  for (int64_t n : ref.allocations) ref.total += n;
  ref.stream = job.stream();
  return ref;
}

// The step that makes the job's nth allocation (counted after OutputOpen).
size_t StepOfAllocation(const Reference &ref, int64_t n) {
  for (size_t i = 0; i < ref.allocations.size(); ++i) {
    if (n <= ref.allocations[i]) return i;
    n -= ref.allocations[i];
  }
  return ref.allocations.size();
}

class FaultInjection : public test::HeapTest {};

TEST_F(FaultInjection, OpenFailsCleanlyAtEveryAllocation) {
  heap::HeapResetCounts();
  OutputHandle slot = nullptr;
  ASSERT_EQ(OutputOpen(&slot), ResultOpened);
  const int64_t count = heap::HeapAllocations();
  OutputClose(&slot);
  EXPECT_EQ(count, 6);
  for (int64_t n = 1; n <= count; ++n) {
    OutputHandle failed = reinterpret_cast<OutputHandle>(0x1);
    heap::HeapFailAt(n);
    EXPECT_EQ(OutputOpen(&failed), ResultOpenFailed) << n;
    EXPECT_EQ(failed, nullptr) << n;
    EXPECT_EQ(heap::HeapLiveBlocks(), live_) << n;
    heap::HeapFailAt(0);
    ASSERT_EQ(OutputOpen(&failed), ResultOpened) << n;  // the retry goes through
    OutputClose(&failed);
    EXPECT_EQ(heap::HeapLiveBlocks(), live_) << n;
  }
}

TEST_F(FaultInjection, EveryAllocationOfEveryJob) {
  int64_t covered = 0;
  for (const Script &script : AllScripts()) {
    SCOPED_TRACE(script.name);
    const Reference ref = RunReference(script);
    ASSERT_GT(ref.total, 0);
    covered += ref.total;
    std::printf("[ fault    ] %-20s %3lld allocations\n", script.name.c_str(), static_cast<long long>(ref.total));
    for (int64_t n = 1; n <= ref.total; ++n) {
      const size_t failing = StepOfAllocation(ref, n);
      const Step::Kind kind = script.steps[failing].kind;
      SCOPED_TRACE("allocation " + std::to_string(n) + " in step " + std::to_string(failing) + " (" +
                   KindName(kind) + ")");
      for (const bool retry : {true, false}) {
        const int64_t liveAtStart = heap::HeapLiveBlocks();
        {
          heap::HeapResetCounts();
          Job job(script.params);
          heap::HeapFailAt(n);  // counted from here: after OutputOpen
          for (size_t i = 0; i < script.steps.size(); ++i) {
            const Step &step = script.steps[i];
            const std::string before = test::Snapshot(*job.ctx());
            const int64_t liveBefore = heap::HeapLiveBlocks();
            const int16_t result = RunStep(job, step);
            if (i != failing) {
              ASSERT_EQ(result, ResultOk) << "step " << i;
              continue;
            }
            ASSERT_EQ(result, ResultNoMemory) << "the failed allocation went unnoticed";
            EXPECT_EQ(test::Snapshot(*job.ctx()), before) << "a refused call changed the context";
            EXPECT_EQ(heap::HeapLiveBlocks(), liveBefore) << "a refused call kept or lost blocks";
            if (!retry) break;  // closed right after the failure by ~Job
            ASSERT_EQ(RunStep(job, step), ResultOk) << "the repeated call";
          }
          if (retry) {
            EXPECT_EQ(test::ToHex(job.stream()), test::ToHex(ref.stream));
          }
        }
        EXPECT_EQ(heap::HeapLiveBlocks(), liveAtStart) << (retry ? "after the job" : "after closing");
      }
    }
  }
  std::printf("[ fault    ] %lld allocation points in all, plus OutputOpen's 6\n",
              static_cast<long long>(covered));
}

}  // namespace
}  // namespace inkband
