// What the system callback sets up once for every printer of the app.
#ifndef INKBAND_APP_APP_CONTEXT_H
#define INKBAND_APP_APP_CONTEXT_H

#include <string>

namespace inkband::app {

struct AppContext {
  std::string testPageFile;  // the file the test-page button prints (see filters.h)
  int threads = 0;           // for each job's drawing and halftoning; 0: the cores available
  std::string previewDirectory;  // where jobs' previews are kept (job_preview.h); "" for none
};

}  // namespace inkband::app

#endif
