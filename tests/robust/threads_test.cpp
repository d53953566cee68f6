// Contexts share nothing writable: many jobs driven from many threads at
// once give byte for byte the streams they give one at a time.
#include <gtest/gtest.h>

#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "job_fixture.h"

namespace inkband {
namespace {

using test::Bytes;
using test::Job;
using test::Line;

struct JobPlan {
  test::ModeKeys keys;
  int inPlanes;
  int16_t width;
  bool continuous;
  uint32_t seed;
};

// A whole job: pages (or sections) of lines with blank lines, gaps and
// sparse ink, every call checked; answers the stream it handed out.
Bytes RunJob(const JobPlan &plan) {
  std::mt19937 rng(plan.seed);
  Job job(test::MakeParams(plan.keys, plan.width, plan.continuous ? 1 : 0));
  EXPECT_EQ(job.InitTwo(), ResultOk);
  const int parts = 1 + static_cast<int>(rng() % 3);
  for (int part = 0; part < parts; ++part) {
    EXPECT_EQ(job.InitPart(), ResultOk);
    int32_t number = static_cast<int32_t>(rng() % 20);
    const int lines = 20 + static_cast<int>(rng() % 60);
    for (int i = 0; i < lines; ++i) {
      Line line;
      line.number = number;
      for (int p = 0; p < plan.inPlanes; ++p) {
        if (rng() % 4 == 0) {
          line.planes.emplace_back();  // no line for this plane
          continue;
        }
        Bytes bytes(static_cast<size_t>(plan.width / 2), 0);
        for (uint8_t &b : bytes)
          if (rng() % 5 == 0) b = static_cast<uint8_t>(rng() & 0x77);
        line.planes.push_back(std::move(bytes));
      }
      EXPECT_EQ(job.Produce(line), ResultOk);
      EXPECT_EQ(job.Complete(), ResultOk);
      number += 1 + static_cast<int32_t>(rng() % 8 == 0 ? rng() % 200 : rng() % 3);
    }
    if (plan.continuous) {
      EXPECT_EQ(job.FormFeed(number + 8), ResultOk);
      EXPECT_EQ(job.Complete(), ResultOk);
    } else {
      EXPECT_EQ(job.Flush(), ResultOk);
      EXPECT_EQ(job.Complete(), ResultOk);
    }
  }
  if (plan.continuous) {
    EXPECT_EQ(job.Flush(), ResultOk);
    EXPECT_EQ(job.Complete(), ResultOk);
  }
  return job.stream();
}

std::vector<JobPlan> Jobs() {
  const test::ModeKeys modes[] = {test::kModeK, test::kModeCmyk, test::kModeCmy, test::kModeSix};
  const int inPlanes[] = {1, 4, 3, 3};
  std::vector<JobPlan> jobs;
  for (uint32_t i = 0; i < 32; ++i)
    jobs.push_back({modes[i % 4], inPlanes[i % 4], static_cast<int16_t>(40 + 37 * i % 400), i % 3 == 2, 1000 + i});
  return jobs;
}

class Threads : public test::HeapTest {};

TEST_F(Threads, ConcurrentJobsGiveTheStreamsOfSequentialOnes) {
  const std::vector<JobPlan> jobs = Jobs();
  std::vector<Bytes> alone;
  for (const JobPlan &plan : jobs) alone.push_back(RunJob(plan));

  constexpr int kThreads = 8;
  constexpr int kRounds = 10;  // every job runs this many times on each thread
  std::vector<std::vector<Bytes>> together(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();  // all threads begin at once
      for (int round = 0; round < kRounds; ++round)
        for (size_t j = static_cast<size_t>(t) % 4; j < jobs.size(); j += 2)
          together[static_cast<size_t>(t)].push_back(RunJob(jobs[j]));
    });
  }
  for (std::thread &thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    size_t k = 0;
    for (int round = 0; round < kRounds; ++round)
      for (size_t j = static_cast<size_t>(t) % 4; j < jobs.size(); j += 2, ++k)
        EXPECT_EQ(together[static_cast<size_t>(t)][k], alone[j]) << "thread " << t << " job " << j;
  }
}

}  // namespace
}  // namespace inkband
