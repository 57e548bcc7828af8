#pragma once
// Answers the next modal file dialog as a user would who typed a name and
// pressed its Save button: set it up before the command that opens the
// dialog, which then returns as if the user had answered.
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace korvane::test {

class FileDialogAnswer {
public:
    // `look` sees the dialog as it opened, before the name is typed.
    explicit FileDialogAnswer(QString name, std::function<void(QFileDialog&)> look = {})
    {
        poll_.setInterval(10);
        QObject::connect(&poll_, &QTimer::timeout, [this, name, look] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            poll_.stop();
            if (look) look(*dialog);
            dialog->selectFile(name);
            static_cast<QDialog*>(dialog)->accept();   // the dialog's own checks, as its Save button runs them
        });
        poll_.start();
    }

private:
    QTimer poll_;
};

} // namespace korvane::test
