/*
 * Tests the command-line parser. A table checks each option's accepted and rejected forms, and the
 * start of each error message. Another test checks the fields a full run sets and what the help
 * text lists. A third checks that --record refuses a path that exists, even as a dangling link,
 * and that it creates and changes no file. Every case goes through Parse, so each lists only its
 * arguments.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "shell/command_line.h"

namespace korvane {
namespace {

// Puts the program name in front, as in a real argument list, so the cases hold only options; args
// is taken by value, so the caller's list is left as it was.
CommandLineResult Parse(QStringList args, CommandLine& line, QString& error)
{
    args.prepend("korvane");
    return ParseCommandLine(args, line, error);
}

TEST(CommandLine, EveryOptionGoodAndBad)
{
    // An empty expected error means error must stay empty; otherwise error only has to begin with
    // this text, so a message may say more after it.
    struct Case {
        QStringList args;
        CommandLineResult result;
        const char* error;   // the start of it
    };
    const Case cases[] = {
        {{}, CommandLineResult::Run, ""},
        {{"--help"}, CommandLineResult::Help, ""},
        {{"--help-all"}, CommandLineResult::Help, ""},
        {{"--version"}, CommandLineResult::Version, ""},
        {{"--scale", "32"}, CommandLineResult::Run, ""},
        {{"--scale", "0"}, CommandLineResult::Error, "--scale takes a whole number from 1 to 32, not '0'"},
        {{"--scale", "3x"}, CommandLineResult::Error, "--scale takes a whole number from 1 to 32, not '3x'"},
        {{"--scale"}, CommandLineResult::Error, "--scale takes a value"},
        {{"--fullscreen=yes"}, CommandLineResult::Error, "--fullscreen takes no value"},
        {{"--max-fps", "30"}, CommandLineResult::Run, ""},
        {{"--max-fps", "-5"}, CommandLineResult::Error, "--max-fps takes a whole number from 1 to 1000"},
        {{"--device", "2"}, CommandLineResult::Run, ""},
        {{"--device", ""}, CommandLineResult::Error, "--device takes a name or a number"},
        {{"--list-devices"}, CommandLineResult::Run, ""},
        {{"--fullscreen", "--stats"}, CommandLineResult::Run, ""},
        {{"song.flac"}, CommandLineResult::Run, ""},
        {{"a.wav", "b.wav"}, CommandLineResult::Error, "one file at a time"},
        {{"--frobnicate"}, CommandLineResult::Error, "unknown option 'frobnicate'"},
        {{"--frobnicate", "-q"}, CommandLineResult::Error, "unknown options: frobnicate, q"},
        {{"--record", "/nonexistent-korvane-dir/new.wav"}, CommandLineResult::Run, ""},
        {{"--record", ""}, CommandLineResult::Error, "--record takes the name of a new WAV file"},
        {{"--record"}, CommandLineResult::Error, "--record takes a value"},
    };
    // Each case gets a fresh CommandLine and error string, so nothing left by one parse can make
    // the next one pass.
    for (const Case& c : cases) {
        // Labels any failure with the arguments, for example "--scale 0", so the failing row is
        // known.
        SCOPED_TRACE(c.args.join(' ').toStdString());
        CommandLine line;
        QString error;
        EXPECT_EQ(Parse(c.args, line, error), c.result);
        if (*c.error)
            EXPECT_TRUE(error.startsWith(c.error)) << error.toStdString();
        else
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        // Checked for every case, good or bad: a message is one line with no full stop at its end.
        EXPECT_FALSE(error.contains('\n')) << "one line";
        EXPECT_FALSE(error.endsWith('.')) << "said as the program's other lines";
    }
}

TEST(CommandLine, WhatARunIsAskedFor)
{
    CommandLine line;
    QString error;
    // Gives every run option in one call, so options that clobber each other or a lone file
    // argument that goes astray would show up.
    ASSERT_EQ(Parse({"--device", "pulse", "--scale", "7", "--max-fps", "25", "--fullscreen", "--stats", "x.wav"}, line,
                    error),
              CommandLineResult::Run);
    EXPECT_EQ(line.device, "pulse");
    EXPECT_EQ(line.scale, 7);
    EXPECT_EQ(line.maxFps, 25);
    EXPECT_TRUE(line.fullscreen);
    EXPECT_TRUE(line.stats);
    // --list-devices was not given here, so it must stay false.
    EXPECT_FALSE(line.listDevices);
    EXPECT_EQ(line.file, "x.wav");

    CommandLine help;
    ASSERT_EQ(Parse({"--help"}, help, error), CommandLineResult::Help);
    EXPECT_TRUE(help.helpText.startsWith("Usage: korvane")) << help.helpText.toStdString();
    // Every option must be named somewhere in the help text.
    for (const char* option : {"--device", "--scale", "--list-devices", "--fullscreen", "--max-fps", "--stats", "--record"})
        EXPECT_TRUE(help.helpText.contains(option)) << option;
}

TEST(CommandLine, RecordTakesANewFileAndRefusesOneThatExists)
{
    // The directory is named after the process id, so two test runs at once do not share files.
    const QString dir = QDir::temp().filePath(QString("korvane-cl-%1").arg(QCoreApplication::applicationPid()));
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString kept = dir + "/kept.wav", link = dir + "/dangling.wav", fresh = dir + "/new.wav";
    QFile f(kept);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("precious");
    f.close();
    // The link points at a path that is never made, so it dangles; it must still count as an
    // existing file.
    ASSERT_TRUE(QFile::link(dir + "/nowhere", link));
    for (const QString& path : {kept, link}) {
        CommandLine line;
        QString error;
        EXPECT_EQ(Parse({"--record", path}, line, error), CommandLineResult::Error);
        EXPECT_EQ(error, QString("--record will not replace '%1', which exists").arg(path));
        // A refused path must not be kept in record.
        EXPECT_TRUE(line.record.isEmpty());
    }
    CommandLine line;
    QString error;
    ASSERT_EQ(Parse({"--record", fresh}, line, error), CommandLineResult::Run) << error.toStdString();
    EXPECT_EQ(line.record, fresh);
    // Parsing only records the name; the WAV file is made later, if at all.
    EXPECT_FALSE(QFileInfo::exists(fresh)) << "parsing makes no file";
    QFile check(kept);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    // The refused file keeps its bytes.
    EXPECT_EQ(check.readAll(), "precious");
    QDir(dir).removeRecursively();
}

} // namespace
} // namespace korvane
