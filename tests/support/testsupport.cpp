/*
 * Fixtures that replace process-wide state while they live: an environment variable, the prompter
 * and the clock. Their constructors install and their destructors undo, but the prompter and the
 * clock are cleared rather than handed back to an earlier holder, so two of either must not
 * overlap. The folder digests let a test compare a folder before and after a step.
 */
#include "testsupport.h"

#include "config/clock.h"
#include "text/codepage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace quellary::test {

QByteArray FileDigest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "unreadable";
    // A digest is 32 raw bytes, so the ten-byte marker above cannot equal the digest of a readable
    // file.
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

std::map<QString, QByteArray> FolderState(const QString& folder) {
    std::map<QString, QByteArray> state;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        state[name] = FileDigest(QDir(folder).filePath(name));
    return state;
}

TempHome::TempHome() {
    // qgetenv returns an empty array both for an unset and for an empty variable; this flag tells
    // the two apart for the destructor.
    hadHome_ = qEnvironmentVariableIsSet("QUELLARY_HOME");
    oldHome_ = qgetenv("QUELLARY_HOME");
    qputenv("QUELLARY_HOME", dir_.path().toLocal8Bit());
}

TempHome::~TempHome() {
    if (hadHome_)
        qputenv("QUELLARY_HOME", oldHome_);
    else
        qunsetenv("QUELLARY_HOME");
}

void TempHome::writeCp1251(const QString& name, const QString& text) const {
    QFile f(file(name));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(ToCp1251(text));
}

QString TempHome::readCp1251(const QString& name) const {
    QFile f(file(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return FromCp1251(f.readAll());
}

ScriptedPrompter::ScriptedPrompter() {
    setPrompter(this);
}
ScriptedPrompter::~ScriptedPrompter() {
    setPrompter(nullptr);
}

void ScriptedPrompter::message(const QString& text, PromptIcon icon, const QString& title) {
    asked.push_back({Asked::Message, text, title, icon});
}

bool ScriptedPrompter::question(const QString& text, const QString& title, PromptIcon icon) {
    asked.push_back({Asked::Question, text, title, icon});
    if (questionAnswers.empty())
        return false;
    bool a = questionAnswers.front();
    questionAnswers.pop_front();
    return a;
}

QString ScriptedPrompter::input(const QString& prompt, const QString& title, const QString&) {
    // The default value is neither recorded nor returned.
    asked.push_back({Asked::Input, prompt, title, PromptIcon::None});
    if (inputAnswers.empty())
        return {};
    QString a = inputAnswers.front();
    inputAnswers.pop_front();
    return a;
}

FixedClock::FixedClock(const QDateTime& now) : now_(now) {
    // The lambda reads now_ through this, so set() shows at the next reading, and the destructor
    // has to remove it.
    setClockForTests([this] { return now_; });
}
FixedClock::~FixedClock() {
    setClockForTests({});
}
void FixedClock::set(const QDateTime& now) {
    now_ = now;
}

} // namespace quellary::test
