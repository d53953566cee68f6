// The pages of a document through a PagePrinter: worker threads draw and
// halftone a few pages at a time, ahead of the one being printed, while the
// calling thread hands their lines to the job in page order. Memory stays
// bounded: a page's halftoned lines wait only until the job has taken them,
// and no worker starts a page more than pagesInFlight() ahead of the one
// being printed.
//
//   PagePipeline pipeline(printer, pages, height, [&](size_t page) { return OpenPage(page); }, threads);
//   for (size_t page = 0; page < pages; ++page) pipeline.PrintNext(progress);
//   printer.Finish();
//
// The stream is the same byte for byte as printing the pages one after the
// other with printer.Print(). A page's opener and its RasterSource run on a
// worker thread (any of them; one page on one thread at a time), so they
// must not share unguarded state with other pages or with the caller. A
// worker with no page to start runs the tasks a page being drawn hands out
// to draw parts of it ahead (RasterSource::TakeAhead), as a PDF page its
// next strips; a document of one page, with three threads or more, has one
// more worker for those alone.
#ifndef INKBAND_HOST_PAGE_PIPELINE_H
#define INKBAND_HOST_PAGE_PIPELINE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <inkband/host/page_printer.h>

namespace inkband::host {

class PageHalftoner;

// The cores this process may run on (as taskset or a container limits
// them): the threads a host uses when it is not told.
int AvailableCores();

// Has the C library's threads share two heaps in place of one each: a PDF
// page's strips and bitmaps, freed on one thread, are taken again by the
// next drawn on any, where each thread's heap would keep a few freed ones
// resident (some 100 MB at seven pages in flight). For programs that print
// through a pipeline, once at their start, before any thread; nothing where
// the C library has no such setting.
void ShareThreadHeaps();

// Draws page `index` (from 0): called once per page, on a worker thread.
using PageOpener = std::function<std::unique_ptr<RasterSource>(size_t index)>;

class PagePipeline {
 public:
  // threads: threads in all for drawing and halftoning; 1 (or 0) prints
  // every page on the calling thread through printer.Print(), as it comes.
  // pagesInFlight: pages drawn at once (no more than there are), each on a
  // thread of its own with the rest of the threads halftoning beside them
  // (at most one per plane); 0 chooses from the threads. Workers start at
  // once on the first pages.
  PagePipeline(PagePrinter &printer, size_t pages, int32_t height, PageOpener open, int threads,
               int pagesInFlight = 0);
  ~PagePipeline();  // stops the workers wherever they are and joins them
  PagePipeline(const PagePipeline &) = delete;
  PagePipeline &operator=(const PagePipeline &) = delete;

  // Prints the next page: begins it, hands its lines to the job as they are
  // halftoned, ends it. Throws what opening or drawing the page threw, what
  // the job threw, or what `progress` threw; the job is then not to be
  // carried on (destroy the pipeline and the printer). `progress` is called
  // on the calling thread as rows are printed, and now and then while the
  // page is awaited, so that it may stop the job by throwing.
  void PrintNext(const ProgressFn &progress = {});

  size_t next() const { return printed_; }  // the page PrintNext prints
  int pagesInFlight() const;                  // pages drawn at once, at most; 0 with one thread

 private:
  struct State;
  void Work();
  bool Draw(size_t index, PageHalftoner &halftoner);

  PagePrinter &printer_;
  const size_t count_;
  const int32_t height_;
  PageOpener open_;
  size_t printed_ = 0;
  std::unique_ptr<State> state_;  // the workers and the pages in flight; none with one thread
};

}  // namespace inkband::host

#endif
