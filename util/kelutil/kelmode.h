// What a replaced output keeps of the old file and what a new one gets: the
// owner, extended attributes (ACLs among them) and mode, as the kernel gives
// them to a file made with open(..., 0666). Part of kelio, without the C++
// run time.
#ifndef KELMODE_H
#define KELMODE_H
#include <sys/stat.h>

namespace kel {

// The mode, and where folder has a default ACL the ACL, that open(..., 0666)
// would give a new file there; fd is one made there 0600, so that nobody
// could open it before. False when it could not be set.
bool giveNewFileMode(int fd, const char *folder);

// The old file's (old) owner where the process may give it, its extended
// attributes where they may be set, then its mode, onto fd. False only when
// memory ran out.
bool keepWhatTheOldHad(int fd, int old, const struct stat &st);

}  // namespace kel
#endif
