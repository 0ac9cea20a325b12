// What a replaced output keeps of the old file (owner, extended attributes,
// ACLs among them, and mode) and what a new one gets (what the kernel gives
// a file made with open(..., 0666)). Part of kelio, without the C++ run
// time.
#ifndef KELMODE_H
#define KELMODE_H
#include <sys/stat.h>

namespace kel {

// Gives fd the mode that open(..., 0666) would give a new file in folder, and
// the ACL too where folder has a default ACL. fd was made there 0600, so
// that nobody could open it before. False when it could not be set.
bool giveNewFileMode(int fd, const char *folder);

// Gives fd the owner of the old file (old, st) where the process may give
// it, its extended attributes where they may be set, then its mode. False
// only when memory ran out.
bool keepWhatTheOldHad(int fd, int old, const struct stat &st);

}  // namespace kel
#endif
