// A file read whole in large sequential pieces: for the integrity check and
// the repair, which look at every byte of a database's files, so that they
// cost a few calls to the host rather than one or two per record or page.
#ifndef KELVOS_FILER_WHOLE_FILE_H_
#define KELVOS_FILER_WHOLE_FILE_H_

#include <cstdint>
#include <vector>

namespace filer {

// The pieces a whole file is read in.
inline constexpr uint32_t kWholeFilePiece = 4u << 20;

// *out := the bytes of the open file `handle` from offset 0 to its end (the
// end as it is when the read begins; a file cut shorter meanwhile gives the
// bytes there are), read into the storage *out has as far as it goes. 0 or
// the DOS error of the failing call; *out is then empty. Leaves the file
// pointer where it is not defined.
int ReadWholeFile(int handle, std::vector<uint8_t>* out);

}  // namespace filer

#endif  // KELVOS_FILER_WHOLE_FILE_H_
