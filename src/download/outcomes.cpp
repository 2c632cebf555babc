/*
 * Translates outcomes to keywords and back by searching one table, so both directions agree.
 */
#include "download/outcomes.h"

#include <array>
#include <utility>

namespace quellary {

namespace {
// A new outcome needs a row here and a larger array size; without a row OutcomeKey returns the
// null text for it. Keywords must stay unique, since the first match wins.
constexpr std::array<std::pair<MessageOutcome, const char*>, 8> Keys{{
    {MessageOutcome::Imported, "imported"},
    {MessageOutcome::ImportedWithoutDate, "imported-no-date"},
    {MessageOutcome::NotFound, "not-found"},
    {MessageOutcome::AlreadyThere, "already-there"},
    {MessageOutcome::NotImported, "not-imported"},
    {MessageOutcome::NotLoaded, "not-loaded"},
    {MessageOutcome::FetchFailed, "failed"},
    {MessageOutcome::ArchiveFailed, "archive-error"},
}};
} // namespace

QString OutcomeKey(MessageOutcome outcome) {
    for (const auto& [o, key] : Keys)
        if (o == outcome)
            return QString::fromLatin1(key);
    return {};
}

// The match is exact and case-sensitive: "Imported" gives nothing.
std::optional<MessageOutcome> OutcomeFromKey(const QString& key) {
    for (const auto& [o, k] : Keys)
        if (key == QLatin1String(k))
            return o;
    return std::nullopt;
}

} // namespace quellary
