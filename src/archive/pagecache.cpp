#include "archive/pagecache.h"

#include <memory>
#include <sqlite3.h>

namespace quellary {

namespace {
// Two connections' worth at SQLite's default cache size (2000 KiB each) of
// the archives' 4096-byte pages.
constexpr int PageSize = 4096;
constexpr int Pages = 1000;
} // namespace

bool ReserveArchivePageCache() {
    int header = 0;
    if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) != SQLITE_OK)
        return false;
    const int slot = PageSize + header;
    static std::unique_ptr<char[]> room;
    if (room)
        return true;
    auto memory = std::make_unique<char[]>(size_t(slot) * Pages);
    if (sqlite3_config(SQLITE_CONFIG_PAGECACHE, memory.get(), slot, Pages) != SQLITE_OK)
        return false;
    room = std::move(memory);
    return true;
}

} // namespace quellary
