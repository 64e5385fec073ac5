// A file that holds a secret (a broker's password, a TLS private key): taken only when it is a
// regular file of this user's that nobody else may read or write, so that a key left readable by
// the group or the world is refused rather than served with. POSIX only: the Windows build takes
// no such file.
#pragma once

#include <string>

namespace rukhost {

// what names the file in the error ("the credentials file", "the TLS key file"); false with the
// reason and the cure (chmod 600) when the file is missing, not a regular file, another user's, or
// open to others. Nothing of the file's content is read here, so nothing of it goes in an error.
bool CheckPrivateFile(const std::string& path, const std::string& what, std::string* error);

}  // namespace rukhost
