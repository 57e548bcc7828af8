/*
 * Turns the program's arguments into a CommandLine by declaring every option on a
 * QCommandLineParser, parsing, then checking the values in a fixed order and stopping at the first
 * fault. Help and version are answered before any value is checked, so --help with a bad --scale
 * still gives help. Qt's own error sentences are reworded by InOurWords, so each error reads as
 * one lower-case clause with no closing full stop. The device, list, fullscreen, stats and file
 * fields are filled only once every check has passed.
 */
#include "shell/command_line.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>

#include "analysis/analysis_constants.h"

namespace korvane {
namespace {

// Writes `out` only for an integer within lo..hi inclusive, so a refused value leaves the caller's
// field as it was: "33" against 1..32 fails, while "07" gives 7.
bool WholeNumber(const QString& text, int lo, int hi, int& out)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Qt's parser words its errors as a sentence of its own; said as the
// program's other lines are.
QString InOurWords(const QString& qtError)
{
    // Each pattern is anchored to one whole Qt sentence, and its replacement rebuilds it around
    // the captured option name: "Unknown option 'x'." becomes "unknown option 'x'".
    static const struct {
        const char* pattern;
        const char* words;
    } kErrors[] = {
        {"^Unknown option '(.*)'\\.$", "unknown option '\\1'"},
        {"^Unknown options: (.*)\\.$", "unknown options: \\1"},
        {"^Missing value after '(.*)'\\.$", "\\1 takes a value"},
        {"^Unexpected value after '(.*)'\\.$", "\\1 takes no value"},
    };
    for (const auto& e : kErrors) {
        const QRegularExpression re(e.pattern);
        // Replacing with the same anchored pattern swaps the whole sentence, with \1 filled in
        // from the capture.
        if (re.match(qtError).hasMatch()) return QString(qtError).replace(re, e.words);
    }
    // Any other sentence only loses its closing full stop and gets a lower-case first letter, so
    // "Bad thing." becomes "bad thing". The isEmpty check keeps text[0] off an empty string.
    QString text = qtError;
    if (text.endsWith('.')) text.chop(1);
    if (!text.isEmpty()) text[0] = text[0].toLower();
    return text;
}

} // namespace

CommandLineResult ParseCommandLine(const QStringList& arguments, CommandLine& out, QString& error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription("Real-time audio spectrum analyser and 3-D sonogram viewer.");
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption device("device", "Record from capture device NAME or number N (see --list-devices).",
                                    "NAME|N");
    const QCommandLineOption scale(
        "scale", QString("Start at time scale T, %1 to %2.").arg(kMinTimeScale).arg(kMaxTimeScale), "T");
    const QCommandLineOption list("list-devices", "Print the capture devices with their numbers and names, and exit.");
    const QCommandLineOption fullscreen("fullscreen", "Start full screen (F11 toggles it).");
    const QCommandLineOption maxFps("max-fps", "Draw at most N frames a second, 1 to 1000.", "N");
    const QCommandLineOption stats("stats", "Print once a second: blocks read, frames drawn, overruns and the "
                                            "sound-to-screen latency (median and worst).");
    const QCommandLineOption record("record", "Record to the WAV file FILE from the start, as Ctrl+R does; FILE must "
                                              "not exist yet.",
                                    "FILE");
    parser.addOptions({device, scale, list, fullscreen, maxFps, stats, record});
    parser.addPositionalArgument("FILE", "A sound file to watch as it plays.", "[FILE]");

    // parse() neither prints nor exits, unlike process(), which leaves help, version and errors to
    // the caller.
    if (!parser.parse(arguments)) {
        error = InOurWords(parser.errorText());
        return CommandLineResult::Error;
    }
    // Qt adds --help-all to --help; the program has no options of Qt's to add.
    if (parser.isSet(help) || parser.isSet("help-all")) {
        // Without a running application Qt does not know the program's name.
        out.helpText = parser.helpText().replace("<executable_name>", "korvane");
        return CommandLineResult::Help;
    }
    if (parser.isSet(version)) return CommandLineResult::Version;
    // An unset --scale or --max-fps leaves out.scale or out.maxFps as the caller set them.
    if (parser.isSet(scale) && !WholeNumber(parser.value(scale), kMinTimeScale, kMaxTimeScale, out.scale)) {
        error = QString("--scale takes a whole number from %1 to %2, not '%3'")
                    .arg(kMinTimeScale)
                    .arg(kMaxTimeScale)
                    .arg(parser.value(scale));
        return CommandLineResult::Error;
    }
    if (parser.isSet(maxFps) && !WholeNumber(parser.value(maxFps), 1, 1000, out.maxFps)) {
        error = QString("--max-fps takes a whole number from 1 to 1000, not '%1'").arg(parser.value(maxFps));
        return CommandLineResult::Error;
    }
    // --device="" counts as set with an empty value and is refused. An unset --device gives the
    // empty device below instead.
    if (parser.isSet(device) && parser.value(device).isEmpty()) {
        error = "--device takes a name or a number";
        return CommandLineResult::Error;
    }
    if (parser.isSet(record)) {
        const QString path = parser.value(record);
        if (path.isEmpty()) {
            error = "--record takes the name of a new WAV file";
            return CommandLineResult::Error;
        }
        // A dangling link exists too: writing through it would make a file elsewhere.
        if (const QFileInfo info(path); info.exists() || info.isSymLink()) {
            error = QString("--record will not replace '%1', which exists").arg(path);
            return CommandLineResult::Error;
        }
        out.record = path;
    }
    const QStringList files = parser.positionalArguments();
    // Only one positional file is taken, and the error names the first two.
    if (files.size() > 1) {
        error = QString("one file at a time, not '%1' and '%2'").arg(files[0], files[1]);
        return CommandLineResult::Error;
    }
    out.device = parser.value(device);
    out.listDevices = parser.isSet(list);
    out.fullscreen = parser.isSet(fullscreen);
    out.stats = parser.isSet(stats);
    // value(0) gives an empty string when no file was given.
    out.file = files.value(0);
    return CommandLineResult::Run;
}

} // namespace korvane
