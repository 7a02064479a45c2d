// Reading a file named by the user whole into memory, but never more than a
// limit the caller gives: a character device such as /dev/zero, or a pipe
// that never ends, would otherwise be read until memory runs out. A regular
// file whose size is already over the limit fails before anything is read;
// anything else that is not a directory (a FIFO, a device, the pipe behind
// a shell's `<(...)`) is read until its end or until it passes the limit.
// Nothing throws: what went wrong is a value the caller words itself.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

namespace zavren::simulation {

struct Leseproblem {
  enum class Art {
    nichtGefunden,   // no such file
    nichtOeffenbar,  // open or fstat failed for another reason (`fehlernummer`)
    verzeichnis,     // a directory, not a file
    zuGross,         // more than the limit
    leseFehler,      // a read failed, or the memory for the bytes was not there
  };
  Art art;
  int fehlernummer = 0;  // errno, for nichtOeffenbar
};

// The bytes (at most `grenze` of them), or why they could not be read.
std::variant<std::string, Leseproblem> begrenztLesen(const std::string& pfad, std::size_t grenze);

}  // namespace zavren::simulation
