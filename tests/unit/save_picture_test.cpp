// The save commands: the screenshot is the display panel as it shows, each
// name gets the format it says, and a failed save leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QImageReader>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell/picture_export.h"
#include "support/signals.h"
#include "support/file_dialog_answer.h"
#include "unit/form_rig.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::FormRig;

// ScratchDir gives each test its own directory, named from the process id and the running test's
// name, so two test processes or two tests never share files. The directory is created on
// construction and removed with all its contents on destruction, which also happens when an ASSERT
// returns from the test early.
struct ScratchDir {
    const fs::path path = fs::temp_directory_path() /
                          ("korvane-save-" + std::to_string(getpid()) + "-" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ScratchDir() { fs::create_directories(path); }
    ~ScratchDir() { fs::remove_all(path); }
    // Lists only the directory's direct children, as a sorted set, so two listings compare equal
    // whatever order the filesystem gives. The tests compare listings to show that a refused or
    // failed save added no file.
    std::set<std::string> Entries() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(path)) names.insert(e.path().filename().string());
        return names;
    }
};

// Reads in binary mode so the bytes compare exactly, with no newline translation.
std::string Slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Tones in both channels and some frames drawn with them, then no more frames
// than the test draws.
void DrawBusyFrames(FormRig& rig)
{
    TForm1& f = *rig.form;
    // The screenshot test compares the saved picture with a grab of the screen, so the frames must
    // be drawn after the panel is shown.
    ASSERT_TRUE(test::PumpUntil([&] { return f.view->glDC->isExposed(); }, 20000)) << "the panel is on screen";
    // With the timer stopped, only the Timer1Timer calls below draw. A frame drawn between the
    // save and the screen grab would otherwise change what the grab sees.
    f.Timer1->stop();
    for (int i = 0; i < 40; ++i) {
        const auto left = test::Sine(384, 37), right = test::Sine(384, 90, 384, 60);
        std::vector<uint8_t> block;
        // Interleaves the two 384-sample tones, left byte first, into one 768-byte stereo block.
        for (size_t k = 0; k < 384; ++k) block.insert(block.end(), {left[k], right[k]});
        rig.wave->script.push_back({block});
        ASSERT_TRUE(rig.wave->ReturnNext());
        // Advances the rig's clock by 9 before each tick, so every timer call sees time move on.
        rig.now += 9;
        f.Timer1Timer();
    }
}

// Converts the panel's logical size to device pixels, for example 400×300 at ratio 2 gives
// 800×600. Both saved pictures from the panel are expected at this size.
QSize PanelPx(const TForm1& f)
{
    return f.mainDisp->size() * f.devicePixelRatio();
}

// Grabs the desktop region under the panel, starting at the panel's global top-left corner. The
// result is converted to RGB32 so its pixels compare directly with the saved picture's.
QImage GrabPanel(const TForm1& f)
{
    const QPoint at = f.mainDisp->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, at.x(), at.y(), f.mainDisp->width(), f.mainDisp->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Of the pixels lit in either picture, the share that (all but) agree.
double LitAgreement(const QImage& a, const QImage& b)
{
    // Pictures of different sizes count as no agreement at all.
    if (a.size() != b.size()) return 0;
    long lit = 0, same = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // Skips pixels that are black in both pictures, with alpha masked off, so a mostly
            // black background cannot inflate the share.
            if ((p & 0xFFFFFF) == 0 && (q & 0xFFFFFF) == 0) continue;
            ++lit;
            // Each channel may differ by up to 8. For example, (100,50,0) against (107,50,3)
            // agrees, but against (100,59,0) it does not.
            same += std::abs(qRed(p) - qRed(q)) <= 8 && std::abs(qGreen(p) - qGreen(q)) <= 8 &&
                    std::abs(qBlue(p) - qBlue(q)) <= 8;
        }
    }
    // With nothing lit, the result is 0, so two blank pictures never pass as matching.
    return lit == 0 ? 0 : static_cast<double>(same) / static_cast<double>(lit);
}

