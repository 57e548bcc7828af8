#pragma once
// The QGuiApplication the picture's text needs (its glyphs come from Qt's
// fonts), on Qt's offscreen platform: the tool shows no window and needs no
// display. Qt's own notes go to `quiet`.
#include <QGuiApplication>

namespace korvane {

class OffscreenQt {
public:
    explicit OffscreenQt(QtMessageHandler quiet) : app_((Prepare(quiet), argc_), argv_) {}

private:
    static void Prepare(QtMessageHandler quiet)
    {
        qInstallMessageHandler(quiet);
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    int argc_ = 1;
    char name_[16] = "korvane-analyse";
    char* argv_[2] = {name_, nullptr};
    QGuiApplication app_;
};

} // namespace korvane
