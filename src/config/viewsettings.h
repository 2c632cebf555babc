#pragma once
// How the archive tree is built and labelled: what the open-archive dialog
// chooses and the tree builder reads.

#include <QString>
#include <cstdint>

namespace quellary {

// Which threads the tree opens when it is built (formerly `exView` 0, 1, 2).
enum class ThreadOpening : std::int16_t {
    None = 0, // "Не раскрывать"
    Recent = 1, // "Раскрывать только обновившиеся": threads with recent messages
    All = 2, // "Раскрывать все"
};

// What a message node's label shows (formerly `cSubj`, `cAuthor`, `cData`; the
// subject is always shown).
enum class LabelFormat { Subject, SubjectAuthor, SubjectAuthorDate };

inline const QString FormatSubject = QStringLiteral("Тема");
inline const QString FormatSubjectAuthor = QStringLiteral("Тема - Автор");
inline const QString FormatSubjectAuthorDate = QStringLiteral("Тема - Автор - Дата");

struct ViewSettings {
    std::int16_t viewDays = 0;    // days back the tree loads; WholeArchiveDays for all
    std::int16_t vwHighLight = 0; // messages younger than this many days are highlighted
    bool vwThread = false;        // build the thread branch
    bool vwDate = false;          // build the by-date branch
    bool vwAuthor = false;        // build the by-author branch
    ThreadOpening exView = ThreadOpening::None;
    LabelFormat labels = LabelFormat::Subject;

    // Labels add the author; labels add the date.
    bool cAuthor() const { return labels != LabelFormat::Subject; }
    bool cData() const { return labels == LabelFormat::SubjectAuthorDate; }

    // Sets the label format from its text ("Тема - Автор", ...); false, and
    // nothing changed, for an unknown text.
    bool applyMessageFormat(const QString& format) {
        if (format == FormatSubject)
            labels = LabelFormat::Subject;
        else if (format == FormatSubjectAuthor)
            labels = LabelFormat::SubjectAuthor;
        else if (format == FormatSubjectAuthorDate)
            labels = LabelFormat::SubjectAuthorDate;
        else
            return false;
        return true;
    }
};

} // namespace quellary