TEST(SavePicture, TheScreenshotIsThePanelAsItShows)
{
    FormRig rig;
    TForm1& f = *rig.form;
    DrawBusyFrames(rig);
    ScratchDir dir;
    const fs::path path = dir.path / "shot.png";
    // An empty string means the save worked; otherwise the string is the error text.
    ASSERT_EQ(f.SaveScreenshotTo(path.string()), "");
    const QImage saved = QImage(QString::fromStdString(path.string())).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(saved.size(), PanelPx(f));

    std::set<QRgb> colours;
    long lit = 0;
    for (int y = 0; y < saved.height(); ++y) {
        for (int x = 0; x < saved.width(); ++x) {
            colours.insert(saved.pixel(x, y));
            lit += (saved.pixel(x, y) & 0xFFFFFF) != 0;
        }
    }
    // These two checks stop a blank or flat picture from passing. On an 800×600 panel, more than
    // 4800 pixels must be lit.
    EXPECT_GT(colours.size(), 20u) << "not uniform";
    EXPECT_GT(lit, saved.width() * saved.height() / 100) << "more than a few lit pixels";

    // The frame saved is the last one shown; give the display a moment to show it.
    double agreement = 0;
    // Retries until more than 95% agree or the limit runs out. agreement keeps the last score for
    // the failure message.
    const bool shown = test::PumpUntil([&] { return (agreement = LitAgreement(saved, GrabPanel(f))) > 0.95; }, 20000);
    EXPECT_TRUE(shown) << "of the lit pixels " << agreement * 100 << "% agree with the screen";
    // Checks that the comparison can tell pictures apart: the same picture moved up 28 rows must
    // score below 0.9, or a 0.95 pass would prove little.
    const QImage shifted = saved.copy(0, 28, saved.width(), saved.height()).convertToFormat(QImage::Format_RGB32);
    EXPECT_LT(LitAgreement(saved, shifted), 0.9) << "the comparison would see the picture 28 rows off";
}

TEST(SavePicture, EachNameGetsTheFormatItSays)
{
    FormRig rig;
    TForm1& f = *rig.form;
    DrawBusyFrames(rig);
    ScratchDir dir;
    // A directory with a dot in its name, so that ".2" must not be taken as the bare name's
    // extension.
    fs::create_directories(dir.path / "take.2");
    struct Case {
        const char* name;
        const char* written;
        const char* format;
    };
    // The cases show that the extension is matched without regard to case, that .jpg and .jpeg
    // both give JPEG, and that a bare name gets .bmp added.
    const Case cases[] = {
        {"shot.bmp", "shot.bmp", "bmp"},   {"shot.PNG", "shot.PNG", "png"},
        {"shot.jpg", "shot.jpg", "jpeg"},  {"shot.jpeg", "shot.jpeg", "jpeg"},
        {"shot", "shot.bmp", "bmp"},       {"take.2/shot", "take.2/shot.bmp", "bmp"},
    };
    struct Command {
        const char* what;
        std::function<std::string(const std::string&)> save;
        QSize size;
    };
    // The screenshot is expected at panel size; the sonogram always comes out at 192×160.
    const Command commands[] = {
        {"screenshot", [&](const std::string& p) { return f.SaveScreenshotTo(p); }, PanelPx(f)},
        {"sonogram", [&](const std::string& p) { return f.SaveSonogramTo(p); }, QSize(192, 160)},
    };
    for (const Command& command : commands) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(command.what) + " as " + c.name);
            const fs::path written = dir.path / c.written;
            // Removes the file the previous command wrote, so the reader sees only this save's
            // output.
            fs::remove(written);
            EXPECT_EQ(command.save((dir.path / c.name).string()), "");
            QImageReader reader(QString::fromStdString(written.string()));
            // Decides the format from the bytes, not the name, so a BMP written under .png would
            // fail.
            reader.setDecideFormatFromContent(true);
            EXPECT_EQ(reader.format().toStdString(), c.format);
            EXPECT_EQ(reader.size(), command.size);
        }
    }

    const std::set<std::string> before = dir.Entries();
    // Three names are refused: an unknown extension, a known one that is not last, and an empty
    // one.
    for (const char* name : {"shot.gif", "notes.bmp.txt", "shot."}) {
        SCOPED_TRACE(name);
        for (const Command& command : commands) {
            const std::string error = command.save((dir.path / name).string());
            // The error must list the formats on offer and name the file that was refused.
            EXPECT_NE(error.find(".bmp, .png, .jpg"), std::string::npos) << error;
            EXPECT_NE(error.find(name), std::string::npos) << error;
        }
    }
    EXPECT_EQ(dir.Entries(), before) << "nothing written under a name the writer cannot honour";
}

