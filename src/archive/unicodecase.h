#pragma once
// Letter-case-insensitive text comparison for SQLite connections. SQLite's own
// LIKE and NOCASE fold only ASCII letters; an archive holds Russian text, so
// the connection gets a "like" function and a "UNOCASE" collation that fold
// every letter by Unicode simple case folding.

#include <string_view>

struct sqlite3;

namespace quellary {

// Replaces "like" (2 and 3 arguments) and adds the collation "UNOCASE".
void RegisterUnicodeCaseFunctions(sqlite3* db);

// The matcher behind "like": `pattern` with '%' (any run) and '_' (one
// character), `escape` (0 for none) making the next character literal. Both
// texts are UTF-8; letters match in either case.
bool UnicodeLike(std::string_view pattern, std::string_view text, char32_t escape = 0);

// Three-way comparison of two UTF-8 texts with letter case folded.
int UnicodeCompareNoCase(std::string_view a, std::string_view b);

} // namespace quellary
