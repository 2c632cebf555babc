#include "download/configured/importmsg.h"

#include "archive/archive.h"
#include "config/inifile.h"
#include "download/configured/parsebekt.h"
#include "download/configured/parselun.h"
#include "download/configured/parseplmk.h"
#include "download/configured/parsezavlin.h"
#include "download/importfields.h"
#include "text/textutil.h"

#include <exception>
#include <stdexcept>

namespace quellary {

namespace {

using Parser = QString (*)(const QString& page, const QString& field);

const QString Lun = QStringLiteral("lun_bekt");

Parser ParserFor(const QString& sourceKey) {
    if (sourceKey == QStringLiteral("bekt"))
        return ParseBEKT;
    if (sourceKey == QStringLiteral("plimek"))
        return ParsePLMK;
    if (sourceKey == QStringLiteral("zavlin"))
        return ParseZAVLIN;
    if (sourceKey == Lun)
        return ParseLUN;
    return nullptr;
}

QString Quoted(const QString& text) {
    return QStringLiteral("***>") + text + QStringLiteral("<***");
}

} // namespace

ConfiguredImport BeginImportMsg(const QString& sourceKey, const QString& page, qint32 number,
                                ConfiguredImportSink& sink) {
    const Parser parse = ParserFor(sourceKey);
    if (!parse)
        throw std::invalid_argument("no page parser for the forum " + sourceKey.toStdString());
    // bekt serves KOI8-R; its parser leaves the letters as they arrived.
    const bool koi = sourceKey == QStringLiteral("bekt");
    const auto letters = [koi](const QString& text) { return koi ? KoiToWin(text) : text; };

    ConfiguredImport import;
    import.sourceKey = sourceKey;
    import.number = number;
    MessageRecord& record = import.record;
    record.kod = number;

    sink.Bar(QStringLiteral("Разбор сообщения для записи в базу ..."));
    sink.setRowColumn(QStringLiteral("Код"),
                      QStringLiteral("%1").arg(number, 6, 10, QLatin1Char('0')));

    record.tema = letters(parse(page, QStringLiteral("Тема")));
    sink.setRowColumn(QStringLiteral("Тема"), record.tema);
    sink.Bar(QStringLiteral("Тема сообщения ") + Quoted(record.tema));

    record.avtor = letters(parse(page, QStringLiteral("Автор")));
    sink.setRowColumn(QStringLiteral("Автор"), record.avtor);
    sink.Bar(QStringLiteral("Автор сообщения ") + Quoted(record.avtor));

    const QString dateText = parse(page, QStringLiteral("Дата"));
    sink.Bar(QStringLiteral("Дата сообщения ") + Quoted(dateText));
    const std::optional<QDate> date = ParseMessageDate(dateText);
    if (date) {
        sink.setRowColumn(QStringLiteral("Дата"), RowDateText(*date));
    } else {
        import.success = false;
        const QString error = QStringLiteral("Ошибка даты");
        sink.setRowColumn(QStringLiteral("Дата"), error);
        sink.Bar(QStringLiteral("Дата сообщения ") + Quoted(error));
    }
    record.data = ArchiveDateText(date); // the zero date when there is none

    // A parent number beyond 32 bits cannot be a message of the archive: the
    // message starts a thread.
    record.vOtvet = ReadInt32(parse(page, QStringLiteral("Вответ"))).value_or(0);
    sink.Bar(QStringLiteral("Код главного сообщения ") + Quoted(QString::number(record.vOtvet)));

    if (sourceKey != Lun) {
        record.avtorMail = parse(page, QStringLiteral("АвторMail"));
        sink.Bar(QStringLiteral("EMail сообщения ") + Quoted(record.avtorMail));
    }
    record.tekst = letters(parse(page, QStringLiteral("Текст")));
    sink.Bar(QStringLiteral("Текст сообщения ..."));

    if (sourceKey == Lun) {
        // The author's page, whose address names the author in KOI8-R.
        import.authorPageAddress = ReadForumIni(sourceKey, QStringLiteral("URL1")) +
                                   UrlEncodeKoi(record.avtor) +
                                   ReadForumIni(sourceKey, QStringLiteral("URLSFX1"));
        sink.Log(QStringLiteral("Открываю ") + import.authorPageAddress);
    }
    return import;
}

bool FinishImportMsg(ConfiguredImport& import, const QString& authorPage,
                     ConfiguredImportSink& sink) {
    const MessageRecord& found = import.record;
    QString email = found.avtorMail;
    if (import.sourceKey == Lun) {
        sink.Log(QStringLiteral("Загрузил еще ") + QString::number(authorPage.size()) +
                 QStringLiteral(" байт из сообщения ") + QString::number(import.number));
        email = ParseLUN(authorPage, QStringLiteral("АвторMail"));
        sink.Bar(QStringLiteral("EMail сообщения ") + Quoted(email));
    }
    const QString text = found.tekst.isEmpty() ? QStringLiteral(" ") : found.tekst;
    sink.eventLog(text);
    sink.Bar(QStringLiteral("Запись сообщения в базу ..."));

    MessageRecord record;
    record.kod = import.number;
    record.avtor = found.avtor;
    record.tema = found.tema;
    record.vOtvet = found.vOtvet;
    record.data = found.data;
    record.tekst = text;
    record.avtorMail = email;
    import.record = record;
    try {
        sink.addRecord(record);
    } catch (const ArchiveError& e) {
        sink.Bar(QStringLiteral("Ошибка записи сообщения в базу ***>") + e.message());
        import.success = false;
        return false;
    }
    sink.Bar(QStringLiteral("Сообщение записано в базу ..."));
    return import.success;
}

} // namespace quellary
