#pragma once
// Driving a modal dialog from a test: the dialog runs its own event loop, so
// what the test does in it is queued before the dialog is shown.

#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace quellary::test {

// `act` runs inside the event loop of the first modal dialog of type T shown
// from now on; whatever it leaves open is then closed. The poll belongs to
// `owner` and goes with it.
template <class T> void WhenModalShown(QObject* owner, std::function<void(T&)> act) {
    auto* poll = new QTimer(owner);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        QPointer<T> dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        act(*dialog);
        if (dialog && dialog->isVisible())
            dialog->close();
    });
    poll->start(10);
}

} // namespace quellary::test
