// Output files of a printer on a file: directory. PAPPL's file: device names
// a job's file after the job alone (<job-name>.<ext>, Untitled when the job
// has no name), so a second job of the same name would overwrite the first.
// At the start of every job the app renames the file PAPPL has just opened
// to <job-name>-<job-id>.<ext>; the device goes on writing to it.
#ifndef INKBAND_APP_JOB_FILE_H
#define INKBAND_APP_JOB_FILE_H

#include <pappl/pappl.h>

#include <optional>
#include <string>

namespace inkband::app {

// The file PAPPL's file: device opens for a job when the printer's device
// URI names a directory, worked out as PAPPL does: directory + "/" + stem +
// "." + ext. None for any other device.
struct JobFileName {
  std::string directory, stem, ext;
  std::string path() const { return directory + "/" + stem + "." + ext; }
};
std::optional<JobFileName> PapplJobFile(const char *deviceUri, const char *jobName);

// Renames the job's file to a name no other file in the directory has,
// when the printer prints into a directory. Answers the new path, or none
// when there is nothing to rename (or it cannot be, which is logged).
std::optional<std::string> NameJobFile(pappl_job_t *job);

}  // namespace inkband::app

#endif
