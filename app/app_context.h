// What the system callback sets up once for every printer of the app.
#ifndef INKBAND_APP_APP_CONTEXT_H
#define INKBAND_APP_APP_CONTEXT_H

#include <string>

namespace inkband::app {

struct AppContext {
  std::string testPageFile;  // the file the test-page button prints (see filters.h)
};

}  // namespace inkband::app

#endif
