#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quellary"));
    QApplication::setApplicationName(QStringLiteral("Quellary"));
    QLabel label(QStringLiteral("Quellary"));
    label.show();
    return app.exec();
}