TEST(SavePicture, AFailedWriteLeavesTheEarlierFileAndSaysWhy)
{
    FormRig rig;
    TForm1& f = *rig.form;
    DrawBusyFrames(rig);
    ScratchDir dir;
    const fs::path path = dir.path / "shot.bmp";
    // Earlier content the failed saves must not disturb.
    std::ofstream(path) << "the picture saved before";

    // A full disk, as far as this process can tell: no file may grow past 4 KiB.
    rlimit old{};
    // The current limits are kept so they can be put back after the two saves.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 4096;
    // SIGXFSZ is ignored before the limit is lowered. Writing past the limit then fails with EFBIG
    // instead of ending the process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // A 192×160 picture has 30720 pixels, so neither BMP can fit in 4096 bytes.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string shot = f.SaveScreenshotTo(path.string()), sono = f.SaveSonogramTo(path.string());
    // The limit and the handler are restored before any check below can return from the test.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    for (const std::string& error : {shot, sono}) EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
    // The earlier file keeps its exact bytes, so a failed save does not truncate it in place.
    EXPECT_EQ(Slurp(path), "the picture saved before");
    EXPECT_EQ(dir.Entries(), std::set<std::string>{"shot.bmp"}) << "no partial or temporary file";

    // A missing parent directory must be reported with the ENOENT text.
    const std::string missing = f.SaveScreenshotTo((dir.path / "missing" / "shot.bmp").string());
    EXPECT_NE(missing.find(std::strerror(ENOENT)), std::string::npos) << missing;
}

TEST(SavePicture, TheSaveDialogOffersTheFormatsAndAddsBmpToABareName)
{
    FormRig rig;
    TForm1& f = *rig.form;
    ScratchDir dir;
    QStringList filters;
    QString suffix, proposed;
    // The callback records the filters, default suffix and proposed file as the dialog shows them.
    // The answer given is a bare name with no extension.
    test::FileDialogAnswer answer(QString::fromStdString((dir.path / "from-dialog").string()), [&](QFileDialog& d) {
        filters = d.nameFilters();
        suffix = d.defaultSuffix();
        proposed = d.selectedFiles().value(0);
    });
    f.SaveScreenshot1Click();
    EXPECT_EQ(filters.value(0), "BMP (*.bmp)");
    EXPECT_TRUE(filters.contains("PNG (*.png)")) << filters.join(";;").toStdString();
    EXPECT_TRUE(filters.contains("JPEG (*.jpg *.jpeg)")) << filters.join(";;").toStdString();
    EXPECT_EQ(suffix, "bmp");
    // The proposal's number is 000 because nothing was saved before.
    EXPECT_TRUE(proposed.endsWith("/FFT_shot000.bmp")) << proposed.toStdString();
    // The bare answer is saved with .bmp added, as a BMP by content, at panel size.
    QImageReader reader(QString::fromStdString((dir.path / "from-dialog.bmp").string()));
    reader.setDecideFormatFromContent(true);
    EXPECT_EQ(reader.format().toStdString(), "bmp");
    EXPECT_EQ(reader.size(), PanelPx(f));
}

} // namespace
} // namespace korvane
