#pragma once
// SQLite's page cache, shared by every connection of the process.

namespace quellary {

// Gives SQLite page room of its own that outlives every connection. The
// window opens a new connection for every open of an archive (and a download
// its own): without it each one takes fresh memory for its pages, which the
// system must map and clear page by page, and the first rows of a tree wait
// for that more than for their reading. Pages beyond the room come from the
// heap as before. Runs before the first connection opens; false (and nothing
// changed) once SQLite is in use.
bool ReserveArchivePageCache();

} // namespace quellary
