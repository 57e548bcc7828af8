#pragma once
// The program's command line: what was asked for, or why it cannot be.
#include <QString>
#include <QStringList>

namespace korvane {

struct CommandLine {
    QString device;        // a number from the list or a name; empty: as remembered
    int scale = 0;         // 1 to 32; 0: as remembered
    int maxFps = 0;        // 0: every tick
    bool listDevices = false;
    bool fullscreen = false;
    bool stats = false;
    QString file;          // a sound file to watch
    QString record;        // a WAV file to record to from the start; it does not exist yet
    QString helpText, versionText;
};

enum class CommandLineResult { Run, Help, Version, Error };

// Parses `arguments` (the program's name first). On Error, `error` holds one
// line saying what is wrong, without the program's name.
CommandLineResult ParseCommandLine(const QStringList& arguments, CommandLine& out, QString& error);

} // namespace korvane
